// bench_bound_cost's rows for saved games: a slot's game state, loaded as
// the scripts' Load does, and the scripts' data block that GetSaveGameData
// reads. The worst of each holds as many keys or texts as its bound allows,
// each of 8 bytes, all chosen to collide in an unkeyed string hash
// (tests/HostileSaves.h): a runtime that interns them or keys a table by
// them through such a hash walks every earlier one for each.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../tests/HostileSaves.h"
#include "../tests/SaveLoadHost.h"
#include "BoundCost.h"
#include "engine/drevMain_Save.h"
#include "lua31/lua31.h"
#include "platform/kv_Save.h"

namespace boundcost_saves {

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// ---- A slot's game state -----------------------------------------------------

// The slot each written file was also saved to, by its path.
inline std::map<std::string, int>& SlotOf() {
  static std::map<std::string, int> slots;
  return slots;
}

// The running engine's game state with the runtime's block replaced by a
// state of `keys` colliding keys, compressed as a save compresses it.
inline std::vector<uint8_t> PackedState(const std::vector<uint8_t>& base, size_t keys) {
  const std::vector<uint8_t> runtime = hostile::RuntimeStateWithKeys(hostile::CollidingTexts(keys));
  std::vector<uint8_t> stream;
  const char* start = "LUAS";
  const char* end = "LUAE";
  size_t from = 0, to = 0;
  for (size_t i = 0; i + 4 <= base.size(); ++i) {
    if (!from && std::memcmp(base.data() + i, start, 4) == 0) from = i + 4;
    if (from && std::memcmp(base.data() + i, end, 4) == 0) to = i;
  }
  if (!from || to < from) return {};
  stream.assign(base.begin(), base.begin() + static_cast<long>(from));
  stream.insert(stream.end(), runtime.begin(), runtime.end());
  stream.insert(stream.end(), base.begin() + static_cast<long>(to), base.end());
  if (stream.size() > kSaveBufferSize) return {};
  std::vector<uint8_t> packed(compressBound(stream.size()));
  uLongf size = packed.size();
  if (compress(packed.data(), &size, stream.data(), stream.size()) != Z_OK) return {};
  packed.resize(size);
  return packed;
}

// The slot's game-state file of at most `bytes` bytes with the most keys,
// written to the folder and saved to a slot of its own.
inline std::string WriteGameState(const std::string& folder, uint64_t bytes) {
  saveload::Start();
  std::vector<uint8_t> base;
  if (drevMain_SerializeState(&base) != 0) return {};
  // Each key takes some 9 bytes once compressed (its 8 bytes do not shrink).
  size_t keys = static_cast<size_t>(bytes / 9);
  std::vector<uint8_t> packed;
  for (;;) {
    packed = PackedState(base, keys);
    if (packed.empty() || keys == 0) return {};
    if (packed.size() <= bytes) break;
    keys -= keys / 50 + 1;
  }
  const std::string path = folder + "/vosk.gsv";
  const int slot = static_cast<int>(SlotOf().size()) + 1;
  if (!WriteBytes(path, packed) ||
      kv_Save_WriteSlot(static_cast<uint32_t>(slot), packed.data(),
                        static_cast<uint32_t>(packed.size()), "bound cost", 0, "") != 0) {
    return {};
  }
  SlotOf()[path] = slot;
  return path;
}

inline bool LoadGameState(const std::string& path) {
  const auto it = SlotOf().find(path);
  return it != SlotOf().end() && saveload::LoadSlot(it->second);
}

// ---- The scripts' data block -----------------------------------------------

// At most `bytes` bytes of records of 8-byte texts (13 bytes each).
inline std::string WriteSaveData(const std::string& folder, uint64_t bytes) {
  if (bytes < 4 + 13) return {};
  const std::string path = folder + "/save.dat";
  const size_t texts = static_cast<size_t>((bytes - 4) / 13);
  return WriteBytes(path, hostile::SaveDataBlock(hostile::CollidingTexts(texts, true))) ? path : "";
}

// GetSaveGameData as a script calls it; the table is freed after.
inline bool LoadSaveData(const std::string& path) {
  lua_beginblock();
  lua_pushstring(path.c_str());
  const bool called = lua_callfunction(lua_getglobal("GetSaveGameData")) == 0;
  const bool table = called && lua_istable(lua_lua2C(1));
  lua_endblock();
  lua_collectgarbage(0);
  return table;
}

}  // namespace boundcost_saves

// The data block's row comes first: a game state's load replaces the scripts'
// state (and with it the global GetSaveGameData) by the worst file's.
// GetSaveGameData's file holds what SubmitSaveGameData wrote into a save,
// whose stream is at most kSaveBufferSize (16 MB). At that size the worst
// file holds 1.29 million records of 8-byte texts: each a string made and a
// table entry, a few hundred nanoseconds each on a linear reader, against a
// plain read of 16 MB in a few milliseconds: a hundred plain reads or so.
inline const BoundCostRow kSaveDataRow{{"save data", kSaveBufferSize, 200,
                                        boundcost_saves::WriteSaveData, saveload::Start,
                                        boundcost_saves::LoadSaveData}};

// A slot's game state is at most kSaveCompressedSize (4 MB) on the disk and
// kSaveBufferSize (16 MB) once uncompressed. Its load reads the file,
// uncompresses it, keeps the running game for a rollback (a save of it) and
// restores every block; at the bound the worst file holds some 450,000 keys
// in 6 MB of stream, each an interned string and a table entry: a linear
// load makes each in a few hundred nanoseconds, where the plain read of the
// 4 MB takes about a millisecond, so the load costs up to a few hundred plain
// reads. A reader that walks what it stored for each key costs hours.
inline const BoundCostRow kSaveGameRow{{"save game", kSaveCompressedSize, 400,
                                        boundcost_saves::WriteGameState, saveload::Start,
                                        boundcost_saves::LoadGameState}};
