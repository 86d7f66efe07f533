// Fuzz target for the music host's MELS save block: the input read back by
// Sounds_Restore into a started module (its library paused), then saved
// again. The module starts with a music table of two states and one
// sequence, so that a saved music script finds its state and sequence; the
// resident sounds the block names are missing files.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_reached.h"
#include "melos/Melos.h"
#include "melos/Sounds.h"
#include "sounds_fuzz_host.h"

namespace {
const uint8_t* g_data = nullptr;
size_t g_size = 0, g_at = 0;
int Read(void* out, size_t length) {
  if (length > g_size - g_at) return 1;
  std::memcpy(out, g_data + g_at, length);
  g_at += length;
  return 0;
}
std::vector<uint8_t> g_out;
int Write(void* in, size_t length) {
  const auto* p = static_cast<const uint8_t*>(in);
  g_out.insert(g_out.end(), p, p + length);
  return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    static const char kMusicTable[] =
        "state 0 1000 STATE_NULL - 0 0 0 0 0 0\n"
        "state 1 1999 town town 2 0 0 500 100 64\n"
        "sequence 0 2000 SEQ_NULL - 0 0 0 0 0 0\n";
    sounds_fuzz::Put("music.txt", reinterpret_cast<const uint8_t*>(kMusicTable),
                     sizeof kMusicTable - 1);
    sounds_fuzz::StartHostOnce();
    sounds_fuzz::Put("none", nullptr, 0);
    return true;
  }();
  (void)started;
  g_data = data;
  g_size = size;
  g_at = 0;
  if (Sounds_Restore(Read) == 0) ++fuzz_reached::g_count;
  g_out.clear();
  if (Sounds_Save(Write) != 0) std::abort();
  Melos_StopAllSounds();
  return 0;
}
