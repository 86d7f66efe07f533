// Fuzz target for ".lip" files: the input bound as the voice's and as a
// resident sound's lip-sync table, then looked up at many times. A lookup
// reads a table only while its sound plays: the music host runs paused,
// with one resident sound (a second of silence) started once and playing
// for the whole run at its start, and the second binding follows it. The
// voice does not play; its lookups answer the resting mouth.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_reached.h"
#include "melos/SoundsInternal.h"
#include "sounds_fuzz_host.h"

namespace {

// The resting mouth, the answer of a lookup that finds no shape in the table
// (or whose sound does not play).
constexpr uint32_t kRestingMouth = 95;

// The script id of the resident sound that plays for the whole run.
int ResidentSound() {
  static const int id = [] {
    sounds_fuzz::StartHostOnce();
    static const std::vector<uint8_t> tone = sounds_fuzz::ToneWave();
    sounds_fuzz::Put("tone.wav", tone.data(), tone.size());
    const int started = Sounds_StartSound("tone.wav", 50, 1);
    if (started == 0) std::abort();
    return started;
  }();
  return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int resident = ResidentSound();
  sounds_fuzz::Put("en_line.lip", data, size);
  Sounds_BindLipSync("de_line.lip", SOUNDS_VOICE);
  Sounds_BindLipSync("en_line.lip", resident);
  bool shaped = false;
  for (int t = -100; t < 70000; t += 97) {
    Sounds_GetLipSyncShape(SOUNDS_VOICE, t);
    const uint32_t shape = Sounds_GetLipSyncShape(resident, t);
    if (shape != 0 && shape != kRestingMouth) shaped = true;
  }
  if (shaped) ++fuzz_reached::g_count;
  Sounds_UnbindLipSync(SOUNDS_VOICE);
  Sounds_UnbindLipSync(resident);
  return 0;
}
