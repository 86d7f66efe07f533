// The whole load path of a saved game: any bytes as the uncompressed game
// state, compressed into a slot's file as a save does, then read by the load
// thread and deserialised by the frame with its checks and rollback. The
// actor block, the chore library's costumes and the scripting runtime's
// state are read by the real modules; the other modules keep no state here
// (their blocks are empty).
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "../tests/SaveLoadHost.h"
#include "engine/drevMain_Save.h"
#include "platform/kv_Save.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  saveload::Start();
  if (!data || size > kSaveBufferSize) return 0;
  std::vector<uint8_t> packed(compressBound(size));
  uLongf packedSize = packed.size();
  if (compress(packed.data(), &packedSize, data, size) != Z_OK ||
      packedSize > kSaveCompressedSize) {
    return 0;
  }
  if (kv_Save_WriteSlot(1, packed.data(), static_cast<uint32_t>(packedSize), "fuzz", 0, "") != 0) {
    return 0;
  }
  saveload::LoadSlot(1);
  return 0;
}
