// What the fuzz targets' seed writers share: the one argument, the folder
// they write into (made when missing), and writing one seed there.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

class CorpusFolder {
 public:
  // Reads the folder from the command line; false (after a usage line) without one.
  bool Open(const char* tool, int argc, char** argv) {
    tool_ = tool;
    if (argc != 2) {
      std::fprintf(stderr, "usage: %s <folder>\n", tool);
      return false;
    }
    dir_ = argv[1];
    std::error_code error;
    std::filesystem::create_directories(dir_, error);
    return true;
  }
  // Writes bytes (a string or a vector of bytes) as the seed `name`.
  template <class Bytes>
  bool Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (out) return true;
    std::fprintf(stderr, "%s: could not write %s\n", tool_, path.c_str());
    return false;
  }

 private:
  const char* tool_ = "";
  std::string dir_;
};
