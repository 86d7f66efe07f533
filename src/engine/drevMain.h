// The engine core: the module registry and life cycle, the game states and
// their setters, camera-setup switching, performance slots and the hooks that
// the front end hands over. The game loop that steers the game states sits
// above the modules it drives (game/drevGameLoop.h).
//
// The eighteen engine modules sit in a fixed table of two groups of nine.
// Each module fills a ModuleDescriptor from its initialise function; the
// registry walks the table to initialise, start, shut down and uninitialise
// them, undoing only the earlier modules of the same group when one fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "std/stdModule.h"

struct HostServices;
struct DisplayBuffer;
struct ColorFormat;
struct Room;
struct Actor;
struct TextFont;
struct qxVector3;

// One entry of the module table: the module's initialise function and a name
// that documents the entry (never printed or compared).
struct ModuleTableEntry {
  ModuleInitializeFn initialize;
  const char* name;
};

constexpr int kModuleGroupSize = 9;
// Group A index of the resource binding, which a new-game restart keeps in service.
constexpr int kResourceModuleIndex = 7;

// ---- Life cycle --------------------------------------------------------------

// 0 when every module of both groups initialised, 1 otherwise.
int drevMain_Initialize(HostServices* services, ModuleDescriptor* descriptor);
void drevMain_Uninitialize(void);
// 0 when every module started and the budgets are set; 1 on failure or when
// the engine is already started.
int drevMain_Startup(void);
// Does nothing when the engine is not started.
void drevMain_Shutdown(void);
// The -m option: megabytes (before start-up). 0 or less is ignored.
void drevMain_SetMaxMemory(int megabytes);
int64_t drevMain_GetMaxMemory(void);
// Frees every resource, cycles every module but the resource binding through
// shutdown and startup, and boots the scripts again.
void drevMain_RestartNewGame(void);
// Stops what the running game plays and frees what it holds, before a restart
// or a load replaces it: the commentary, sounds, the cutscene, every resource
// and the shadow material, then the scripts' garbage; resources are in
// restoring mode after.
// The caller turns the wait timer off first and releases the resource caches
// after: a restart once its modules are shut down, since their shutdown frees
// blocks too; a load at once, as its modules stay in service.
void drevMain_StopGameForReplace(void);
// Tells the render context and the decompression cache that the resources
// were freed (a restart, a load's preparation).
void drevMain_ReleaseResourceCaches(void);
int drevMain_IsInitialized(void);
int drevMain_IsStarted(void);
// The services record kept by drevMain_Initialize (null after uninitialise).
HostServices* drevMain_GetServices(void);

// The module table and descriptor records, group 0 = A, 1 = B.
const ModuleTableEntry* drevMain_GetModuleTable(int group);
ModuleDescriptor* drevMain_GetModuleDescriptor(int group, int index);
// The program installs the module table (every entry empty before): two
// groups of nine entries that stay valid for the whole run.
void drevMain_InstallModuleTables(const ModuleTableEntry* groupA, const ModuleTableEntry* groupB);
// Puts another pair of nine-entry tables in place (tests); null restores the
// installed table.
void drevMain_SetModuleTables(const ModuleTableEntry* groupA, const ModuleTableEntry* groupB);

// ---- Game states ------------------------------------------------------------------

enum GameStateValue : int {
  kGameNone = 0,
  kGamePaused = 1,
  kGameRunning = 2,
  kGameCutscene = 3,
  kGameUserPaint = 4,
  kGameScriptWide = 5,
  kGameNoRender = 6,
};

// Read by many modules.
extern int GameState;

// 1 when the call changed the pause state, 0 otherwise.
int drevMain_SetPaused(int pause);
void drevMain_SetCurrentSet(const char* setName);
void drevMain_SelectSetup(int index);
void drevMain_NextSetup(void);
void drevMain_PreviousSetup(void);
// 1 = started, 0 = failed.
int drevMain_StartMovie(const char* name, int fullScreen, int loop, int x, int y);
// A load that succeeds leaves the game running, or showing a full-screen
// cutscene when the cutscene glue's restore resumed one (it says so here), so
// that the game looks as it did when it was saved. The load takes the state
// once its restores are over (kGameCutscene or kGameRunning), which clears
// the mark.
void drevMain_SetLoadResumesCutscene(void);
int drevMain_TakeStateAfterLoad(void);
void drevMain_CallUserPaint(void);
void drevMain_QueueMusicState(int state);
int drevMain_GetQueuedMusicState(void);
void* drevMain_Quit(int exitCode);

void drevMain_SetScriptUpdate(int enabled);
int drevMain_GetScriptUpdate(void);
void drevMain_SetRenderModeUser(int state);
int drevMain_GetRenderModeUser(void);

// Thirteen performance slots, clocked by kv_Platform_GetTimeMs.
constexpr int PerfTotalEntries = 13;
enum PerfSlot : int {
  kPerfVosklib = 0,
  kPerfControls,
  kPerfLua,
  kPerfActors,
  kPerfRects,
  kPerf2D,  // a slot of the table that nothing times
  kPerf3D,
  kPerfRasterize,
  kPerfDisplay,
  kPerfISO,  // a slot of the table that nothing times
  kPerfSound,
  kPerfShadows,
  kPerfWaitIcon,
};
struct PerfEntry {
  char name[32];
  double startMs;
  double elapsedMs;
};
void drevMain_PerfBegin(int slot);
double drevMain_PerfEnd(int slot);
PerfEntry* drevMain_GetPerfEntry(int slot);

// Hooks handed over by the front end.
using drevQuitHandler = void (*)(int exitCode);
using drevLogToggleHandler = void (*)(int on);
void drevMain_SetQuitHandler(drevQuitHandler handler);
void drevMain_SetLogToggleHandler(drevLogToggleHandler handler);

// The display's colour format, shared with the render module and the
// colormap loader; the front end copies it in when it opens the display
// (all zero before).
void drevMain_SetDisplayColorFormat(const ColorFormat* format);
const ColorFormat* drevMain_GetDisplayColorFormat(void);
void drevMain_SetDataPath(const char* path);
void drevMain_ScanDataDirectories(void);
void drevMain_OpenResourceLog(const char* name);
// Calls the script global `name` with (argument or nil, nil); a global that
// is not a function is a failed call of the scripting runtime (logged there).
void drevMain_CallScriptGlobal(const char* name, const char* argument);

// Resets the game states, the pause, the queued music state, the switches,
// the front end's hooks and the performance slots to their start values
// (tests; the game loop's drevMain_ResetLoopState resets its own too).
void drevMain_ResetFrameState(void);

// ---- Calls out of the engine core ---------------------------------------------
//
// The engine core reaches the modules above it through this one table, a
// stdCallTable (the
// modules below it it calls directly: the music host, the scripting runtime,
// the render context's frame begin and resource release, the overlay's
// virtual screen, the decompression cache, the chore library's costume save,
// the resource binding, the set module with its hotspots, walk sectors and
// pathfinder, the 3D library's projection and the general library's memory
// query). It starts empty; the program installs the real rows once at
// start-up (drevMain_SetCalls). Tests put recording fakes in place to check
// the order of a restart, a save or a load, and restore the installed table
// with drevMain_ResetCalls. (The game loop above calls the modules of a frame
// directly.)
struct drevMainCalls {
  // pause, movies and the scripts' camera-change and user-paint handlers
  void (*tolvePause)(int flag);
  int (*tolveCreateFrameBuffer)(int fullScreen);
  int (*tolveStart)(const char* name, int loop, int x, int y);
  int (*luaCallCamChangeHandler)(int oldSetup, int newSetup);
  int (*luaCallUserPaintHandler)(void);
  // sets: the camera of the set made current (the set module, its hotspots,
  // walk sectors and the pathfinder are called directly)
  void (*renderSelectSetupCamera)(Room* room, int setup);
  // new-game restart
  void (*renderSetWaitTimerEnabled)(int enabled);
  void (*tolveStop)(void);
  int (*tolveUpdate)(void);
  void (*forgetShadowMaterial)(void);
  int (*luaRunSystemScript)(void);
  // saving and loading games
  // 0 when the scripts' block was written whole; otherwise the save fails.
  int (*luaSaveGameCallback)(SaveTransferFn write);
  void (*luaSetSaveStatus)(int code);
  void (*luaSetInputMode)(int mode);
  void (*renderDrawProgressBar)(float fraction);
  void (*renderPrepareSetup)(Room* room, int setup);
  void (*renderInvalidateRectAllBuffers)(const int* rect, int restore);
  // walking and hotspots
  void (*actorGetNearbyBoxes)(int actor, int* count, int capacity, qxVector3* points,
                              int otherActor);
  Actor* (*actorFromIndex)(int index);
  int (*actorToIndex)(const Actor* actor);  // -1 for null or a record outside the table
  // hotspots: overlay coordinates, the hotspot images' overlays, the debug view
  void (*overlayGameToScreen)(int32_t* x, int32_t* y, int mode, int raw);
  void (*overlayScreenToGame)(int32_t* x, int32_t* y, int mode, int raw);
  void (*overlayDestroy)(int id);
  void (*overlaySetVisibility)(int id, int visibility);  // no overlay of that id: nothing
  void (*overlayRaiseLayer)(int id, int levels);         // no overlay of that id: nothing
  void (*textDrawStringImmediate)(const char* text, uint32_t colour, int x, int y, int centred,
                                  TextFont* font);
  // resources: fonts, the display's pixel conversion, the wait timer
  int (*textFontNew)(const char* name, TextFont** out);
  void (*textFontFree)(TextFont* font);
  void (*renderApplyGammaToPixels)(uint16_t* pixels, int count);
  uint16_t (*renderConvertPixel)(uint16_t pixel);
  void (*renderTickWaitTimer)(void);
  // the light manager's marker actor
  int (*actorNew)(int occlusion, int sectorWalker);
  uint32_t (*actorTableSerial)(void);
  int (*actorSetCostume)(Actor* actor, const char* costumeName, int instance);
  const char* (*actorTopCostumeName)(const Actor* actor);  // null without a costume
  void (*actorSetFollowBoxes)(Actor* actor, int on);
  void (*actorSetPosition)(Actor* actor, const qxVector3* point, int stop);
  void (*actorSetRotation)(Actor* actor, const qxVector3* angles, int instant);
  // a load or a restart: a playing commentary stops before the text objects
  // and overlays it shows are replaced
  void (*commentaryStopBeforeReplace)(void);
};

drevMainCalls& drevMain_Calls(void);
// The program's table: copied in as the current and the installed table.
void drevMain_SetCalls(const drevMainCalls* calls);
// Puts the installed table back (after a test's fakes).
void drevMain_ResetCalls(void);
