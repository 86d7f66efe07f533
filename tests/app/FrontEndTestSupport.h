// Shared fixture of the front end's tests: the services record, the front
// end's state and the 3D device layer back at program start around each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/voskdemo.h"
#include "platform/kv_Language.h"
#include "std/std.h"
#include "std/stdDevice3D.h"

class FrontEndTest : public testing::Test {
 protected:
  void SetUp() override {
    std_DefaultServices(&std_Services);
    std_Startup(&std_Services);
    voskdemo_ResetForTest();
    stdDevice3D_ResetForTest();
    kv_Language_Set(0);
  }
  void TearDown() override {
    voskdemo_ResetForTest();
    stdDevice3D_ResetForTest();
    std_DefaultServices(&std_Services);
  }
  voskdemo_State* state_ = voskdemo_GetState();
};

// ---- The tool libraries' stand-ins -------------------------------------------------

// The front end looks its optional libraries up beside the program: a test
// that wants one there links the built stand-in in for as long as it lives.
inline std::string ProgramFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string program(path, static_cast<size_t>(n));
  return program.substr(0, program.rfind('/'));
}

class StandIn {
 public:
  explicit StandIn(const char* file) : link_(ProgramFolder() + "/" + file) {
    unlink(link_.c_str());
    EXPECT_EQ(symlink((std::string(VQ_STANDIN_DIR) + "/" + file).c_str(), link_.c_str()), 0);
  }
  ~StandIn() { unlink(link_.c_str()); }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  const std::string& path() const { return link_; }

 private:
  std::string link_;
};

inline constexpr const char* kToolLog = "tool_library.log";

// What the stand-ins were asked, one line each, since the test began.
inline std::vector<std::string> ToolLog() {
  std::ifstream in(kToolLog);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}
inline int ToolLogCount(const std::string& line) {
  const std::vector<std::string> lines = ToolLog();
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

inline void StartToolLog() {
  std::remove(kToolLog);
  setenv("VQ_TOOL_LIBRARY_LOG", kToolLog, 1);
  for (const char* step :
       {"VQ_TOOL_LIBRARY_INITIALIZE", "VQ_TOOL_LIBRARY_STARTUP", "VQ_TOOL_LIBRARY_HIDE"}) {
    unsetenv(step);
  }
}
