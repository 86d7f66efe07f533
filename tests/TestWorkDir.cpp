// Linked into every test program. CTest starts each program in a working
// folder of its own under the build folder (VQ_TEST_WORKDIR names it), where
// the files a test writes stay for inspection. A program started by hand
// anywhere else (the source tree, say) moves into a temporary folder of its
// own before any test runs, so it never writes into the folder it was
// started from (nor, through the GL driver's shader cache, into $HOME), and
// finds what CTest would give it (the fixtures, the staged game folders, the
// font, the dummy audio driver, the sanitizers' settings) from the build
// that made it unless the environment says otherwise. A GL program without
// an X display says so in one line. It also checks that no test leaves a
// thread running.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "TestTempDir.h"
#include "TestThreads.h"

// The sanitizers' settings as CTest gives them (tests/CMakeLists.txt), for
// the test program itself; the environment's own (ASAN_OPTIONS and the like)
// still take precedence.
#ifdef VQ_TEST_ASAN_OPTIONS
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return VQ_TEST_ASAN_OPTIONS;
}
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_options() {
  return "suppressions=" VQ_TEST_LSAN_SUPP ":print_suppressions=0";
}
extern "C" __attribute__((used, visibility("default"))) const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}
#endif
#ifdef VQ_TEST_TSAN_SUPP
extern "C" __attribute__((used, visibility("default"))) const char* __tsan_default_options() {
  return "suppressions=" VQ_TEST_TSAN_SUPP ":halt_on_error=1:second_deadlock_stack=1";
}
#endif

namespace {

// What CTest puts in every test's environment, for a program started by
// hand: set before any other static object of the program is made, since
// some read them then.
__attribute__((constructor(101))) void FillTheEnvironment() {
  const char* const kDefaults[][2] = {
      {"VQ_SOURCE_DIR", VQ_TEST_SOURCE_DIR}, {"VQ_FIXTURES", VQ_TEST_SOURCE_DIR "/tests/fixtures"},
      {"VQ_GAME_DIR", VQ_TEST_GAME_DIR},     {"VQ_FIRST_GAME_DIR", VQ_TEST_FIRST_GAME_DIR},
      {"VQ_TEST_FONT", VQ_TEST_FONT_FILE},   {"SDL_AUDIODRIVER", "dummy"},
      {"VQ_SAVE_CORPUS", VQ_TEST_SAVE_CORPUS},
  };
  for (const auto& [name, value] : kDefaults) setenv(name, value, 0);
  // The sanitizers' settings for the programs a test starts (the game's
  // program among them), which have no defaults of their own.
#ifdef VQ_TEST_ASAN_OPTIONS
  setenv("ASAN_OPTIONS", __asan_default_options(), 0);
  setenv("LSAN_OPTIONS", __lsan_default_options(), 0);
  setenv("UBSAN_OPTIONS", __ubsan_default_options(), 0);
#endif
#ifdef VQ_TEST_TSAN_SUPP
  setenv("TSAN_OPTIONS", __tsan_default_options(), 0);
#endif

  // A GL program (test_<folder>_gl) opens windows: without an X display SDL
  // takes a driver that GLEW cannot start, and its tests would fail or skip
  // one by one. It says so once and ends (listing its tests still works).
  const std::string_view program = program_invocation_short_name;
  const char* display = std::getenv("DISPLAY");
  if (!program.ends_with("_gl") || (display && *display)) return;
  std::ifstream arguments("/proc/self/cmdline");
  for (std::string argument; std::getline(arguments, argument, '\0');) {
    if (argument.starts_with("--gtest_list_tests") || argument == "--help" || argument == "-h")
      return;
  }
  std::fprintf(stderr,
               "[test] %s needs an X display: set DISPLAY (or start it under xvfb-run -a)\n",
               program_invocation_short_name);
  std::_Exit(1);
}

const bool gMoved = [] {
  if (std::getenv("VQ_TEST_WORKDIR")) return false;
  // A folder inside the program's temporary one: the files that tests keep
  // beside the working folder (vqtest::TempPath) lie outside it.
  const std::string folder = vqtest::TempDir() + "/work";
  if (mkdir(folder.c_str(), 0700) != 0 || chdir(folder.c_str()) != 0) {
    std::perror("chdir");
    std::abort();
  }
  std::fprintf(stderr, "[test] not started by CTest: working in %s\n", folder.c_str());
  // The GL driver's shader cache goes there too, not into the user's home.
  setenv("MESA_SHADER_CACHE_DIR", (folder + "/mesa_shader_cache").c_str(), 0);
  return true;
}();

// Mesa names its work-queue threads "<program>:<queue>" (the shader disk
// cache's "disk$0" among them) and its rasterizer threads "llvmpipe-<n>".
bool DriverThread(const std::string& name) {
  return name.find(':') != std::string::npos || name.rfind("llvmpipe", 0) == 0;
}

// Every test program ends with no thread of its own still running: a thread
// that the engine, SDL on its behalf, or a test started is joined before the
// program ends (one still running while static objects are destroyed at exit
// may use what they free, and stops the leak checker's tracer). The GL
// driver's threads are the driver's to end; threads that were there before the
// first test (a sanitizer's) are not looked at.
class NoThreadLeftBehind : public testing::Environment {
 public:
  void SetUp() override {
    // ThreadSanitizer starts a thread of its own with the first thread a
    // program creates: start one now, so that it is there before the count.
    std::thread([] {}).join();
    before_ = vqtest::LiveThreads();
  }
  void TearDown() override {
    // A thread just joined may still be leaving the kernel's task list.
    std::string left;
    for (int attempt = 0; attempt < 500; ++attempt) {
      left.clear();
      for (const auto& [tid, name] : vqtest::LiveThreads()) {
        if (!before_.count(tid) && !DriverThread(name)) left += " '" + name + "'";
      }
      if (left.empty()) return;
      usleep(10000);
    }
    ADD_FAILURE() << "threads still running when the tests ended:" << left;
  }

 private:
  std::map<pid_t, std::string> before_;
};

testing::Environment* const gThreadCheck =
    testing::AddGlobalTestEnvironment(new NoThreadLeftBehind);

}  // namespace
