// The README's worked examples, as the page shows them: a test takes one by
// its name and loads it, so that what an author copies from the page is what
// the tests load.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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
// the "vq_make" example) in the working folder; its exit status, or -1 when
// the page gives no such command.
inline int RunReadmeVqMake(const std::string& what) {
  const std::string arguments = ReadmeCommand("vq_make", "build/vq_make", what);
  if (arguments.empty()) return -1;
  const int status = std::system((std::string(VQ_MAKE) + " " + arguments).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace vqtest
