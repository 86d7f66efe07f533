// The README's worked examples, as the page shows them: a test takes one by
// its name and loads it, so that what an author copies from the page is what
// the tests load.
#pragma once

#include <cstdlib>
#include <fstream>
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

}  // namespace vqtest
