// The files a run of the program keeps, as the shell sees them under Xvfb:
// a crash leaves debug.log and resource.log written up to their last lines
// with their counts. Each test runs the program in a game folder of its own,
// a copy of the staged one (tests/TestStagedGame.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../TestStagedGame.h"
#include "platform/kv_Registry.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts the game folder's program with its standard output in `output` and
// its standard error in `errors`.
pid_t Start(const fs::path& game, std::vector<const char*> arguments, const fs::path& output,
            const fs::path& errors) {
  const std::string program = (game / "VoskQuorvale").string();
  arguments.insert(arguments.begin(), program.c_str());
  arguments.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    execv(program.c_str(), const_cast<char* const*>(arguments.data()));
    _exit(127);
  }
  return pid;
}

bool Running(pid_t pid) {
  siginfo_t info{};
  // Looks without reaping.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

int Reap(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits until the file holds the text; false when the program ended first.
// No deadline of its own: CTest's time limit ends a hang.
bool WaitForText(pid_t pid, const fs::path& file, const std::string& text) {
  while (ReadAll(file).find(text) == std::string::npos) {
    if (!Running(pid)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The settings file of a developer's machine (the hidden setting lets -l
// write debug.log), made by the program's own registry.
void WriteDeveloperSettings(const fs::path& game) {
  kv_Registry_ResetForTest();
  kv_Registry_WriteString("VqDeveloper", "KLAX");
  std::vector<uint8_t> bytes(static_cast<size_t>(kv_Registry_GetFileSize()));
  kv_Registry_Encode(bytes.data());
  kv_Registry_ResetForTest();
  fs::create_directories(game / "Saves");
  std::ofstream(game / "Saves/registry.sav", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

fs::path OwnGame(const std::string& name) {
  const fs::path folder = fs::current_path() / name;
  vqtest::StagedGameCopy(folder);
  return folder;
}

// ---- A crash -------------------------------------------------------------------------

// The boot script repeats a message past the count's threshold and loads the
// demo's set (resource.log's entries), then says it is ready.
const char kRepeatScript[] = R"(
function BOOT(resume, parameter)
  PrintMessage("before the crash\n")
  local i = 0
  while i < 15 do
    PrintMessage("again\n")
    i = i + 1
  end
  MakeCurrentSet("demo.set")
  PrintMessage("ready\n")
end
)";

// SIGSEGV sent to a program started with -l and -r: debug.log and
// resource.log hold every line written before it, and debug.log the count of
// the repeat still waiting (a crash once left resource.log empty).
TEST(ProgramFiles, ACrashLeavesDebugLogAndResourceLogWithTheirLastLines) {
  const fs::path game = OwnGame("crash_logs");
  vqtest::ReplaceGameFile(game / "_system.lua", kRepeatScript);
  WriteDeveloperSettings(game);
  const pid_t pid =
      Start(game, {"-log", "-w", "-l", "-r"}, game / "output.txt", game / "errors.txt");
  ASSERT_GT(pid, 0);
  const bool ready = WaitForText(pid, game / "errors.txt", "ready\n");
  kill(pid, SIGSEGV);
  Reap(pid);
  ASSERT_TRUE(ready) << ReadAll(game / "errors.txt") << ReadAll(game / "output.txt");

  std::string repeated;
  for (int i = 0; i < 10; ++i) repeated += "again\n";
  const std::string debug = ReadAll(game / "debug.log");
  EXPECT_NE(debug.find("before the crash\n" + repeated + "(the line above came 5 more times)\n"),
            std::string::npos)
      << debug;
  EXPECT_NE(debug.find("ready\n"), std::string::npos) << debug;
  const std::string resources = ReadAll(game / "resource.log");
  EXPECT_NE(resources.find("Resource <DEMO.SET"), std::string::npos) << resources;
  EXPECT_EQ(resources.back(), '\n') << resources;
  fs::remove_all(game);
}

}  // namespace
