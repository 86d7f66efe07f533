// The game states and their setters, camera-setup switching, the
// performance slots and the front end's hooks. The game loop that steers
// them (game/drevGameLoop.cpp) sits above the modules it drives.
#include <cstdio>
#include <cstring>

#include "engine/Pathfinder.h"
#include "engine/WalkPlane.h"
#include "engine/drevMain.h"
#include "engine/drevResource.h"
#include "engine/drevRoom.h"
#include "engine/hotspots.h"
#include "lua31/lua31.h"
#include "melos/Melos.h"
#include "platform/kv_Log.h"
#include "platform/kv_Thread.h"
#include "std/std.h"
#include "std/stdDisplay.h"

// Starts as kGameNone, and drevMain_SetPaused does nothing until another state has been set.
int GameState = kGameNone;

namespace {

// The frame settings are grouped so that drevMain_ResetFrameState can restore every default with
// one assignment.
struct FrameState {
  // Holds the state to return to on unpause. Only the pause that leaves a non-paused state writes
  // it.
  int pauseMemory = kGameNone;
  int queuedMusicState = -1;
  int scriptUpdate = 1;
  int renderModeUser = kGameRunning;
  drevQuitHandler quit = nullptr;
  drevLogToggleHandler logToggle = nullptr;
};
FrameState gFrame;

ColorFormat gDisplayColorFormat{};

// The slot number indexes this table. Each name is handed to the profiler when its slot begins.
PerfEntry gPerf[PerfTotalEntries] = {
    {"Vosklib", 0, 0}, {"Controls", 0, 0}, {"Lua", 0, 0},       {"Actors", 0, 0},  {"Rects", 0, 0},
    {"2D", 0, 0},      {"3D", 0, 0},       {"Rasterize", 0, 0}, {"Display", 0, 0}, {"ISO", 0, 0},
    {"Sound", 0, 0},   {"Shadows", 0, 0},  {"WAITICON", 0, 0},
};

}  // namespace

// Restores the defaults, which also drops the quit and log-toggle handlers, and zeroes every
// slot's timing while keeping the slot names.
void drevMain_ResetFrameState(void) {
  gFrame = FrameState{};
  GameState = kGameNone;
  for (auto& p : gPerf) p.startMs = p.elapsedMs = 0.0;
}

// ---- Performance slots ----------------------------------------------------------

void drevMain_PerfBegin(int slot) {
  STD_ASSERT(slot > -1 && slot < PerfTotalEntries);
  gPerf[slot].startMs = kv_Platform_GetTimeMs();
  kv_Profile_Begin(gPerf[slot].name);
}

// Measures from the start that drevMain_PerfBegin stamped on the same slot. For example, a begin
// at 1000.0 ms and an end at 1004.5 ms returns 4.5.
double drevMain_PerfEnd(int slot) {
  STD_ASSERT(slot > -1 && slot < PerfTotalEntries);
  gPerf[slot].elapsedMs = kv_Platform_GetTimeMs() - gPerf[slot].startMs;
  kv_Profile_End();
  return gPerf[slot].elapsedMs;
}

// Unlike the begin and end calls, this returns null for an out-of-range slot instead of asserting.
PerfEntry* drevMain_GetPerfEntry(int slot) {
  return slot >= 0 && slot < PerfTotalEntries ? &gPerf[slot] : nullptr;
}

// ---- Game control ---------------------------------------------------------------

int drevMain_SetPaused(int pause) {
  // Returns 1 only when the state actually changes. A second pause returns 0 and keeps the first
  // pause's memory, so unpausing returns to the state before the first pause.
  if (GameState == kGameNone) return 0;
  drevMainCalls& calls = drevMain_Calls();
  if (pause && GameState != kGamePaused) {
    gFrame.pauseMemory = GameState;
    GameState = kGamePaused;
    Melos_Pause();
    calls.tolvePause(1);
    return 1;
  }
  if (!pause && GameState == kGamePaused) {
    GameState = gFrame.pauseMemory;
    Melos_Resume();
    calls.tolvePause(0);
    return 1;
  }
  return 0;
}

// A null name leaves no set current.
void drevMain_SetCurrentSet(const char* setName) {
  if (!setName) {
    drevRoom_MakeCurrent(nullptr, nullptr);
    return;
  }
  // A set already loaded is the one meant by any spelling of its name; the
  // set's hotspots, sectors and actors are then found by the set's own name.
  Room* room = drevRoom_FindLoaded(setName);
  if (room)
    drevResource_Get("SET ", Res_RecordOf(room)->name);
  else
    room = static_cast<Room*>(drevResource_Get("SET ", setName));
  // Reselecting the current set changes nothing, so hotspots and sectors are not rebuilt.
  if (!room || room == drevRoom_GetCurrent()) return;  // a set that did not load said why
  if (!room->apColormaps) {
    kv_Log_Printf(
        "[Room] - %s names no colormap (its colormaps section is missing or counts none): the "
        "game stays in the set it was in",
        room->name);
    return;
  }
  // The set becomes current first. The hotspots, the path cache, the sectors and the roster then
  // follow its name. The camera keeps the setup the room already held.
  drevRoom_MakeCurrent(room, setName);
  hotspots_LoadForSet(room->name);
  Pathfinder_Invalidate();
  WalkPlane_SelectSetSectors(room->name);
  drevRoom_AttachRosterToSectors(room);
  drevMain_Calls().renderSelectSetupCamera(room, static_cast<int>(room->currentSetup));
}

void drevMain_SelectSetup(int index) {
  Room* room = drevRoom_GetCurrent();
  if (!room || room->numSetups == 0) return;
  uint32_t setup = static_cast<uint32_t>(index);
  // An out-of-range index wraps. For example, with 3 setups, index 7 selects 7 % 3 = 1.
  if (setup >= room->numSetups) setup %= room->numSetups;
  kv_Log_Printf("[Room] - switching to camera setup %d", static_cast<int>(setup));
  // The switch is logged even when it turns out to be a no-op.
  if (setup == room->currentSetup) return;
  const int old = static_cast<int>(room->currentSetup);
  room->currentSetup = setup;
  drevRoom_SetSoundParameters(room, kRoomSoundRange, kRoomSoundMinVolume, kRoomSoundMaxVolume,
                              kRoomSoundPanFactor, kRoomSoundNearDistance);
  // The script handler gets the old and new setups only after the sound parameters are set. The
  // positional sounds are then refreshed for the new camera.
  drevMain_Calls().luaCallCamChangeHandler(old, static_cast<int>(setup));
  drevRoom_UpdatePositionalSounds();
}

void drevMain_NextSetup(void) {
  Room* room = drevRoom_GetCurrent();
  if (!room || room->numSetups == 0) return;
  drevMain_SelectSetup(static_cast<int>((room->currentSetup + 1) % room->numSetups));
}

void drevMain_PreviousSetup(void) {
  Room* room = drevRoom_GetCurrent();
  if (!room || room->numSetups == 0) return;
  // Adding numSetups before subtracting keeps the unsigned value from going below zero. For
  // example, setup 0 of 3 gives (0 + 3 - 1) % 3 = 2.
  drevMain_SelectSetup(
      static_cast<int>((room->currentSetup + room->numSetups - 1) % room->numSetups));
}

int drevMain_StartMovie(const char* name, int fullScreen, int loop, int x, int y) {
  drevMainCalls& calls = drevMain_Calls();
  // The frame buffer is created even when the start then fails and 0 is returned.
  calls.tolveCreateFrameBuffer(fullScreen);
  if (calls.tolveStart(name, loop, x, y) != 0) return 0;
  // A full-screen movie enters the cutscene state, while a windowed one ends a running cutscene.
  if (fullScreen)
    GameState = kGameCutscene;
  else if (GameState == kGameCutscene)
    GameState = kGameRunning;
  return 1;
}

namespace {
bool gLoadResumesCutscene = false;
}  // namespace

void drevMain_SetLoadResumesCutscene(void) {
  gLoadResumesCutscene = true;
}

// Reading the flag clears it, so only the next load after drevMain_SetLoadResumesCutscene resumes
// a cutscene.
int drevMain_TakeStateAfterLoad(void) {
  const bool cutscene = gLoadResumesCutscene;
  gLoadResumesCutscene = false;
  return cutscene ? kGameCutscene : kGameRunning;
}

void drevMain_CallUserPaint(void) {
  if (GameState == kGameUserPaint) drevMain_Calls().luaCallUserPaintHandler();
}

void drevMain_QueueMusicState(int state) {
  gFrame.queuedMusicState = state;
}
int drevMain_GetQueuedMusicState(void) {
  return gFrame.queuedMusicState;
}

// Always returns null. Without a registered quit handler, the call does nothing.
void* drevMain_Quit(int exitCode) {
  if (gFrame.quit) gFrame.quit(exitCode);
  return nullptr;
}

void drevMain_SetScriptUpdate(int enabled) {
  gFrame.scriptUpdate = enabled;
}
int drevMain_GetScriptUpdate(void) {
  return gFrame.scriptUpdate;
}
void drevMain_SetRenderModeUser(int state) {
  gFrame.renderModeUser = state;
}
int drevMain_GetRenderModeUser(void) {
  return gFrame.renderModeUser;
}

// ---- Hooks and forwards ---------------------------------------------------------

void drevMain_SetQuitHandler(drevQuitHandler handler) {
  gFrame.quit = handler;
}
void drevMain_SetLogToggleHandler(drevLogToggleHandler handler) {
  gFrame.logToggle = handler;
}

void drevMain_SetDisplayColorFormat(const ColorFormat* format) {
  // A null format keeps the previous copy.
  if (format) gDisplayColorFormat = *format;
}
const ColorFormat* drevMain_GetDisplayColorFormat(void) {
  // Points at this module's copy, so the result is never null.
  return &gDisplayColorFormat;
}

void drevMain_SetDataPath(const char* path) {
  drevResource_SetDataPath(path);
}
void drevMain_ScanDataDirectories(void) {
  drevResource_ScanDataDirectories();
}
void drevMain_OpenResourceLog(const char* name) {
  drevResource_OpenResourceLog(name);
}

void drevMain_CallScriptGlobal(const char* name, const char* argument) {
  if (argument)
    lua_pushstring(argument);
  else
    lua_pushnil();
  // The optional argument (or nil) is followed by a second nil before the global named by name is
  // called.
  lua_pushnil();
  lua_callfunction(lua_getglobal(name));
}
