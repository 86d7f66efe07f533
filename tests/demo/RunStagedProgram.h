// The staged program run in a copy of a game folder as a player starts it:
// its standard error into messages.txt there, until it ends (CTest's time
// limit ends a hang).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vqtest {

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the folder's program with the arguments; its exit status (128 and the
// signal's number when a signal ended it).
inline int RunStagedProgram(const std::filesystem::path& game, std::vector<std::string> arguments) {
  const std::string program = (game / "VoskQuorvale").string();
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string messages = (game / "messages.txt").string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_WRONLY);
    if (fd < 0 || dup2(fd, 2) < 0 || null < 0 || dup2(null, 1) < 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace vqtest
