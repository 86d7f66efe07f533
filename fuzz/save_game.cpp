// The whole load path of a saved game: any bytes as the uncompressed game
// state, compressed into a slot's file as a save does, then read by the load
// thread and deserialised by the frame with its checks and rollback. Every
// block is read by its own module of the program's table (whole_save_host.h),
// and a game the load refuses is put back by them too.
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "../tests/SaveLoadHost.h"
#include "engine/drevMain_Save.h"
#include "platform/kv_Save.h"
#include "whole_save_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  whole_save::Start();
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
