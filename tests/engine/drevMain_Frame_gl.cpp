// The engine frame's order by game state, the display step, game control and
// camera-setup switching, with recording fakes in place of the modules above
// and the engine's own clock, save dispatch and settings, the music host, the
// scripting runtime and the render context (on the GL context that the video
// tests make) doing their work: the clock's tick source, a failed load's boot
// call, the music script's tick and state and the render context's frame
// count mark when they run.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../video/MovieGLEnvironment.h"
#include "MusicHostTestSupport.h"
#include "ScriptRuntimeTestSupport.h"
#include "engine/drevMain.h"
#include "engine/drevMain_Save.h"
#include "engine/drevRoom.h"
#include "engine/drevTime.h"
#include "gfx/kv_RenderContext.h"
#include "melos/Melos.h"
#include "melos/MelosScript.h"
#include "platform/kv_Registry.h"
#include "std/std.h"

namespace {

std::vector<std::string> gLog;
int gActivate = 1;
int gBoot = 1;
int gTolveStart = 0;
Room gRoom{};
Room* gCurrent = nullptr;
uint32_t gNow = 1000;

// The music script's end mark, which each tick of the script takes.
void ArmMusicTick() {
  Melos_SetAttribute(MELOS_ATTR_END, 1);
}

// What the music library and the render context did since the last entry: a
// tick of the music script (the frame's sound update), a change of its state
// and a frame begun on the render context.
int gMusicState = 0;        // the state index at the last entry
uint32_t gFrameSerial = 0;  // the render context's frame count at the last entry
void Observe() {
  if (MelosScript_Attribute(MELOS_ATTR_END) == 0) {
    gLog.push_back("sound");
    ArmMusicTick();
  }
  if (MelosScript_CurrentState() != gMusicState) {
    gMusicState = MelosScript_CurrentState();
    gFrameSerial = kv_RenderContext_FrameSerial();
    gLog.push_back("music." + std::to_string(MelosScript_State(gMusicState)->id));
  }
  if (kv_RenderContext_FrameSerial() != gFrameSerial) {
    gFrameSerial = kv_RenderContext_FrameSerial();
    gLog.push_back("begin");
  }
}

// One engine frame; a frame it began on the render context is ended, as the
// display step would end it.
void RunFrame(int draw, uint32_t forcedStepMs) {
  const uint32_t serial = kv_RenderContext_FrameSerial();
  drevMain_Frame(draw, forcedStepMs);
  if (kv_RenderContext_FrameSerial() != serial) kv_Platform_EndFrame();
}

void Log(const std::string& entry) {
  Observe();
  gLog.push_back(entry);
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
    gLog.clear();
    gActivate = gBoot = 1;
    gTolveStart = 0;
    kv_Registry_ResetForTest();
    drevMain_ResetSaveState();
    gRoom = Room{};
    static ResourceRef colormap{};
    gRoom.apColormaps = &colormap;
    gRoom.numSetups = 3;
    gCurrent = nullptr;
    drevMain_ResetFrameState();
    drevMain_ResetCalls();
    drevTime_SetTickSource([] {
      Log("clock");
      return gNow;
    });
    ModuleDescriptor d{};
    drevTime_Initialize(&hs_, &d);
    d.shutdown();
    d.startup();
    // The music host, with a state table of the null rows and "forest"
    // (1001); its library is not held paused, so that the pause test sees
    // the engine's own pauses.
    music_.Start();
    Melos_Resume();
    MelosScript_BeginTables();
    for (const char* line :
         {"state 0 1000 STATE_NULL - 0 0 0 0 0 0", "state 1 1999 END - 0 0 0 0 0 0",
          "state 2 1001 forest - 0 0 0 0 0 0", "sequence 0 2000 SEQ_NULL - 0 0 0 0 0 0"})
      ASSERT_EQ(MelosScript_TableLine(line, nullptr), 0) << line;
    ASSERT_EQ(MelosScript_EndTables(nullptr), 0);
    gMusicState = MelosScript_CurrentState();
    ArmMusicTick();
    scripts_.Start(&hs_);
    scripttest::ScriptRuntime::DefineRecorders({"BOOTTWO"},
                                               [](const char*, const char*) { Log("dispatch"); });
    drevMainCalls& c = drevMain_Calls();
    c.controlUpdate = [](float, uint32_t) { Log("controls"); };
    c.luaUpdate = [] { Log("lua"); };
    c.actorUpdateAll = [](float) { Log("actors"); };
    c.commentaryUpdate = [] { Log("commentary"); };
    c.renderDrawFrame = [] { Log("draw"); };
    c.renderDrawIris = [](float, int, int) { Log("iris"); };
    c.overlayFillBlack = [] { Log("black"); };
    c.overlayDrawLayer = [](int layer, int) { Log("layer." + std::to_string(layer)); };
    c.renderPresent = [] { Log("present"); };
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
    c.tolvePause = [](int f) { Log("tolvePause." + std::to_string(f)); };
    c.tolveCreateFrameBuffer = [](int f) {
      Log("frameBuffer." + std::to_string(f));
      return 0;
    };
    c.tolveStart = [](const char*, int, int, int) { return gTolveStart; };
    c.luaCallCamChangeHandler = [](int o, int n) {
      Log("camChange." + std::to_string(o) + "." + std::to_string(n));
      return 1;
    };
    c.resourceGet = [](const char* tag, const char*) -> void* {
      return std::string(tag) == "SET " ? &gRoom : nullptr;
    };
    c.roomGetCurrent = [] { return gCurrent; };
    c.roomMakeCurrent = [](Room* r, const char*) {
      gCurrent = r;
      Log(r ? "makeCurrent" : "makeCurrent.null");
    };
    c.hotspotsLoadForSet = [](const char*) { Log("hotspots"); };
    c.pathfinderInvalidate = [] { Log("pathfinder"); };
    c.walkPlaneSelectSetSectors = [](const char*) { Log("sectors"); };
    c.renderSelectSetupCamera = [](Room*, int s) { Log("camera." + std::to_string(s)); };
    c.roomSetSoundParameters = [](Room*, float range, int mn, int mx, float pan, float nearD) {
      EXPECT_FLOAT_EQ(range, 8.0f);
      EXPECT_EQ(mn, 20);
      EXPECT_EQ(mx, 127);
      EXPECT_FLOAT_EQ(pan, 1.5f);
      EXPECT_FLOAT_EQ(nearD, 0.8f);
      Log("soundParams");
    };
    c.roomUpdatePositionalSounds = [] { Log("positional"); };
    gLog.clear();  // the clock's start read its tick source
  }
  void TearDown() override {
    drevMain_ResetSaveState();
    kv_Registry_ResetForTest();
    drevMain_ResetCalls();
    drevMain_ResetFrameState();
    ModuleDescriptor d{};
    drevTime_Initialize(&hs_, &d);
    d.shutdown();
    d.uninitialize();
    drevTime_SetTickSource(nullptr);
    scripts_.Stop();
    MelosScript_NullTables();
    music_.Stop();
  }
  HostServices hs_;
  scripttest::ScriptRuntime scripts_;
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
    gLog.clear();
    GameState = c.state;
    drevMain_SetScriptUpdate(c.scriptUpdate);
    ArmDispatch();
    RunFrame(c.draw, c.forced);
    EXPECT_EQ(Joined(), c.expected) << "state " << c.state << " forced " << c.forced;
    EXPECT_EQ(drevTime_GetFrameMs(), c.frameMs) << "state " << c.state << " forced " << c.forced;
  }
  // A frame that could not begin (one is under way already) draws nothing.
  ASSERT_EQ(kv_Platform_BeginFrame(), 1);
  Joined();
  gLog.clear();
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
  gLog.clear();
  ArmDispatch();
  RunFrame(1, 0);
  EXPECT_EQ(Joined(), "dispatch sound");
  EXPECT_EQ(drevMain_GetQueuedMusicState(), 1001);
  GameState = kGameRunning;
  gLog.clear();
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
    drevMain_ResetFrameState();
    kv_Registry_WriteFloat("RenderingMode", c.renderingMode);
    GameState = kGameScriptWide;
    gLog.clear();
    drevMain_Display();
    EXPECT_EQ(Joined(), "present");
    GameState = kGameRunning;
    gLog.clear();
    drevMain_Display();
    EXPECT_EQ(Joined(), c.leaving);
    gLog.clear();
    drevMain_Display();
    EXPECT_EQ(Joined(), "present");
  }
  GameState = kGameNoRender;
  gLog.clear();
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
  gLog.clear();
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

  gLog.clear();
  drevMain_StopGame();
  EXPECT_EQ(Joined(), "deactivate freeBuffers makeCurrent.null");
  EXPECT_EQ(GameState, kGameNone);
  EXPECT_EQ(drevMain_SetPaused(1), 0);  // nothing in state 0
  gLog.clear();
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

TEST_F(Frame, SetsAndCameraSetups) {
  drevMain_SetCurrentSet("mo.set");
  EXPECT_EQ(Joined(), "makeCurrent hotspots pathfinder sectors camera.0");
  gLog.clear();
  drevMain_SetCurrentSet("mo.set");  // already current: hotspots are not reloaded
  EXPECT_EQ(Joined(), "");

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
    gRoom.currentSetup = c.from;
    gLog.clear();
    c.action();
    EXPECT_EQ(gRoom.currentSetup, c.to);
    EXPECT_EQ(Joined(), c.calls);
  }
  gRoom.numSetups = 0;
  gLog.clear();
  drevMain_SelectSetup(1);
  EXPECT_EQ(Joined(), "");

  gLog.clear();
  drevMain_SetCurrentSet(nullptr);
  EXPECT_EQ(Joined(), "makeCurrent.null");
  gRoom.apColormaps = nullptr;  // a set without colormaps is not made current
  gLog.clear();
  drevMain_SetCurrentSet("mo.set");
  EXPECT_EQ(Joined(), "");
}

}  // namespace
