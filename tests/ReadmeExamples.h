// The worked examples of the project's pages (README.md and the pages of
// docs/), as the pages show them: a test takes one by its name and loads it,
// so that what an author copies from a page is what the tests load.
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
#include <utility>
#include <vector>

namespace vqtest {

// The project's pages, in the order a name is looked for in them.
inline std::vector<std::string> ProjectPages() {
  return {"README.md", "docs/authors.md", "docs/formats.md", "docs/script-reference.md"};
}

// The lines of a page of the project (a path from the project's folder).
inline std::vector<std::string> PageLines(const std::string& page) {
  const char* source = std::getenv("VQ_SOURCE_DIR");
  std::ifstream in(std::string(source ? source : ".") + "/" + page);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every example of a page: the name of each line "<!-- example: NAME -->"
// and the indented block that follows it, its four spaces of indentation
// taken off (blank lines inside it kept), in the page's order.
inline std::vector<std::pair<std::string, std::string>> PageExamples(const std::string& page) {
  const std::string open = "<!-- example: ", close = " -->";
  const std::vector<std::string> lines = PageLines(page);
  std::vector<std::pair<std::string, std::string>> examples;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& marker = lines[i];
    if (marker.rfind(open, 0) != 0 || marker.size() < open.size() + close.size() ||
        marker.compare(marker.size() - close.size(), close.size(), close) != 0)
      continue;
    std::string block, blanks;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      const std::string& line = lines[j];
      if (line.empty()) {
        if (!block.empty()) blanks += "\n";
        continue;
      }
      if (line.rfind("    ", 0) != 0) break;
      block += blanks + line.substr(4) + "\n";
      blanks.clear();
    }
    examples.emplace_back(marker.substr(open.size(), marker.size() - open.size() - close.size()),
                          block);
  }
  return examples;
}

// The example NAME of the first page that has one; empty when none has.
inline std::string ReadmeExample(const std::string& name) {
  for (const std::string& page : ProjectPages()) {
    for (const auto& [found, block] : PageExamples(page))
      if (found == name) return block;
  }
  return {};
}

// An indented block of the pages as it stands there, its indentation taken
// off: from its first line to the line `last` (indented alike), or, with no
// `last`, to the end of the block; the first page that has one, else empty.
inline std::string ReadmeBlock(const std::string& first, const std::string& last = {}) {
  for (const std::string& page : ProjectPages()) {
    std::string block;
    for (const std::string& line : PageLines(page)) {
      if (block.empty() && line != "    " + first) continue;
      if (last.empty() && line.rfind("    ", 0) != 0) break;
      block += line.substr(line.size() >= 4 ? 4 : line.size()) + "\n";
      if (!last.empty() && line == "    " + last) break;
    }
    if (!block.empty()) return block;
  }
  return {};
}

// A function the pages give as it stands there: the indented block from the
// line `first` to its "end"; empty when no page has one.
inline std::string ReadmeFunction(const std::string& first) {
  return ReadmeBlock(first, "end");
}

// The line of the pages' example `name` whose first two words are `tool`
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
// Runs the project's vq_make with the pages' arguments for `what` (from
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
