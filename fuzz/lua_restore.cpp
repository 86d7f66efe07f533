// Fuzz target: restoring the scripting runtime's whole state from arbitrary
// bytes (a save game is untrusted input), over a runtime that ran a real
// script (lua_restore_host.h). A restore that succeeds is run for a few
// frames and collected. Restore failures are logged to standard error; with
// libFuzzer pass -close_fd_mask=2.
// Seeds (corpus/lua_restore/): the streams lua_Save wrote for that script
// after 0, 1 and 4 frames, written by vq_lua_restore_corpus
// (tools/luarestorecorpus/main.cpp).
#include <cstdint>
#include <cstring>

#include "lua_restore_host.h"

namespace {

using namespace lua_restore_fuzz;

const uint8_t* g_data = nullptr;
size_t g_size = 0;
size_t g_at = 0;

int Read(void* out, size_t length) {
  if (g_size - g_at < length) return 1;
  std::memcpy(out, g_data + g_at, length);
  g_at += length;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    Prepare();
    started = true;
  }
  Start();
  g_data = data;
  g_size = size;
  g_at = 0;
  if (lua_Restore(Read) == 0) {
    for (int i = 0; i < 3; ++i) lua_updatetasks(0);
    lua_collectgarbage(0);
  }
  g_desc.shutdown();
  return 0;
}
