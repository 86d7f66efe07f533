// The front end on the real display layer (Xvfb + Mesa), with test devices
// listed in the display layer and the engine running the script module and a
// recording module: the display choice and opening, start-up failing at each
// step, the shutdown order and the chore tool's commands (on the scripts, the
// actors and a costume of the chore library). A render back end of the test's own
// records what reaches the render hooks: the fills, the ends of frames and
// the freed buffers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FrontEndTestSupport.h"
#include "actors/drevActor.h"
#include "actors/drevCostume.h"
#include "app/voskdemo.h"
#include "engine/SpewLib.h"
#include "engine/drevMain.h"
#include "engine/drevResource.h"
#include "game/drevGameLoop.h"
#include "lua31/lua31.h"
#include "platform/kv_Platform.h"
#include "platform/kv_RenderHooks.h"
#include "presentation/drevControl.h"
#include "presentation/drevRender.h"
#include "quadrix/qxCore.h"
#include "script/drevLua.h"
#include "std/std.h"
#include "std/stdDevice3D.h"
#include "std/stdDisplay.h"
#include "std/stdFileUtil.h"
#include "vembra/drevTolve.h"

namespace {

constexpr ColorFormat k565 = {1, 16, 5, 6, 5, 11, 5, 0, 3, 2, 3, 0, 0, 0};

// Every call the test sees, in order: the recording engine's steps and what
// reaches the render hooks. The game's stop is seen as the controls'
// deactivation ("stopGame", after whether the debug output is loaded): each
// note first notes it when it happened since the last.
std::vector<std::string>* g_log = nullptr;
int g_controlsActive = 0;  // the control module's activation at the last note
void Note(const std::string& what) {
  if (!g_log) return;
  const int active = drevControl_IsActive();
  if (g_controlsActive && !active) {
    g_log->push_back(SpewLib_IsLoaded() ? "debug output loaded" : "debug output unloaded");
    g_log->push_back("stopGame");
  }
  g_controlsActive = active;
  g_log->push_back(what);
}

// The recording render back end, registered once for the whole program.
const void* g_zPixels = nullptr;  // the z-buffer's pixels, to name them when freed
RenderHookTable g_recorder = [] {
  RenderHookTable table{};
  table.FramePhase = [](int phase) {
    if (phase == 3) Note("frame end");
  };
  table.FillBuffer = [](DisplayBuffer* buffer, uint32_t value, const stdRect* rect) {
    if (buffer == &stdDisplay_frontBuffer && value == 0 && !rect) {
      Note("fill front");
    } else if (buffer == &stdDisplay_backBuffer) {
      Note("fill back");
    } else {
      Note("fill other");
    }
    return 1;
  };
  table.SurfaceFreed = [](void* pixels) {
    if (drevRender_pCleanBuffer && pixels == drevRender_pCleanBuffer->pixels) {
      // The display goes after the 3D library.
      Note(qxCore_bStarted || qxCore_bOpen ? "free clean buffer, qx up" : "free clean buffer");
    } else if (pixels && pixels == g_zPixels) {
      Note(qxCore_bStarted || qxCore_bOpen ? "free z-buffer, qx up" : "free z-buffer");
    }
    return 0;
  };
  return table;
}();

class Window : public testing::Environment {
 public:
  void SetUp() override {
    std_DefaultServices(&std_Services);
    std_Startup(&std_Services);
    ASSERT_EQ(kv_Platform_InitWindow(), 1);
    ASSERT_NE(kv_RenderHooks_Register(&g_recorder), nullptr);
  }
  void TearDown() override { kv_Platform_Shutdown(); }
};
// gtest owns the environment.
const testing::Environment* const g_window = testing::AddGlobalTestEnvironment(new Window);

// Whether the 3D library is started and open.
std::string QxState() {
  return qxCore_bStarted || qxCore_bOpen ? "qx up" : "qx down";
}

// ---- The recording engine ----------------------------------------------------------

// The engine comes up for real with a module table of the test's own: the
// script module and one module that records its steps and fails the one
// asked for. The scripts' boot steps are recorded the same way by the boot
// script (kSystemScript) through the recorder's functions.
struct Engine {
  std::string failing;  // the step that fails
  bool Record(const std::string& what) {
    Note(what);
    return what == failing;
  }
};
Engine* g_engine = nullptr;
bool Fails(const std::string& what) {
  return g_engine && g_engine->Record(what);
}

// How many of the front end's callbacks the engine, the render module and the
// scripts hold, as "callbacks N": the quit handler and the present hook are
// tried (a present is a flip: an end of frame).
std::string CallbacksInPlace() {
  voskdemo_State* state = voskdemo_GetState();
  const int quitRequested = state->quitRequested;
  drevMain_Quit(0);
  const bool quits = state->quitRequested == 1;
  state->quitRequested = quitRequested;
  const size_t before = g_log->size();
  drevRender_Present();
  const bool presents = g_log->size() == before + 1 && g_log->back() == "frame end";
  const int count = int{quits} + int{presents} +
                    int{drevRender_GetPaletteHook() == voskdemo_ApplyPalette} +
                    int{drevLua_GetDebugKeysHook() == voskdemo_SetLogging};
  return "callbacks " + std::to_string(count);
}

// Whether the data folders were scanned: the working folder is then a search
// root of the resolver (the fixture clears them).
std::string ScanState() {
  char cwd[4096];
  const bool found = getcwd(cwd, sizeof cwd) != nullptr;
  const std::vector<std::string> roots = stdFileUtil_GetSearchRootsForTest();
  const bool scanned =
      found && std::find(roots.begin(), roots.end(), std::string(cwd)) != roots.end();
  return scanned ? "scanned" : "not scanned";
}

// The boot script: its run and its BOOT fail as the recorder's functions ask.
constexpr const char* kSystemScript = "_system.lua";
constexpr const char* kSystemScriptText =
    "if START_SCRIPTS() then error(\"scripts refused\") end\n"
    "function BOOT(resume, parameter) if START_GAME() then error(\"boot refused\") end end\n";
void StartScripts() {
  Note(CallbacksInPlace());
  Note(ScanState());
  if (Fails("startScripts")) lua_pushnumber(1);
}
void StartGame() {
  if (Fails("startGame")) lua_pushnumber(1);
}

int RecordingModule(HostServices*, ModuleDescriptor* d) {
  d->startup = [] {
    static const lua_Reg kRecorder[] = {{"START_SCRIPTS", StartScripts}, {"START_GAME", StartGame}};
    lua_openlib(kRecorder, 2);
    Note(CallbacksInPlace());
    Note(ScanState());
    return Fails("engineStartup") ? 1 : 0;
  };
  d->shutdown = [] { Fails("engineShutdown"); };
  d->uninitialize = [] {
    Note(QxState());
    Fails("engineUninitialize");
  };
  return Fails("engineInitialize") ? 1 : 0;
}
const ModuleTableEntry kGroupA[kModuleGroupSize] = {
    {drevLua_Initialize, "drevLua_Initialize"},
    {RecordingModule, "recorder"},
    {nullptr, "empty"},
    {nullptr, "empty"},
    {nullptr, "empty"},
    {nullptr, "empty"},
    {nullptr, "empty"},
    {nullptr, "empty"},
    {nullptr, "empty"},
};
const ModuleTableEntry kGroupB[kModuleGroupSize] = {
    {nullptr, "empty"}, {nullptr, "empty"}, {nullptr, "empty"},
    {nullptr, "empty"}, {nullptr, "empty"}, {nullptr, "empty"},
    {nullptr, "empty"}, {nullptr, "empty"}, {nullptr, "empty"},
};

void InstallEngine() {
  drevMain_SetModuleTables(kGroupA, kGroupB);
  std::ofstream(kSystemScript) << kSystemScriptText;
}

// What the tool's commands ask of the scripts: their costume-override
// handler notes the actor and the flag it hears.
constexpr const char* kToolScript = "chore_tool_handler.lua";
void LookAtToolActor();
void RecordOverride() {
  LookAtToolActor();  // a costume change before the handler hears is noted first
  const lua_Object actor = lua_lua2C(1);
  const lua_Object flag = lua_lua2C(2);
  Note("override " + std::to_string(reinterpret_cast<intptr_t>(lua_getuserdata(actor))) +
       (lua_isnil(flag) ? " 0" : " 1"));
}
// And of the actors: the tool's actor (3) takes the tool's costume on top of
// its costume stack ("push 3 costume") or gives it back ("pop 3"), seen in
// the stack's depth when the test looks.
constexpr const char* kToolCostume = "chore_tool.cos";
constexpr const char* kToolCostumeText =
    "costume v0.1\n\nsection tags\n\tnumtags 1\n\t0\t'luav'\tint\t\tLua Variable\n"
    "\nsection components\n\tnumcomponents 1\n\t0\t0\t\t0\t\t-1\t\t\ttool_mark\n"
    "\nsection chores\n\tnumchores 0\n\nsection keys\n";
int g_toolDepth = 0;  // the tool's actor's costume stack depth at the last look
int CostumeDepth(const Actor* actor) {
  int depth = 0;
  for (const CostumeNode* node = actor ? actor->costumeTop : nullptr; node; node = node->next)
    ++depth;
  return depth;
}
void LookAtToolActor() {
  const int depth = CostumeDepth(drevActor_FromIndex(3));
  if (depth > g_toolDepth) Note("push 3 costume");
  if (depth < g_toolDepth) Note("pop 3");
  g_toolDepth = depth;
}

// The program starts without the front end's callbacks.
void ClearCallbacks() {
  drevMain_SetQuitHandler(nullptr);
  drevMain_SetLogToggleHandler(nullptr);
  drevRender_SetPaletteHook(nullptr);
  drevRender_SetPresentHook(nullptr);
  drevLua_SetDebugKeysHook(nullptr);
}

VideoMode Mode(int width, int height, const ColorFormat& format) {
  VideoMode mode{0, 1.0f, {width, height, 0, 0, 0, format}};
  stdDisplay_ComputeFormatSizes(&mode.format);
  return mode;
}

// 1 while a display mode is set: its front and back buffers have surfaces.
int ModeSet() {
  return stdDisplay_frontBuffer.surface && stdDisplay_backBuffer.surface ? 1 : 0;
}

// The identity of a device record: its last 16 bytes.
void RememberDevice(const DisplayDevice& device) {
  std::memcpy(voskdemo_GetState()->rememberedDevice,
              reinterpret_cast<const uint8_t*>(&device + 1) - 16, 16);
}

class FrontEnd : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    kvPlatformState* platform = kv_Platform_GetState();
    for (auto& entry : platform->handlers) entry = {};
    platform->handlerCount = 0;
    platform->windowShown = 0;  // a tick runs no display step
    g_log = &log_;
    g_engine = &engine_;
    ClearCallbacks();
    stdFileUtil_ClearSearchRoots();
    std::snprintf(device_.name, sizeof device_.name, "Test Display Device");
    device_.reserved2 = 1;
    device_.reserved3 = device_.reserved4 = 2000000;
    modes_ = {Mode(640, 480, k565)};
    List();
    InstallEngine();
    g_controlsActive = drevControl_IsActive();
  }
  void TearDown() override {
    voskdemo_CloseDisplay();
    voskdemo_FreeDisplayInfo();
    // The game and the engine go down as shutdown takes them, while the
    // test's rows and module table are still in place.
    drevMain_StopGame();
    drevMain_Shutdown();
    drevMain_Uninitialize();
    drevMain_SetModuleTables(nullptr, nullptr);
    drevResource_DetachPacks();
    stdFileUtil_ClearSearchRoots();
    stdDisplay_ListDevicesForTest(nullptr, 0);
    drevMain_ResetCalls();
    drevMain_ResetLoopState();
    drevTolve_Pause(0);
    ClearCallbacks();
    qxCore_Close();
    qxCore_Shutdown();
    g_log = nullptr;
    g_engine = nullptr;
    g_zPixels = nullptr;
    std::remove(kSystemScript);
    FrontEndTest::TearDown();
  }
  // A case of a table starts from nothing again.
  void Restart() {
    TearDown();
    log_.clear();
    engine_ = Engine{};
    device_ = DisplayDevice{};
    devices3D_.clear();
    SetUp();
  }
  // The display layer lists the test's device, its modes and 3D devices.
  void List() {
    entry_ = stdDisplayDeviceEntry{device_, static_cast<int>(modes_.size()), modes_.data(),
                                   static_cast<int>(devices3D_.size()), devices3D_.data()};
    stdDisplay_ListDevicesForTest(&entry_, 1);
  }
  void With3DDevices() {
    device_.has3DDevice = 1;
    // The first shares no capability with the wanted device; the second does.
    devices3D_ = {{4, 1, 1, 0, 0, 0, 4, 4000000}, {9, 1, 1, 1, 0, 0, 2, 8000000}};
    List();
  }
  int Count(const std::string& what) const {
    return static_cast<int>(std::count(log_.begin(), log_.end(), what));
  }
  // The calls in the log that are among these, in order.
  std::vector<std::string> Only(const std::vector<std::string>& wanted) const {
    std::vector<std::string> seen;
    for (const std::string& call : log_) {
      if (std::find(wanted.begin(), wanted.end(), call) != wanted.end()) seen.push_back(call);
    }
    return seen;
  }
  std::vector<std::string> log_;
  Engine engine_;
  DisplayDevice device_{};
  std::vector<VideoMode> modes_;
  std::vector<stdDevice3DRecord> devices3D_;
  stdDisplayDeviceEntry entry_{};
};

// ---- Display choice and opening ----------------------------------------------------

struct DisplayCase {
  const char* name;
  bool has3D;
  bool hardware;
  int rememberDevice;     // 1: the remembered identity is the device's; 2 another's; 0 none
  int remembered3D;       // remembered 3D identity
  const char* debugText;  // what went to the debugger output
  int device3D;           // the 3D device in use (-1 none)
  int windowed;
};

TEST_F(FrontEnd, DisplayIsChosenAndOpenedWithItsZBuffer) {
  const DisplayCase cases[] = {
      {"default display", false, false, 1, 0, "", -1, 1},
      // Nothing remembered, as at every start: the display is chosen without a word.
      {"nothing remembered", false, false, 0, 0, "", -1, 1},
      {"no matching device", false, false, 2, 0,
       "voskdemo_DefaultDisplay: Could not find matching device.\n", -1, 1},
      {"3D device, hardware asked", true, true, 0, 0, "", 1, 0},
      {"3D device, not asked", true, false, 0, 0, "", -1, 0},
      {"remembered 3D device", true, false, 1, 9, "", 1, 0},
      {"remembered 3D device gone", true, true, 1, 5,
       "voskdemo_DefaultDisplay: 3D device no longer present.\n", 1, 0},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    if (c.has3D) With3DDevices();
    if (c.rememberDevice == 1) RememberDevice(device_);
    if (c.rememberDevice == 2) std::memset(state_->rememberedDevice, 0x5A, 16);
    state_->remembered3DDevice = c.remembered3D;
    state_->hardware = c.hardware ? 1 : 0;

    ASSERT_EQ(voskdemo_BuildDisplayInfo(), 1);
    ASSERT_EQ(state_->numDisplayInfo, 1);
    EXPECT_EQ(state_->displayInfo[0].numModes, 1);
    EXPECT_EQ(state_->displayInfo[0].num3DDevices, c.has3D ? 2 : 0);
    EXPECT_EQ(stdDisplay_GetOpenDevice(), nullptr);  // the table is built with the device closed

    log_.clear();
    testing::internal::CaptureStderr();
    ASSERT_EQ(voskdemo_OpenDisplay(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.debugText);
    // The 640x480 5-6-5 mode is set on the device.
    ASSERT_EQ(stdDisplay_GetOpenDevice(), stdDisplay_GetDevice(0));
    EXPECT_EQ(ModeSet(), 1);
    EXPECT_EQ(stdDisplay_backBuffer.format.width, 640);
    // Once the mode is set (its own cleared frame), the front buffer is
    // cleared, shown and cleared again; a device with 3D devices sets its
    // mode twice.
    const std::vector<std::string> frame = {"fill back", "frame end", "fill front", "frame end",
                                            "fill front"};
    std::vector<std::string> expected;
    if (c.has3D) expected = {"fill back", "frame end"};
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(Only({"fill back", "fill front", "frame end"}), expected);
    // The z-buffer: 16 bits at the display's size, attached with the back buffer.
    ASSERT_NE(state_->zBuffer, nullptr);
    EXPECT_STREQ(state_->zBuffer->name, "voskdemo_pZBuffer");
    EXPECT_EQ(state_->zBuffer->format.format.bitsPerPixel, 16);
    EXPECT_EQ(state_->zBuffer->format.width, 640);
    EXPECT_EQ(drevRender_pZRaster, state_->zBuffer);
    EXPECT_EQ(drevRender_pDisplayRaster, &stdDisplay_backBuffer);
    EXPECT_EQ(drevMain_GetDisplayColorFormat()->greenBits, 6);
    EXPECT_EQ(state_->windowed, c.windowed);
    if (c.device3D < 0) {
      EXPECT_EQ(stdDevice3D_GetCurrentDevice(), nullptr);
    } else {
      ASSERT_NE(stdDevice3D_GetCurrentDevice(), nullptr);
      EXPECT_EQ(stdDevice3D_GetCurrentDevice()->identity, devices3D_[c.device3D].identity);
    }
  }
}

// The window device of the display layer itself, as the program opens it.
TEST_F(FrontEnd, TheWindowDeviceOpensWithoutA3DDevice) {
  stdDisplay_ListDevicesForTest(nullptr, 0);
  ASSERT_EQ(stdDisplay_Startup(), 1);
  ASSERT_EQ(voskdemo_BuildDisplayInfo(), 1);
  EXPECT_EQ(state_->displayInfo[0].num3DDevices, 0);
  testing::internal::CaptureStderr();
  ASSERT_EQ(voskdemo_OpenDisplay(), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ModeSet(), 1);
  EXPECT_EQ(state_->zBuffer->format.width, 640);
  EXPECT_EQ(stdDevice3D_GetCurrentDevice(), nullptr);
  EXPECT_EQ(state_->windowed, 1);
}

TEST_F(FrontEnd, ClosingDetachesAndFreesAndASecondModeClosesTheFirst) {
  ASSERT_EQ(voskdemo_BuildDisplayInfo(), 1);
  ASSERT_EQ(voskdemo_SetDisplayMode(0, 0), 1);
  g_zPixels = state_->zBuffer->pixels;
  log_.clear();
  ASSERT_EQ(voskdemo_SetDisplayMode(0, 0), 1);
  // The render module lets go of its buffers before the z-buffer goes.
  EXPECT_EQ(Only({"free clean buffer", "free z-buffer"}),
            (std::vector<std::string>{"free clean buffer", "free z-buffer"}));
  EXPECT_EQ(drevRender_pZRaster, state_->zBuffer);
  EXPECT_EQ(ModeSet(), 1);

  g_zPixels = state_->zBuffer->pixels;
  log_.clear();
  voskdemo_CloseDisplay();
  EXPECT_EQ(Only({"free clean buffer", "free z-buffer"}),
            (std::vector<std::string>{"free clean buffer", "free z-buffer"}));
  EXPECT_EQ(drevRender_pCleanBuffer, nullptr);
  EXPECT_EQ(state_->zBuffer, nullptr);
  EXPECT_EQ(state_->displayOpen, 0);
  EXPECT_EQ(ModeSet(), 0);
  EXPECT_EQ(stdDisplay_GetOpenDevice(), nullptr);
  log_.clear();
  voskdemo_CloseDisplay();  // nothing open: nothing happens
  EXPECT_TRUE(log_.empty());
}

TEST_F(FrontEnd, DisplayFailures) {
  // A device without modes.
  modes_.clear();
  List();
  RememberDevice(device_);
  ASSERT_EQ(voskdemo_BuildDisplayInfo(), 1);
  EXPECT_EQ(voskdemo_OpenDisplay(), 0);
  EXPECT_EQ(state_->displayOpen, 0);
  EXPECT_EQ(stdDisplay_GetOpenDevice(), nullptr);

  // The mode cannot be set (the device lists no modes any more when it is
  // opened): the device is closed again.
  modes_ = {Mode(640, 480, k565)};
  List();
  ASSERT_EQ(voskdemo_BuildDisplayInfo(), 1);
  stdDisplayDeviceEntry emptied = entry_;
  emptied.numModes = 0;
  emptied.modes = nullptr;
  stdDisplay_ListDevicesForTest(&emptied, 1);
  EXPECT_EQ(voskdemo_OpenDisplay(), 0);
  EXPECT_EQ(stdDisplay_GetOpenDevice(), nullptr);
  EXPECT_EQ(ModeSet(), 0);

  // A device that lists another number of modes when opened again fails
  // without stopping the program.
  With3DDevices();
  ASSERT_EQ(voskdemo_BuildDisplayInfo(), 1);
  modes_.push_back(Mode(800, 600, k565));
  List();
  EXPECT_EQ(voskdemo_SetDisplayMode(0, 0), 0);
  EXPECT_EQ(stdDisplay_GetOpenDevice(), nullptr);
  EXPECT_EQ(state_->zBuffer, nullptr);

  // No device at all.
  stdDisplay_ListDevicesForTest(&entry_, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(voskdemo_BuildDisplayInfo(), 0);
  testing::internal::GetCapturedStderr();
}

// ---- Start-up and shutdown ---------------------------------------------------------

// The recorded steps of a start-up that succeeds, in order: "fill front" is
// the opened display's first cleared frame; the front end's callbacks and
// the scan of the data folders are looked at when the engine starts and when
// the boot script runs. The 3D library and the display layer start before
// them all (they never fail): the 3D library is up once start-up has passed
// them.
const std::vector<std::string> kSteps = {"fill front",  "engineInitialize", "callbacks 0",
                                         "not scanned", "engineStartup",    "callbacks 4",
                                         "scanned",     "startScripts",     "startGame"};

TEST_F(FrontEnd, StartUpStopsAtTheFirstFailingStep) {
  auto steps = [&] {
    std::vector<std::string> seen;
    for (const std::string& call : log_) {
      if (call.starts_with("callbacks ") ||
          std::find(kSteps.begin(), kSteps.end(), call) != kSteps.end()) {
        seen.push_back(call);
      }
    }
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    return seen;
  };
  const struct {
    const char* failing;   // a recorded step that fails, or
    const char* display;   // how the display fails: "no device", "no mode"
    const char* lastStep;  // the last step taken, null: none recorded
    const char* qx;        // the 3D library afterwards (a late failure shuts it down)
  } cases[] = {{"", "no device", nullptr, "qx up"},
               {"", "no mode", nullptr, "qx up"},
               {"engineInitialize", nullptr, "engineInitialize", "qx up"},
               {"engineStartup", nullptr, "engineStartup", "qx up"},
               {"startScripts", nullptr, "startScripts", "qx down"},
               {"startGame", nullptr, "startGame", "qx down"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display ? c.display : c.failing);
    Restart();
    RememberDevice(device_);
    engine_.failing = c.failing;
    stdDisplayDeviceEntry noMode = entry_;
    noMode.numModes = 0;
    if (c.display && std::string(c.display) == "no device")
      stdDisplay_ListDevicesForTest(&entry_, 0);
    if (c.display && std::string(c.display) == "no mode") stdDisplay_ListDevicesForTest(&noMode, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(voskdemo_Init(""), 0);
    testing::internal::GetCapturedStderr();
    const size_t taken =
        c.lastStep ? static_cast<size_t>(std::find(kSteps.begin(), kSteps.end(), c.lastStep) -
                                         kSteps.begin()) +
                         1
                   : 0;
    // Nothing after the failing step.
    EXPECT_EQ(steps(), std::vector<std::string>(kSteps.begin(), kSteps.begin() + taken));
    EXPECT_EQ(QxState(), c.qx);
  }

  // -? fails before any of them.
  Restart();
  EXPECT_EQ(voskdemo_Init("-?"), 0);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(QxState(), "qx down");

  // All succeed: every step in order, with the flip as the present hook.
  Restart();
  RememberDevice(device_);
  EXPECT_EQ(voskdemo_Init(""), 1);
  EXPECT_EQ(steps(), kSteps);
  EXPECT_EQ(qxCore_bStarted, 1);
  EXPECT_EQ(qxCore_bOpen, 1);
  EXPECT_EQ(state_->loggingSetUp, 1);
}

// Once the engine's modules have started (they run the music, sound and
// cutscene threads), a start-up that fails later takes the engine down again:
// no engine thread is left running when the program ends. Before that point
// nothing of the engine is running and nothing is shut down.
TEST_F(FrontEnd, AFailedStartUpAfterTheEngineStartedShutsItDown) {
  const struct {
    const char* failing;
    bool engineDown;
  } cases[] = {{"engineStartup", false}, {"startScripts", true}, {"startGame", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    Restart();
    RememberDevice(device_);
    engine_.failing = c.failing;
    EXPECT_EQ(voskdemo_Init(""), 0);
    const auto failedAt = std::find(log_.begin(), log_.end(), c.failing);
    ASSERT_NE(failedAt, log_.end());
    const std::vector<std::string> after(failedAt + 1, log_.end());
    auto has = [&](const char* call) {
      return std::find(after.begin(), after.end(), call) != after.end();
    };
    EXPECT_EQ(has("engineShutdown"), c.engineDown);
    EXPECT_EQ(has("engineUninitialize"), c.engineDown);
    // The display with it.
    EXPECT_EQ(stdDisplay_GetOpenDevice() == nullptr, c.engineDown);
    EXPECT_EQ(state_->displayOpen, c.engineDown ? 0 : 1);
  }
}

TEST_F(FrontEnd, ShutdownTakesEverythingDownInOrder) {
  // The debug-output library, loaded as the Num Lock key loads it (the
  // loader looks for it once per program).
  StartToolLog();
  StandIn spew("libspew.so");
  SpewLib_Start();
  ASSERT_EQ(SpewLib_IsLoaded(), 1);
  RememberDevice(device_);
  ASSERT_EQ(voskdemo_Init(""), 1);
  g_zPixels = state_->zBuffer->pixels;
  ASSERT_EQ(drevControl_IsActive(), 1);  // the game runs
  g_controlsActive = 1;
  log_.clear();
  voskdemo_Shutdown();
  // The 3D library is still up when the engine's modules go, and down before
  // the display goes. The game's stop lets the render module's buffers go
  // first.
  const std::vector<std::string> order = {"debug output loaded",
                                          "debug output unloaded",
                                          "stopGame",
                                          "engineShutdown",
                                          "qx up",
                                          "qx down",
                                          "engineUninitialize",
                                          "free clean buffer",
                                          "free clean buffer, qx up",
                                          "free z-buffer",
                                          "free z-buffer, qx up"};
  const std::vector<std::string> expected = {
      "debug output unloaded", "stopGame", "free clean buffer, qx up",
      "engineShutdown",        "qx up",    "engineUninitialize",
      "free z-buffer"};
  EXPECT_EQ(Only(order), expected);
  EXPECT_EQ(qxCore_bStarted, 0);
  EXPECT_EQ(qxCore_bOpen, 0);
  EXPECT_EQ(ToolLog(), (std::vector<std::string>{"loaded", "startup", "shutdown", "unloaded"}));
  EXPECT_EQ(state_->zBuffer, nullptr);
  EXPECT_EQ(state_->displayInfo, nullptr);
  EXPECT_EQ(state_->displayOpen, 0);
  EXPECT_EQ(ModeSet(), 0);
  EXPECT_EQ(stdDisplay_GetOpenDevice(), nullptr);
}

// ---- The chore tool's commands -----------------------------------------------------

TEST_F(FrontEnd, ChoreToolCommandsDriveTheEngine) {
  // The scripts, with a costume-override handler, and the actors, four of
  // them, the fourth selected: the tool's actor.
  ModuleDescriptor lua{}, actors{}, resources{}, costumes{};
  ASSERT_EQ(drevLua_Initialize(&std_Services, &lua), 0);
  ASSERT_EQ(lua.startup(), 0);
  static const lua_Reg kOverride[] = {{"OVERRIDE", RecordOverride}};
  lua_openlib(kOverride, 1);
  std::ofstream(kToolScript)
      << "function system.costumeOverrideHandler(actor, flag) OVERRIDE(actor, flag) end\n";
  ASSERT_EQ(lua_dofile(kToolScript), 0);
  std::remove(kToolScript);
  ASSERT_EQ(drevResource_Initialize(&std_Services, &resources), 0);
  ASSERT_EQ(resources.startup(), 0);
  ASSERT_EQ(drevCostume_Initialize(&std_Services, &costumes), 0);
  ASSERT_EQ(costumes.startup(), 0);
  ASSERT_EQ(drevActor_Initialize(&std_Services, &actors), 0);
  ASSERT_EQ(actors.startup(), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(drevActor_New(0, 0), i);
  drevActor_SetSelected(3);
  g_toolDepth = 0;
  // The tool's costume, of one script variable, loaded as the chore library's costume.
  std::ofstream(kToolCostume) << kToolCostumeText;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(drevResource_ScanDirectory(cwd), 1);
  void* const toolCostume = drevResource_Get("COST", kToolCostume);
  ASSERT_NE(toolCostume, nullptr);
  With3DDevices();  // an opened display is not windowed
  RememberDevice(device_);
  ASSERT_EQ(voskdemo_BuildDisplayInfo(), 1);
  ASSERT_EQ(voskdemo_OpenDisplay(), 1);

  log_.clear();
  voskdemo_ChoreToolCommand(toolCostume, 0);  // the tool's costume on the tool's actor
  LookAtToolActor();
  EXPECT_EQ(log_, (std::vector<std::string>{"override 3 1", "push 3 costume"}));
  voskdemo_ChoreToolCommand(toolCostume, 1);  // one tick
  EXPECT_EQ(state_->frameCounter, 1);
  GameState = kGameRunning;
  voskdemo_ChoreToolCommand(toolCostume, 2);  // pause
  EXPECT_EQ(GameState, kGamePaused);
  EXPECT_EQ(drevTolve_IsPaused(), 1);
  voskdemo_ChoreToolCommand(toolCostume, 3);  // resume
  EXPECT_EQ(GameState, kGameRunning);
  EXPECT_EQ(drevTolve_IsPaused(), 0);
  log_.clear();
  voskdemo_ChoreToolCommand(toolCostume, 6);  // nothing
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(state_->frameCounter, 1);

  // 5 leaves windowed mode (re-opening the display), then gives the costume;
  // 4 restores the windowed flag (re-opening again) and ends the override.
  state_->windowed = 1;
  voskdemo_ChoreToolCommand(toolCostume, 5);
  LookAtToolActor();
  EXPECT_EQ(state_->windowedBeforeTool, 1);
  EXPECT_EQ(Count("fill front"), 2);  // the display opened again
  EXPECT_EQ(log_.back(), "push 3 costume");
  EXPECT_EQ(state_->windowed, 0);
  log_.clear();
  voskdemo_ChoreToolCommand(toolCostume, 4);
  LookAtToolActor();
  EXPECT_EQ(Count("fill front"), 2);
  EXPECT_EQ(Only({"override 3 0", "pop 3"}), (std::vector<std::string>{"override 3 0", "pop 3"}));
  EXPECT_EQ(log_.back(), "pop 3");
  log_.clear();
  state_->windowedBeforeTool = 0;
  voskdemo_ChoreToolCommand(toolCostume, 4);  // unchanged flag: no re-opening
  LookAtToolActor();
  EXPECT_EQ(log_, (std::vector<std::string>{"override 3 0", "pop 3"}));

  // An actor no longer in use is no tool's actor: nothing happens.
  drevActor_Free(drevActor_FromIndex(3));
  log_.clear();
  voskdemo_ChoreToolCommand(toolCostume, 0);
  voskdemo_ChoreToolCommand(toolCostume, 4);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(CostumeDepth(drevActor_FromIndex(3)), 0);

  actors.shutdown();
  actors.uninitialize();
  costumes.shutdown();
  costumes.uninitialize();
  resources.shutdown();
  resources.uninitialize();
  std::remove(kToolCostume);
  lua.shutdown();
  lua.uninitialize();
}

}  // namespace
