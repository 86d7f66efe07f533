// Writes the seed corpus of the save-game restore fuzz target
// (fuzz/lua_restore.cpp): the streams lua_Save writes for the target's script
// after 0, 1 and 4 frames (frames0.bin, frames1.bin, frames4.bin). The seeds
// are committed in fuzz/corpus/lua_restore/; to write them again after a
// change of the script or of the save format:
//   build/asan/tools/vq_lua_restore_corpus fuzz/corpus/lua_restore
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../CorpusFolder.h"
#include "../ScriptStateStream.h"
#include "lua_restore_host.h"

int main(int argc, char** argv) {
  CorpusFolder folder;
  if (!folder.Open("vq_lua_restore_corpus", argc, argv)) return 2;
  lua_restore_fuzz::Prepare();
  lua_restore_fuzz::Start();
  bool written = true;
  int frames = 0;
  std::vector<uint8_t> stream;
  for (int wanted : {0, 1, 4}) {
    for (; frames < wanted; ++frames) lua_updatetasks(0);
    if (!scriptstate::Save(&stream)) {
      std::fprintf(stderr, "vq_lua_restore_corpus: the save after %d frames failed\n", wanted);
      written = false;
      break;
    }
    written = written && folder.Write("frames" + std::to_string(wanted) + ".bin", stream);
  }
  lua_restore_fuzz::g_desc.shutdown();
  return written ? 0 : 1;
}
