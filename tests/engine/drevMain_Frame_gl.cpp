// The game loop's frame by game state, the display step, game control and
// the engine's camera-setup switching, with recording fakes in the loop's
// rows that the tests still fake and the engine core's rows up, and the
// engine's own clock, save dispatch, settings, sets, hotspots, walk sectors
// and pathfinder, the music host, the script module, the controls, the render
// module's present and the render context (on the GL context that the video
// tests make) doing their work: the clock's tick source, a failed load's boot
// call, a script task that each script update resumes, a control handler, the
// present hook, the music script's tick and state and the render context's
// frame count mark when they run, and what the engine's modules leave behind
// is noted where it is first seen.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../melos/SoundsTestHost.h"
#include "../video/MovieGLEnvironment.h"
#include "MusicHostTestSupport.h"
#include "RoomTestSupport.h"
#include "ScriptRuntimeTestSupport.h"
#include "engine/Pathfinder.h"
#include "engine/WalkPlane.h"
#include "engine/drevMain.h"
#include "engine/drevMain_Save.h"
#include "engine/drevRoom.h"
#include "engine/drevTime.h"
#include "engine/hotspots.h"
#include "game/drevGameLoop.h"
#include "gfx/kv_RenderContext.h"
#include "melos/Melos.h"
#include "melos/MelosScript.h"
#include "melos/Sounds.h"
#include "platform/kv_Registry.h"
#include "presentation/drevControl.h"
#include "presentation/drevRender.h"
#include "script/drevLua.h"
#include "std/std.h"

namespace {

std::vector<std::string> gLog;
int gActivate = 1;
int gBoot = 1;
int gTolveStart = 0;
uint32_t gNow = 1000;

// A pan that placing a sound in the sets below never gives: the script
// handler of a camera change puts it on the placed sound.
constexpr int kMarkPan = 5;
const char* gPlacedSound = nullptr;  // a sound placed in the current set, if any

// What the engine's own modules leave behind.
struct Seen {
  uint32_t setSerial = 0;
  std::string hotspotSource;
  int pathfinderDirty = 0;
  const Sector* sectors = nullptr;
  float soundRange = 0.0f;
  int pan = 0;
};
Seen gSeen;

Seen Look() {
  Seen now;
  now.setSerial = drevRoom_GetCurrentSerial();
  now.hotspotSource = hotspots_Init()->source;
  now.pathfinderDirty = Pathfinder_Construct()->dirty;
  now.sectors = WalkPlane_GetSectors();
  if (const Room* room = drevRoom_GetCurrent()) now.soundRange = room->range;
  if (gPlacedSound) now.pan = Sounds_GetParam(gPlacedSound, MELOS_PARAM_PAN);
  return now;
}

// Notes what changed since the last look: a switch of the current set
// ("makeCurrent", or "makeCurrent.null" when none is current after it), a
// set's hotspots read, the pathfinder's graph marked for a rebuild, other walk
// sectors in use, the current set's sound parameters put back, and the placed
// sound placed again after the camera-change handler marked it.
void ObserveSets() {
  const Seen now = Look();
  if (now.setSerial != gSeen.setSerial)
    gLog.push_back(drevRoom_GetCurrent() ? "makeCurrent" : "makeCurrent.null");
  if (now.hotspotSource != gSeen.hotspotSource) gLog.push_back("hotspots");
  if (now.pathfinderDirty && !gSeen.pathfinderDirty) gLog.push_back("pathfinder");
  if (now.sectors != gSeen.sectors) gLog.push_back("sectors");
  if (now.setSerial == gSeen.setSerial && now.soundRange != gSeen.soundRange)
    gLog.push_back("soundParams");
  if (gSeen.pan == kMarkPan && now.pan != kMarkPan) gLog.push_back("positional");
  gSeen = now;
}

// The music script's end mark, which each tick of the script takes.
void ArmMusicTick() {
  Melos_SetAttribute(MELOS_ATTR_END, 1);
}

// What the engine's modules, the music library and the render context did
// since the last entry: the changes of the sets above, a tick of the music
// script (the frame's sound update; watched once its state table is loaded),
// a change of its state and a frame begun on the render context.
bool gMusicWatched = false;
int gMusicState = 0;        // the state index at the last entry
uint32_t gFrameSerial = 0;  // the render context's frame count at the last entry
void Observe() {
  ObserveSets();
  if (gMusicWatched && MelosScript_Attribute(MELOS_ATTR_END) == 0) {
    gLog.push_back("sound");
    ArmMusicTick();
  }
  if (gMusicWatched && MelosScript_CurrentState() != gMusicState) {
    gMusicState = MelosScript_CurrentState();
    gFrameSerial = kv_RenderContext_FrameSerial();
    gLog.push_back("music." + std::to_string(MelosScript_State(gMusicState)->id));
  }
  if (kv_RenderContext_FrameSerial() != gFrameSerial) {
    gFrameSerial = kv_RenderContext_FrameSerial();
    gLog.push_back("begin");
  }
}

// The music script's state table: the null rows and "forest" (1001). The
// script's tick and state are watched from here on.
void LoadMusicStates() {
  MelosScript_BeginTables();
  for (const char* line :
       {"state 0 1000 STATE_NULL - 0 0 0 0 0 0", "state 1 1999 END - 0 0 0 0 0 0",
        "state 2 1001 forest - 0 0 0 0 0 0", "sequence 0 2000 SEQ_NULL - 0 0 0 0 0 0"})
    ASSERT_EQ(MelosScript_TableLine(line, nullptr), 0) << line;
  ASSERT_EQ(MelosScript_EndTables(nullptr), 0);
  gMusicState = MelosScript_CurrentState();
  ArmMusicTick();
  gMusicWatched = true;
}

// One engine frame; a frame it began on the render context is ended, as the
// display step would end it.
void RunFrame(int draw, uint32_t forcedStepMs) {
  const uint32_t serial = kv_RenderContext_FrameSerial();
  drevMain_Frame(draw, forcedStepMs);
  if (kv_RenderContext_FrameSerial() != serial) kv_Platform_EndFrame();
}

// Every fake records through Log: what changed before it is noted first.
void Log(const std::string& entry) {
  Observe();
  gLog.push_back(entry);
}
// Notes what changed so far and forgets it: the next entries are what follows.
void Clear() {
  Observe();
  gLog.clear();
}

// A load that failed asks the save dispatch to boot the second script: the
// boot call marks where the dispatch runs in the next frame.
void ArmDispatch() {
  drevMain_loadRequest.store(1);
  drevMain_saveIoState.store(kSaveIoReadFailedBoot);
}

// The music library's pause depth, read through its own pause and resume.
int MusicPauseDepth() {
  const int depth = Melos_Pause() - 1;
  Melos_Resume();
  return depth;
}

std::string Joined() {
  Observe();
  std::string s;
  for (const auto& e : gLog) s += (s.empty() ? "" : " ") + e;
  return s;
}

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    HostServices_CopyDefaults(&hs_);
    std_DefaultServices(&hs_);
    std_Startup(&hs_);
    gActivate = gBoot = 1;
    gTolveStart = 0;
    kv_Registry_ResetForTest();
    drevMain_ResetSaveState();
    drevMain_ResetLoopState();
    drevMain_ResetCalls();
    drevGameLoop_ResetCalls();
    drevTime_SetTickSource([] {
      Log("clock");
      return gNow;
    });
    ModuleDescriptor d{};
    drevTime_Initialize(&hs_, &d);
    d.shutdown();
    d.startup();
    // The music host, with its state table; its library is not held paused,
    // so that the pause test sees the engine's own pauses.
    music_.Start();
    Melos_Resume();
    LoadMusicStates();
    // The script module, with a task that each of its updates resumes, and
    // a control handler of the test's after the scripts' own.
    ASSERT_EQ(drevLua_Initialize(&hs_, &lua_), 0);
    ASSERT_EQ(lua_.startup(), 0);
    static const lua_Reg kRecord[] = {{"record_call", scripttest::RecordCall}};
    lua_openlib(kRecord, 1);
    scripttest::ScriptRuntime::DefineRecorders(
        {"BOOTTWO", "UPDATE"}, [](const char* name, const char*) {
          Log(std::strcmp(name, "UPDATE") ? "dispatch" : "lua");
        });
    ASSERT_EQ(
        scripttest::RunScript("start_task(function() while 1 do UPDATE() break_here() end end)"),
        0);
    drevControl_AddHandler([](float) {
      Log("controls");
      return 0;
    });
    drevRender_SetPresentHook([] {
      Log("present");
      return 0;
    });
    drevGameLoopCalls& c = drevGameLoop_Calls();
    c.actorUpdateAll = [](float) { Log("actors"); };
    c.commentaryUpdate = [] { Log("commentary"); };
    c.renderDrawFrame = [] { Log("draw"); };
    c.renderDrawIris = [](float, int, int) { Log("iris"); };
    c.overlayFillBlack = [] { Log("black"); };
    c.overlayDrawLayer = [](int layer, int) { Log("layer." + std::to_string(layer)); };
    c.commentaryLoadDefinitions = [] { Log("commentaryDefs"); };
    c.luaCallBoot = [](int, const char*) {
      Log("boot");
      return gBoot;
    };
    c.renderCreateCameraActor = [] { Log("cameraActor"); };
    c.controlActivate = [] {
      Log("activate");
      return gActivate;
    };
    c.controlDeactivate = [] { Log("deactivate"); };
    c.renderFreeBuffers = [] { Log("freeBuffers"); };
    drevMainCalls& m = drevMain_Calls();
    m.tolvePause = [](int f) { Log("tolvePause." + std::to_string(f)); };
    m.tolveCreateFrameBuffer = [](int f) {
      Log("frameBuffer." + std::to_string(f));
      return 0;
    };
    m.tolveStart = [](const char*, int, int, int) { return gTolveStart; };
    Clear();  // the clock's start read its tick source
  }
  void TearDown() override {
    drevMain_ResetSaveState();
    kv_Registry_ResetForTest();
    drevMain_ResetCalls();
    drevGameLoop_ResetCalls();
    drevMain_ResetLoopState();
    ModuleDescriptor d{};
    drevTime_Initialize(&hs_, &d);
    d.shutdown();
    d.uninitialize();
    drevTime_SetTickSource(nullptr);
    drevRender_SetPresentHook(nullptr);
    lua_.shutdown();
    lua_.uninitialize();
    scripttest::Recorder() = nullptr;
    gMusicWatched = false;
    MelosScript_NullTables();
    music_.Stop();
  }
  HostServices hs_;
  ModuleDescriptor lua_{};
  musictest::MusicHost music_;
};

TEST_F(Frame, OrderByGameState) {
  struct Case {
    int state;
    int draw;
    uint32_t forced;
    int scriptUpdate;
    const char* expected;
    uint32_t frameMs;  // the clock's step after the frame: the forced step, or none
  };
  const Case cases[] = {
      {kGameNone, 1, 0, 1, "dispatch sound", 0},
      {kGamePaused, 1, 0, 1, "dispatch sound controls begin", 0},
      {kGamePaused, 1, 40, 1, "dispatch sound controls clock lua actors commentary begin draw", 40},
      {kGameRunning, 1, 0, 1, "dispatch sound controls clock lua actors commentary begin draw", 0},
      {kGameRunning, 0, 0, 1, "dispatch sound controls clock lua actors commentary begin", 0},
      {kGameRunning, 1, 0, 0, "dispatch sound controls clock actors commentary begin draw", 0},
      {kGameCutscene, 1, 0, 1, "dispatch sound controls clock lua commentary begin draw", 0},
      {kGameUserPaint, 1, 0, 1, "dispatch sound controls clock lua commentary begin draw", 0},
      {kGameScriptWide, 1, 0, 1, "dispatch sound controls clock lua actors commentary begin draw",
       0},
      {kGameNoRender, 1, 0, 1, "dispatch sound controls clock lua actors commentary", 0},
  };
  for (const Case& c : cases) {
    Clear();
    GameState = c.state;
    drevMain_SetScriptUpdate(c.scriptUpdate);
    ArmDispatch();
    RunFrame(c.draw, c.forced);
    EXPECT_EQ(Joined(), c.expected) << "state " << c.state << " forced " << c.forced;
    EXPECT_EQ(drevTime_GetFrameMs(), c.frameMs) << "state " << c.state << " forced " << c.forced;
  }
  // A frame that could not begin (one is under way already) draws nothing.
  ASSERT_EQ(kv_Platform_BeginFrame(), 1);
  Clear();
  GameState = kGameRunning;
  ArmDispatch();
  RunFrame(1, 0);
  EXPECT_EQ(Joined(), "dispatch sound controls clock lua actors commentary");
  kv_Platform_EndFrame();
}

TEST_F(Frame, ForcedStepIsCappedAndQueuedMusicWaitsForAGame) {
  GameState = kGamePaused;
  const uint32_t before = drevTime_GetTotalMs();
  RunFrame(1, 5000);
  EXPECT_EQ(drevTime_GetFrameMs(), 300u);
  EXPECT_EQ(drevTime_GetTotalMs() - before, 300u);

  GameState = kGameNone;
  drevMain_QueueMusicState(1001);
  Clear();
  ArmDispatch();
  RunFrame(1, 0);
  EXPECT_EQ(Joined(), "dispatch sound");
  EXPECT_EQ(drevMain_GetQueuedMusicState(), 1001);
  GameState = kGameRunning;
  Clear();
  RunFrame(1, 0);
  Joined();
  EXPECT_EQ(gLog.back(), "music.1001");
  EXPECT_EQ(drevMain_GetQueuedMusicState(), -1);
}

TEST_F(Frame, DisplayBlacksOutOnceWhenLeavingWideModeWithRenderingMode) {
  struct Case {
    float renderingMode;
    const char* leaving;
  };
  const Case cases[] = {{1.0f, "iris black layer.40 present"}, {0.0f, "present"}};
  for (const Case& c : cases) {
    drevMain_ResetLoopState();
    kv_Registry_WriteFloat("RenderingMode", c.renderingMode);
    GameState = kGameScriptWide;
    Clear();
    drevMain_Display();
    EXPECT_EQ(Joined(), "present");
    GameState = kGameRunning;
    Clear();
    drevMain_Display();
    EXPECT_EQ(Joined(), c.leaving);
    Clear();
    drevMain_Display();
    EXPECT_EQ(Joined(), "present");
  }
  GameState = kGameNoRender;
  Clear();
  drevMain_Display();
  EXPECT_EQ(Joined(), "");
}

TEST_F(Frame, StartStopAndPause) {
  // A refused control activation leaves no game running.
  gActivate = 0;
  EXPECT_EQ(drevMain_StartGame(1, nullptr), 1);
  EXPECT_EQ(GameState, kGameNone);
  EXPECT_EQ(drevMain_IsGameStarted(), 0);
  gBoot = 0;
  gActivate = 1;
  EXPECT_EQ(drevMain_StartGame(1, nullptr), 1);
  EXPECT_EQ(GameState, kGameNone);

  gBoot = 1;
  Clear();
  EXPECT_EQ(drevMain_StartGame(1, "param"), 0);
  EXPECT_EQ(Joined(), "commentaryDefs boot cameraActor activate");
  EXPECT_EQ(GameState, kGameRunning);
  EXPECT_EQ(drevMain_StartGame(1, nullptr), 1);  // already started

  // Pauses do not nest: the second keeps the state the first remembered.
  GameState = kGameCutscene;
  EXPECT_EQ(drevMain_SetPaused(1), 1);
  EXPECT_EQ(GameState, kGamePaused);
  EXPECT_EQ(MusicPauseDepth(), 1);
  EXPECT_EQ(drevMain_SetPaused(1), 0);
  EXPECT_EQ(MusicPauseDepth(), 1);
  EXPECT_EQ(drevMain_SetPaused(0), 1);
  EXPECT_EQ(GameState, kGameCutscene);
  EXPECT_EQ(MusicPauseDepth(), 0);
  EXPECT_EQ(drevMain_SetPaused(0), 0);  // outside a pause: nothing
  EXPECT_EQ(GameState, kGameCutscene);

  Clear();
  drevMain_StopGame();
  EXPECT_EQ(Joined(), "deactivate freeBuffers makeCurrent.null");
  EXPECT_EQ(GameState, kGameNone);
  EXPECT_EQ(drevMain_SetPaused(1), 0);  // nothing in state 0
  Clear();
  drevMain_StopGame();  // not started: nothing
  EXPECT_EQ(Joined(), "");
}

TEST_F(Frame, MoviesChangeTheState) {
  GameState = kGameRunning;
  EXPECT_EQ(drevMain_StartMovie("a.snm", 1, 0, 0, 0), 1);
  EXPECT_EQ(GameState, kGameCutscene);
  EXPECT_EQ(drevMain_StartMovie("b.snm", 0, 0, 0, 0), 1);
  EXPECT_EQ(GameState, kGameRunning);
  gTolveStart = 1;
  EXPECT_EQ(drevMain_StartMovie("c.snm", 1, 0, 0, 0), 0);
  EXPECT_EQ(GameState, kGameRunning);
}

// The set module and the resource binding started over the working folder
// (where the set, its hotspots and a tone are written), the music host
// playing the tone as a sound placed in the set, and recording fakes of the
// render module's camera choice and the scripts' camera-change handler (which
// marks the placed sound's pan).
class FrameSets : public roomtest::RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    world_.backgrounds = {"wide.bmp", "dfltroom.bm"};
    world_.colormaps = {"room.cmp", "dfltcmp.cmp"};
    music_.Start();
    melos_fixtures::WriteFile(kTone, melos_fixtures::ToneWave(22050));
    std::ofstream(kSetFile) << kSet;
    std::ofstream(kHotFile) << "hotspots_total: 0\n";
    std::ofstream(kPlainSetFile) << "section: colormaps\n numcolormaps 0\n"
                                 << "section: setups\n numsetups 1\n setup one\n"
                                 << kSetup;
    hotspots_FreeAll();
    std::memset(hotspots_Init()->source, 0, HOTSPOT_SOURCE_SIZE);
    drevRoomCalls& room = drevRoom_Calls();
    room.actorUpdateAll = [](float) { Log("actors"); };
    drevMain_ResetCalls();
    drevMainCalls& c = drevMain_Calls();
    c.renderSelectSetupCamera = [](Room*, int s) { Log("camera." + std::to_string(s)); };
    c.luaCallCamChangeHandler = [](int o, int n) {
      Log("camChange." + std::to_string(o) + "." + std::to_string(n));
      if (gPlacedSound) Sounds_SetParam(gPlacedSound, MELOS_PARAM_PAN, kMarkPan);
      gSeen.pan = kMarkPan;
      return 1;
    };
    gPlacedSound = nullptr;
    // Loaded first, so that its walk sectors are read before any is in use.
    ASSERT_NE(drevResource_Get("SET ", kSetFile), nullptr);
    WalkPlane_SelectSetSectors(nullptr);
    Pathfinder_Construct()->dirty = 0;
    Clear();
  }
  void TearDown() override {
    gPlacedSound = nullptr;
    drevRoom_MakeCurrent(nullptr, nullptr);
    drevMain_ResetCalls();
    hotspots_FreeAll();
    std::memset(hotspots_Init()->source, 0, HOTSPOT_SOURCE_SIZE);
    WalkPlane_SelectSetSectors(nullptr);
    WalkPlane_FreeSetSectors(kSetFile);
    Pathfinder_Invalidate();
    RoomTest::TearDown();
    music_.Stop();
    for (const char* file : {kSetFile, kHotFile, kPlainSetFile, kTone}) std::remove(file);
    Clear();
  }

  // Places the playing tone straight ahead of every setup's camera.
  void PlaceTone() {
    ASSERT_GT(Sounds_StartSound(kTone, 64, 1), 0);
    const qxVector3 ahead{0, 2, 0};
    ASSERT_EQ(drevRoom_AddPositionalSound(kTone, &ahead, 20, 127, 8, 0.8f), 1);
    ASSERT_NE(Sounds_GetParam(kTone, MELOS_PARAM_PAN), kMarkPan);
    gPlacedSound = kTone;
  }

  static constexpr const char* kSetFile = "frame_sets.set";
  static constexpr const char* kHotFile = "frame_sets.hot";
  static constexpr const char* kPlainSetFile = "frame_plain.set";  // no colormap
  static constexpr const char* kTone = "frame_tone.wav";
  static constexpr const char* kSetup =
      " background wide.bmp\n position 0 0 0\n interest 0 10 0\n fov 60\n nclip 0.1\n"
      " fclip 100\n";
  // Three setups that look the same way, and one walk sector.
  const std::string kSet = std::string(
                               "section: colormaps\n numcolormaps 1\n colormap room.cmp\n"
                               "section: setups\n numsetups 3\n setup one\n") +
                           kSetup + " setup two\n" + kSetup + " setup three\n" + kSetup +
                           "section: sectors\n"
                           " sector floor\n type walk\n default visibility visible\n"
                           " numvertices 3\n vertices: 0 0 0\n 4 0 0\n 0 4 0\n";
  musictest::MusicHost music_;
};

TEST_F(FrameSets, SetsAndCameraSetups) {
  drevMain_SetCurrentSet(kSetFile);
  EXPECT_EQ(Joined(), "makeCurrent actors hotspots pathfinder sectors camera.0");
  Room* room = drevRoom_GetCurrent();
  ASSERT_NE(room, nullptr);
  EXPECT_STREQ(hotspots_Init()->source, kSetFile);
  ASSERT_NE(WalkPlane_GetSectors(), nullptr);
  EXPECT_STREQ(WalkPlane_GetSectors()->name, "floor");
  Clear();
  Pathfinder_Construct()->dirty = 0;
  drevMain_SetCurrentSet(kSetFile);  // already current: hotspots are not reloaded
  EXPECT_EQ(Joined(), "");
  PlaceTone();

  struct Case {
    void (*action)();
    uint32_t from;
    uint32_t to;
    const char* calls;
  };
  const Case cases[] = {
      {[] { drevMain_SelectSetup(7); }, 0, 1, "soundParams camChange.0.1 positional"},
      {[] { drevMain_PreviousSetup(); }, 0, 2, "soundParams camChange.0.2 positional"},
      {[] { drevMain_NextSetup(); }, 2, 0, "soundParams camChange.2.0 positional"},
      {[] { drevMain_SelectSetup(1); }, 1, 1, ""},   // the current setup again: only logged
      {[] { drevMain_SelectSetup(-1); }, 0, 0, ""},  // 0xFFFFFFFF % 3 == 0
  };
  for (const Case& c : cases) {
    room->currentSetup = c.from;
    drevRoom_SetSoundParameters(room, 3.0f, 1, 2, 0.5f, 0.1f);
    Clear();
    c.action();
    EXPECT_EQ(room->currentSetup, c.to);
    EXPECT_EQ(Joined(), c.calls);
    if (c.from != c.to) roomtest::ExpectSetSoundParameters(room);
  }
  room->numSetups = 0;
  Clear();
  drevMain_SelectSetup(1);
  EXPECT_EQ(Joined(), "");
  room->numSetups = 3;

  Clear();
  drevMain_SetCurrentSet(nullptr);
  EXPECT_EQ(Joined(), "makeCurrent.null");
  // A set without colormaps is not made current.
  const Room* plain = static_cast<Room*>(drevResource_Get("SET ", kPlainSetFile));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->apColormaps, nullptr);
  Clear();
  drevMain_SetCurrentSet(kPlainSetFile);
  EXPECT_EQ(Joined(), "");
  drevMain_SetCurrentSet("frame_missing.set");  // no such set: nothing either
  EXPECT_EQ(Joined(), "");
}

}  // namespace
