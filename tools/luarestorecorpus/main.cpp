// Writes the seed corpus of the save-game restore fuzz target
// (fuzz/lua_restore.cpp): the streams lua_Save writes for the target's script
// after 0, 1 and 4 frames (frames0.bin, frames1.bin, frames4.bin). The seeds
// are committed in fuzz/corpus/lua_restore/; to write them again after a
// change of the script or of the save format:
//   build/asan/tools/vq_lua_restore_corpus fuzz/corpus/lua_restore
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lua_restore_host.h"

namespace {

std::vector<uint8_t> g_stream;

int Append(void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  g_stream.insert(g_stream.end(), bytes, bytes + length);
  return 0;
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (out) return true;
  std::fprintf(stderr, "vq_lua_restore_corpus: could not write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vq_lua_restore_corpus <folder>\n");
    return 2;
  }
  const std::string dir(argv[1]);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  lua_restore_fuzz::Prepare();
  lua_restore_fuzz::Start();
  bool written = true;
  int frames = 0;
  for (int wanted : {0, 1, 4}) {
    for (; frames < wanted; ++frames) lua_updatetasks(0);
    g_stream.clear();
    if (lua_Save(Append) != 0) {
      std::fprintf(stderr, "vq_lua_restore_corpus: the save after %d frames failed\n", wanted);
      written = false;
      break;
    }
    written = written && Write(dir + "/frames" + std::to_string(wanted) + ".bin", g_stream);
  }
  lua_restore_fuzz::g_desc.shutdown();
  return written ? 0 : 1;
}
