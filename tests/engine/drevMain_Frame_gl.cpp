// The game loop's frame by game state, the display step, game control and
// the engine's camera-setup switching, with recording fakes in the engine
// core's rows up, and the engine's own clock, save dispatch, settings, sets,
// hotspots, walk sectors and pathfinder, the music host, the script module,
// the actors, the commentary, the controls, the render module, the overlays
// and the render context (on the GL context that the video tests make) doing
// their work: the clock's tick source, a failed load's boot call, a script
// task that each script update resumes, the boot script's BOOT, a control
// handler, the present hook, the music script's tick and state and the render
// context's frame count mark when they run, and what the engine's modules
// leave behind (the actors' collision list, the commentary, the render
// module's dirty rectangles, display raster and buffers, the hardware
// overlay's records, the controls' activation) is noted where it is first
// seen.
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
#include "actors/drevActor.h"
#include "actors/drevActor_Internal.h"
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
#include "presentation/drevCommentary.h"
#include "presentation/drevControl.h"
#include "presentation/drevOverlay.h"
#include "presentation/drevRender.h"
#include "render/HardwareOverlay.h"
#include "script/drevLua.h"
#include "std/std.h"
#include "std/stdDisplay.h"

namespace {

std::vector<std::string> gLog;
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
  int commentaryEntries = 0;
  int cameraActor = -1;
  int controlsActive = 0;
  const DisplayBuffer* cleanBuffer = nullptr;
  uint32_t overlayRecords = 0;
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
  now.commentaryEntries = drevCommentary_GetEntryCount();
  now.cameraActor = drevRender_GetCameraActor();
  now.controlsActive = drevControl_IsActive();
  now.cleanBuffer = drevRender_pCleanBuffer;
  now.overlayRecords = HardwareOverlayBucket ? HardwareOverlayBucket->count : 0;
  return now;
}

// The texture of the overlay a test puts on layer 40, when there is one.
const kvSurface* gLayer40 = nullptr;

// The render module's display raster, 640 by 480 at 16 bits, when a test
// gives it one.
uint16_t RasterPixel(int x, int y) {
  const DisplayBuffer* raster = drevRender_pDisplayRaster;
  return static_cast<const uint16_t*>(raster->pixels)[y * raster->format.pixelsPerRow + x];
}
void FillRaster() {
  DisplayBuffer* raster = drevRender_pDisplayRaster;
  auto* p = static_cast<uint16_t*>(raster->pixels);
  std::fill(p, p + raster->format.pixelsPerRow * raster->format.height, uint16_t{0xFFFF});
}
DisplayBuffer* NewRaster() {
  BufferFormat f{};
  f.width = 640;
  f.height = 480;
  f.format = {1, 16, 5, 6, 5, 11, 5, 0, 3, 2, 3, 0, 0, 0};
  return stdDisplay_NewBuffer(&f, 0, 0, nullptr);
}

// Notes what changed since the last look: the commentary's definitions read
// anew ("commentaryDefs": their count changed), a new camera actor, the
// controls activated or deactivated, the render module's clean buffer freed,
// an iris drawn over the display raster (all of it black: only a full iris
// blacks its centre), the hardware overlay's new records (a black fill, the
// layer-40 overlay's image, another image), a switch of the current set
// ("makeCurrent", or "makeCurrent.null" when none is current after it), a
// set's hotspots read, the pathfinder's graph marked for a rebuild, other walk
// sectors in use, the current set's sound parameters put back, and the placed
// sound placed again after the camera-change handler marked it.
void ObserveSets() {
  const Seen now = Look();
  if (now.commentaryEntries != gSeen.commentaryEntries) gLog.push_back("commentaryDefs");
  if (now.cameraActor != gSeen.cameraActor) gLog.push_back("cameraActor");
  if (now.controlsActive != gSeen.controlsActive)
    gLog.push_back(now.controlsActive ? "activate" : "deactivate");
  if (gSeen.cleanBuffer && !now.cleanBuffer) gLog.push_back("freeBuffers");
  if (drevRender_pDisplayRaster && RasterPixel(320, 240) == 0 && RasterPixel(0, 0) == 0 &&
      RasterPixel(639, 479) == 0) {
    gLog.push_back("iris");
    FillRaster();
  }
  for (uint32_t i = gSeen.overlayRecords; i < now.overlayRecords; ++i) {
    const DrawRecord& record = HardwareOverlayBucket->records[i];
    if (record.program == ColorQuadProgram)
      gLog.push_back("black");
    else if (gLayer40 && record.textureCount > 0 && record.textures[0] == gLayer40)
      gLog.push_back("layer.40");
    else
      gLog.push_back("overlay");
  }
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

// The frame's own modules, watched in the Frame tests: the actors' update
// starts the frame's collision list afresh (a list of one actor, the mark,
// left before each frame, is emptied: "actors"); the render module's frame
// invalidates the screen ("draw": dirty rectangles appear, and are cleared).
// The render module draws only in a frame begun on the render context: a
// draw is noted after the frame's begin that precedes it in the same look.
bool gFrameWatched = false;
Actor* gCollisionMark = nullptr;
void MarkCollisionList() {
  ActorModule& actors = drevActor_State();
  actors.collisionList[0] = gCollisionMark;
  actors.collisionCount = 1;
}
void ObserveActors() {
  if (gFrameWatched && drevActor_State().collisionCount == 0) {
    gLog.push_back("actors");
    MarkCollisionList();
  }
}
// The commentary, when a test watches it: an entry plays whose sound has
// stopped, so that the commentary's next update ends it ("commentary"); it
// plays again.
bool gCommentaryWatched = false;
constexpr const char* kCommentarySound = "frame_talk.wav";
void PlayEndedCommentary() {
  drevCommentary_TogglePlay();
  ASSERT_EQ(drevCommentary_IsPlaying(), 1);
  Sounds_StopSound(kCommentarySound);
}
void ObserveCommentary() {
  if (gCommentaryWatched && !drevCommentary_IsPlaying()) {
    gLog.push_back("commentary");
    PlayEndedCommentary();
  }
}
void ObserveDraw() {
  if (gFrameWatched && drevRender_GetDirtyRectCount() > 0) {
    gLog.push_back("draw");
    drevRender_ClearDirtyRects();
  }
}

// What the engine's modules, the music library and the render context did
// since the last entry: the changes of the sets above, the frame's own
// modules (the actors' update, the render module's frame), a tick of the music
// script (the frame's sound update; watched once its state table is loaded),
// a change of its state (the frame's last step: a frame begun and drawn in the
// same look came before it) and a frame begun on the render context.
bool gMusicWatched = false;
int gMusicState = 0;        // the state index at the last entry
uint32_t gFrameSerial = 0;  // the render context's frame count at the last entry
void Observe() {
  ObserveSets();
  ObserveActors();
  ObserveCommentary();
  if (gMusicWatched && MelosScript_Attribute(MELOS_ATTR_END) == 0) {
    gLog.push_back("sound");
    ArmMusicTick();
  }
  if (gMusicWatched && MelosScript_CurrentState() != gMusicState) {
    gMusicState = MelosScript_CurrentState();
    gFrameSerial = kv_RenderContext_FrameSerial();
    if (gFrameWatched) drevRender_ClearDirtyRects();
    gLog.push_back("music." + std::to_string(MelosScript_State(gMusicState)->id));
  }
  if (kv_RenderContext_FrameSerial() != gFrameSerial) {
    gFrameSerial = kv_RenderContext_FrameSerial();
    gLog.push_back("begin");
  }
  ObserveDraw();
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

// The commentary's definition file, with this many entries (no subtitles).
constexpr const char* kCommentaryFile = "commentary_def.txt";
void WriteCommentaryDefinitions(int entries) {
  std::ofstream out(kCommentaryFile);
  for (int i = 0; i < entries; ++i) out << "entry" << i << "\nsound" << i << ".wav\n0\n";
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
    gTolveStart = 0;
    kv_Registry_ResetForTest();
    drevMain_ResetSaveState();
    drevMain_ResetLoopState();
    drevMain_ResetCalls();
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
    // The boot script's BOOT records that it ran, and fails while
    // refuse_boot is set.
    scripttest::ScriptRuntime::DefineRecorders({"BOOTTWO", "UPDATE", "BOOTED"},
                                               [](const char* name, const char*) {
                                                 Log(!std::strcmp(name, "UPDATE")   ? "lua"
                                                     : !std::strcmp(name, "BOOTED") ? "boot"
                                                                                    : "dispatch");
                                               });
    ASSERT_EQ(
        scripttest::RunScript("start_task(function() while 1 do UPDATE() break_here() end end)\n"
                              "function BOOT(resume, parameter) BOOTED()\n"
                              "  if refuse_boot then error(\"boot refused\") end end"),
        0);
    // The actors, for the camera actor a game start makes.
    ASSERT_EQ(drevActor_Initialize(&hs_, &actors_), 0);
    ASSERT_EQ(actors_.startup(), 0);
    gCollisionMark = drevActor_FromIndex(drevActor_New(0, 0));
    ASSERT_NE(gCollisionMark, nullptr);
    MarkCollisionList();
    // The render module, with one display buffer to invalidate.
    ASSERT_EQ(drevRender_Initialize(&hs_, &render_), 0);
    ASSERT_EQ(render_.startup(), 0);
    drevRender_SetBufferCount(1);
    drevRender_ClearDirtyRects();
    gFrameWatched = true;
    drevControl_AddHandler([](float) {
      Log("controls");
      return 0;
    });
    drevRender_SetPresentHook([] {
      Log("present");
      return 0;
    });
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
    drevMain_ResetLoopState();
    ModuleDescriptor d{};
    drevTime_Initialize(&hs_, &d);
    d.shutdown();
    d.uninitialize();
    drevTime_SetTickSource(nullptr);
    drevRender_SetPresentHook(nullptr);
    if (gCommentaryWatched) {
      gCommentaryWatched = false;
      drevCommentary_StopImmediately();
      drevCommentary_ResetCalls();
      std::remove(kCommentarySound);
      std::remove(kCommentaryFile);
      drevCommentary_LoadDefinitions();  // none: the table is empty again
    }
    gFrameWatched = false;
    drevActor_State().collisionCount = 0;
    gCollisionMark = nullptr;
    drevRender_ClearDirtyRects();
    render_.shutdown();
    render_.uninitialize();
    actors_.shutdown();
    actors_.uninitialize();
    std::remove(kCommentaryFile);
    lua_.shutdown();
    lua_.uninitialize();
    scripttest::Recorder() = nullptr;
    gMusicWatched = false;
    MelosScript_NullTables();
    music_.Stop();
  }
  HostServices hs_;
  ModuleDescriptor lua_{};
  ModuleDescriptor actors_{};
  ModuleDescriptor render_{};
  musictest::MusicHost music_;
};

TEST_F(Frame, OrderByGameState) {
  // The commentary "talk", which the settings allow, selected.
  melos_fixtures::WriteFile(kCommentarySound, melos_fixtures::ToneWave(22050));
  { std::ofstream(kCommentaryFile) << "talk\n" << kCommentarySound << "\n0\n"; }
  ASSERT_EQ(drevCommentary_LoadDefinitions(), 0);
  kv_Registry_WriteInt("DirectorsCommentary", 1);
  drevCommentary_Select("talk");
  drevCommentary_Calls().notifyScripts = [](int) {};
  PlayEndedCommentary();
  gCommentaryWatched = true;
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
  ASSERT_NE(HardwareOverlayBucket, nullptr);
  DisplayBuffer* raster = NewRaster();
  ASSERT_NE(raster, nullptr);
  drevRender_pDisplayRaster = raster;
  FillRaster();
  // An overlay on layer 40 and one on layer 41, of the overlays' own mosaic
  // images.
  OverlayManager* overlays = drevOverlay_GetManager();
  const int on40 = drevOverlay_Manager_CreateOverlay(overlays, "0.save", 10, 10, 40, 1, 0, 0, 0);
  const int on41 = drevOverlay_Manager_CreateOverlay(overlays, "1.save", 10, 10, 41, 1, 0, 0, 0);
  ASSERT_GE(on40, 0);
  ASSERT_GE(on41, 0);
  gLayer40 = drevOverlay_Manager_FindOverlay(overlays, on40)->image->texture;
  ASSERT_NE(gLayer40, nullptr);
  ASSERT_NE(drevOverlay_Manager_FindOverlay(overlays, on41)->image->texture, nullptr);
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
  drevRender_pDisplayRaster = nullptr;
  stdDisplay_FreeBuffer(raster);
  gLayer40 = nullptr;
  drevOverlay_DeleteManager();
}

TEST_F(Frame, StartStopAndPause) {
  // A refused boot leaves no game running: no camera actor, no controls.
  WriteCommentaryDefinitions(1);
  ASSERT_EQ(scripttest::RunScript("refuse_boot = 1"), 0);
  Clear();
  EXPECT_EQ(drevMain_StartGame(1, nullptr), 1);
  EXPECT_EQ(Joined(), "commentaryDefs boot");
  EXPECT_EQ(GameState, kGameNone);
  EXPECT_EQ(drevMain_IsGameStarted(), 0);

  ASSERT_EQ(scripttest::RunScript("refuse_boot = nil"), 0);
  WriteCommentaryDefinitions(2);
  Clear();
  EXPECT_EQ(drevMain_StartGame(1, "param"), 0);
  EXPECT_EQ(Joined(), "commentaryDefs boot cameraActor activate");
  EXPECT_EQ(drevCommentary_GetEntryCount(), 2);
  const Actor* camera = drevActor_FromIndex(drevRender_GetCameraActor());
  ASSERT_NE(camera, nullptr);
  EXPECT_TRUE(camera->flags & ACTOR_CAMERA);
  EXPECT_EQ(drevControl_IsActive(), 1);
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

  // The render module holds a clean buffer, which the stop frees.
  drevRender_pCleanBuffer = NewRaster();
  ASSERT_NE(drevRender_pCleanBuffer, nullptr);
  Clear();
  drevMain_StopGame();
  EXPECT_EQ(Joined(), "deactivate freeBuffers makeCurrent.null");
  EXPECT_EQ(drevRender_pCleanBuffer, nullptr);
  EXPECT_EQ(drevControl_IsActive(), 0);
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
