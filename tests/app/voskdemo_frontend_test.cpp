// The front end's palette, logging switch and printers, and the loading of
// the chore tool, with stand-ins of the tool libraries beside the program.
// The display, start-up, shutdown and the tool's commands are tested on the
// real display layer in voskdemo_display_gl.cpp.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FrontEndTestSupport.h"
#include "app/voskdemo.h"
#include "engine/Res.h"
#include "platform/kv_Log.h"
#include "std/stdDevice3D.h"

namespace {

using FrontEnd = FrontEndTest;

// ---- Palette ---------------------------------------------------------------------

TEST_F(FrontEnd, PaletteGoesToTheDeviceOnlyWhileOneIsInUse) {
  uint8_t palette[768] = {};
  palette[3] = 200;
  EXPECT_EQ(voskdemo_ApplyPalette(palette, 90), 1);
  EXPECT_EQ(stdDevice3D_GetPalette()[3], 0);
  stdDevice3DRecord device{};
  stdDevice3D_SetCurrentDevice(&device);
  EXPECT_EQ(voskdemo_ApplyPalette(palette, 90), 1);
  EXPECT_EQ(stdDevice3D_GetPalette()[3], 200);
}

// ---- Logging -----------------------------------------------------------------------

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Logging : public FrontEnd {
 protected:
  void SetUp() override {
    FrontEnd::SetUp();
    std::remove("debug.log");
    rmdir("debug.log");
    std::remove("resource.log");
    StartToolLog();
  }
  void TearDown() override {
    voskdemo_SetLogging(0);
    if (state_->tallowinLibrary) dlclose(state_->tallowinLibrary);
    state_->tallowinLibrary = nullptr;
    Res_OpenLog(nullptr);
    std::remove("debug.log");
    rmdir("debug.log");
    std::remove("resource.log");
    FrontEnd::TearDown();
  }
  static bool Exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
  }
  // Logging switched on with -l and the developer flag: debug.log is open.
  void OpenDebugLog() {
    state_->logToFile = 1;
    state_->developer = 1;
    voskdemo_SetLogging(1);
    ASSERT_NE(state_->debugLog, nullptr);
  }
};

TEST_F(Logging, DebugLogOnlyWithTheDeveloperFlag) {
  state_->logToFile = 1;
  voskdemo_SetLogging(1);
  EXPECT_FALSE(Exists("debug.log"));
  EXPECT_EQ(std_Services.printMessage, voskdemo_PrintMessage);
  EXPECT_EQ(std_Services.printStatus, voskdemo_PrintStatus);
  EXPECT_EQ(std_Services.printWarning, voskdemo_PrintWarning);
  EXPECT_EQ(std_Services.printError, voskdemo_PrintError);
  EXPECT_EQ(std_Services.printDebug, voskdemo_PrintDebug);
}

TEST_F(Logging, PrintersWriteTextAsTextToStandardErrorAndDebugLog) {
  OpenDebugLog();
  testing::internal::CaptureStderr();
  EXPECT_EQ(std_Services.printMessage("one %d\n", 1), 6);
  EXPECT_EQ(std_Services.printError("%s", "two %s %n\n"), 10);  // not a format again
  const std::string long2000(2000, 'x');
  EXPECT_EQ(voskdemo_PrintDebug("%s", long2000.c_str()), 1023);
  EXPECT_EQ(voskdemo_LogFilePrintf("%d%%\n", 5), 3);  // debug.log only
  const std::string printed = testing::internal::GetCapturedStderr();
  voskdemo_SetLogging(0);  // closes debug.log; the printers stay
  EXPECT_EQ(state_->debugLog, nullptr);
  EXPECT_EQ(std_Services.printMessage, voskdemo_PrintMessage);
  // A text cut at the buffer's end keeps its newline.
  const std::string expected = "one 1\ntwo %s %n\n" + long2000.substr(0, 1022) + "\n";
  EXPECT_EQ(printed, expected);
  EXPECT_EQ(ReadFile("debug.log"), expected + "5%\n");
  EXPECT_EQ(voskdemo_LogFilePrintf("closed\n"), 0);
}

// A script's text (PrintMessage passes it to the status printer as "%s")
// reaches standard error as the log writes its lines: control characters
// escaped, one line per message, a final newline kept or added.
TEST_F(Logging, ScriptTextReachesStandardErrorEscapedOneLineAMessage) {
  voskdemo_SetLogging(1);
  const struct {
    std::string text, printed;
  } kCases[] = {
      {"plain\n", "plain\n"},
      {"\x1b]0;owned\x07\x1b[2Jred\rover\n", "\\x1b]0;owned\\x07\\x1b[2Jred\\rover\n"},
      {"two\nlines\n", "two\\nlines\n"},
      {"tab\there, no newline", "tab\\there, no newline\n"},
      {"", ""},
      {std::string(1500, 'y') + "\n", std::string(1022, 'y') + "\n"},
  };
  for (const auto& c : kCases) {
    testing::internal::CaptureStderr();
    std_Services.printStatus("%s", c.text.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << c.text;
  }
}

// debug.log keeps the program log's bounds: past ten in a row a repeat is
// counted, and its count written when the log closes; a run writes at most
// 16 MB there, with a last line that says so.
TEST_F(Logging, DebugLogCountsRepeatsUpToItsClose) {
  OpenDebugLog();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 15; ++i) voskdemo_PrintStatus("%s\n", "again");
  testing::internal::GetCapturedStderr();
  voskdemo_SetLogging(0);
  std::string tenLines;
  for (int i = 0; i < 10; ++i) tenLines += "again\n";
  EXPECT_EQ(ReadFile("debug.log"), tenLines + "(the line above came 5 more times)\n");
}

// A crash or an end on the spot finds debug.log written up to its last
// message, each on disk as it comes, and the crash path writes the count of
// a repeat still waiting, as the program log's.
TEST_F(Logging, ACrashFindsDebugLogWrittenWithItsCount) {
  OpenDebugLog();
  testing::internal::CaptureStderr();
  voskdemo_PrintMessage("before\n");
  for (int i = 0; i < 15; ++i) voskdemo_PrintStatus("%s\n", "again");
  testing::internal::GetCapturedStderr();
  kv_Log_BeforeCrashReport();
  std::string tenLines;
  for (int i = 0; i < 10; ++i) tenLines += "again\n";
  EXPECT_EQ(ReadFile("debug.log"), "before\n" + tenLines + "(the line above came 5 more times)\n");
  // The count is not written again when the log closes.
  voskdemo_SetLogging(0);
  EXPECT_EQ(ReadFile("debug.log"), "before\n" + tenLines + "(the line above came 5 more times)\n");
}

TEST_F(Logging, DebugLogStopsAt16MegabytesARun) {
  OpenDebugLog();
  const std::string filler(990, 'z');
  testing::internal::CaptureStderr();
  for (int i = 0; i < 17500; ++i) voskdemo_PrintDebug("%05d %s\n", i, filler.c_str());
  testing::internal::GetCapturedStderr();
  voskdemo_SetLogging(0);
  const std::string log = ReadFile("debug.log");
  EXPECT_LE(log.size(), size_t{16} << 20);
  EXPECT_GT(log.size(), size_t{15} << 20);
  const std::string last = "debug.log full: 16 MB written this run; later lines are not written\n";
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last);
}

TEST_F(Logging, AnUnopenableDebugLogKeepsThePrintersAndTheResourceLog) {
  ASSERT_EQ(mkdir("debug.log", 0755), 0);
  state_->logToFile = 1;
  state_->developer = 1;
  state_->logResources = 1;
  voskdemo_SetLogging(1);
  EXPECT_EQ(state_->debugLog, nullptr);
  EXPECT_EQ(state_->loggingSetUp, 1);
  EXPECT_EQ(std_Services.printWarning, voskdemo_PrintWarning);
  EXPECT_TRUE(Exists("resource.log"));
}

TEST_F(Logging, WindowedPrintersGoToTallowinWhenItIsThere) {
  StandIn tallowin("libtallowin.so");
  state_->windowed = 1;
  voskdemo_SetLogging(1);
  EXPECT_EQ(state_->tallowinActive, 1);
  EXPECT_EQ(ToolLog(), (std::vector<std::string>{"loaded", "show Vosk Debug 1"}));
  testing::internal::CaptureStderr();
  voskdemo_PrintStatus("to the %s\n", "window");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ToolLog().back(), "print to the window");
}

TEST_F(Logging, NotWindowedNoTallowin) {
  StandIn tallowin("libtallowin.so");
  voskdemo_SetLogging(1);
  EXPECT_EQ(state_->tallowinActive, 0);
  EXPECT_EQ(state_->tallowinLibrary, nullptr);
  EXPECT_TRUE(ToolLog().empty());
  EXPECT_FALSE(Exists("resource.log"));
}

// ---- Chore tool --------------------------------------------------------------------

class ChoreTool : public FrontEnd {
 protected:
  void SetUp() override {
    FrontEnd::SetUp();
    StartToolLog();
    vantrel_ = std::make_unique<StandIn>("libvantrel.so");
  }
  void TearDown() override {
    if (state_->choreTool.library) dlclose(state_->choreTool.library);
    state_->choreTool = voskdemo_ChoreTool{};
    vantrel_.reset();
    FrontEnd::TearDown();
  }
  // A command picked in the tool's window, through the callback the front
  // end registered with the library.
  void Send(void* context, int command) {
    void* library = dlopen(vantrel_->path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto send = reinterpret_cast<int (*)(void*, int)>(dlsym(library, "VantrelStandIn_Send"));
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send(context, command), 1);
    dlclose(library);
  }
  std::unique_ptr<StandIn> vantrel_;
};

TEST_F(ChoreTool, AMissingLibraryAnswersZero) {
  vantrel_.reset();
  EXPECT_EQ(voskdemo_ToggleChoreTool(1), 0);
  EXPECT_EQ(state_->choreTool.loaded, 0);
  EXPECT_EQ(state_->choreTool.library, nullptr);
}

TEST_F(ChoreTool, AFailingInitialiseOrStartupUnloadsIt) {
  setenv("VQ_TOOL_LIBRARY_INITIALIZE", "1", 1);
  EXPECT_EQ(voskdemo_ToggleChoreTool(1), 0);
  EXPECT_EQ(ToolLog(), (std::vector<std::string>{"loaded", "initialize", "unloaded"}));
  setenv("VQ_TOOL_LIBRARY_INITIALIZE", "0", 1);
  setenv("VQ_TOOL_LIBRARY_STARTUP", "1", 1);
  std::remove(kToolLog);
  EXPECT_EQ(voskdemo_ToggleChoreTool(1), 0);
  EXPECT_EQ(ToolLog(), (std::vector<std::string>{"loaded", "initialize", "startup", "unloaded"}));
  EXPECT_EQ(state_->choreTool.loaded, 0);
  EXPECT_EQ(state_->choreTool.library, nullptr);
}

TEST_F(ChoreTool, LoadShowHideAndUnload) {
  EXPECT_EQ(voskdemo_ToggleChoreTool(1), 1);
  EXPECT_EQ(state_->choreTool.registration, 1);
  EXPECT_EQ(voskdemo_ToggleChoreTool(1), 1);  // shown again, not loaded again
  EXPECT_EQ(ToolLogCount("loaded"), 1);
  Send(nullptr, 40);  // the registered callback is the front end's
  EXPECT_EQ(state_->pendingForcedStep, 33);

  setenv("VQ_TOOL_LIBRARY_HIDE", "0", 1);  // the tool refuses to hide: everything stays
  EXPECT_EQ(voskdemo_ToggleChoreTool(0), 0);
  EXPECT_EQ(state_->choreTool.loaded, 1);
  setenv("VQ_TOOL_LIBRARY_HIDE", "1", 1);
  EXPECT_EQ(voskdemo_ToggleChoreTool(0), 1);
  EXPECT_EQ(state_->choreTool.loaded, 0);
  EXPECT_EQ(ToolLog(),
            (std::vector<std::string>{"loaded", "initialize", "startup", "register", "show", "show",
                                      "hide", "hide", "shutdown", "uninitialize", "unloaded"}));
}

}  // namespace
