// The README's worked examples, as the page shows them: a test takes one by
// its name and loads it, so that what an author copies from the page is what
// the tests load.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace vqtest {

// The indented block that follows the line "<!-- example: NAME -->" in the
// project's README.md, its four spaces of indentation taken off (blank lines
// inside it kept); empty when the README has no such example.
inline std::string ReadmeExample(const std::string& name) {
  const char* source = std::getenv("VQ_SOURCE_DIR");
  std::ifstream in(std::string(source ? source : ".") + "/README.md");
  const std::string marker = "<!-- example: " + name + " -->";
  std::string line, block, blanks;
  bool found = false;
  while (std::getline(in, line)) {
    if (!found) {
      found = line == marker;
      continue;
    }
    if (line.empty()) {
      if (!block.empty()) blanks += "\n";
      continue;
    }
    if (line.rfind("    ", 0) != 0) break;
    block += blanks + line.substr(4) + "\n";
    blanks.clear();
  }
  return block;
}

// An indented block of the README as it stands there, its indentation
// taken off: from its first line to the line `last` (indented alike), or,
// with no `last`, to the end of the block; empty when the README has none.
inline std::string ReadmeBlock(const std::string& first, const std::string& last = {}) {
  const char* source = std::getenv("VQ_SOURCE_DIR");
  std::ifstream readme(std::string(source ? source : ".") + "/README.md");
  std::string block;
  for (std::string line; std::getline(readme, line);) {
    if (block.empty() && line != "    " + first) continue;
    if (last.empty() && line.rfind("    ", 0) != 0) break;
    block += line.substr(line.size() >= 4 ? 4 : line.size()) + "\n";
    if (!last.empty() && line == "    " + last) break;
  }
  return block;
}

// A function the README gives as it stands there: the indented block from
// the line `first` to its "end"; empty when the README has none.
inline std::string ReadmeFunction(const std::string& first) {
  return ReadmeBlock(first, "end");
}

// The line of the README example `name` whose first two words are `tool`
// and `what` ("build/vq_make", "material"), without the tool: the command's
// arguments as the page gives them; empty when the example has no such line.
inline std::string ReadmeCommand(const std::string& name, const std::string& tool,
                                 const std::string& what) {
  std::istringstream lines(ReadmeExample(name));
  const std::string start = tool + " " + what + " ";
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(start, 0) == 0) return line.substr(tool.size() + 1);
  return {};
}

#ifdef VQ_MAKE
// Runs the project's vq_make with the README's arguments for `what` (from
// the example `example`) in the working folder; its exit status, or -1 when
// the page gives no such command.
inline int RunReadmeVqMake(const std::string& what, const std::string& example = "vq_make") {
  const std::string arguments = ReadmeCommand(example, "build/vq_make", what);
  if (arguments.empty()) return -1;
  const int status = std::system((std::string(VQ_MAKE) + " " + arguments).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a run of vq_make gave: its exit status (-1 when it did not exit),
// the most memory it held (its peak resident size, in KB) and what it wrote
// on standard error.
struct VqMakeRun {
  int status = -1;
  long peakKb = 0;
  std::string errors;
};

// Runs the project's vq_make in the working folder with the arguments
// (words parted by single spaces, as the README's commands are).
inline VqMakeRun RunVqMake(const std::string& arguments) {
  std::vector<std::string> words = {VQ_MAKE};
  std::istringstream in(arguments);
  for (std::string word; in >> word;) words.push_back(word);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const char* errors = "vq_make_errors.txt";
  VqMakeRun run;
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(errors, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peakKb = usage.ru_maxrss;
  std::ifstream text(errors, std::ios::binary);
  run.errors.assign(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
  return run;
}
#endif

}  // namespace vqtest
