// bench_bound_cost's rows for saved games: a slot's game state, loaded as
// the scripts' Load does, the restore of a game whose costume table is at
// its largest, and the scripts' data block that GetSaveGameData reads. The
// worst of each holds as many keys or texts as its bound allows, each of 8
// bytes, all chosen to collide in an unkeyed string hash
// (tests/HostileSaves.h): a runtime that interns them or keys a table by
// them through such a hash walks every earlier one for each.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../tests/HostileSaves.h"
#include "../tests/SaveLoadHost.h"
#include "../tests/WorstWorldFiles.h"
#include "BoundCost.h"
#include "actors/drevCostume.h"
#include "chore/costume.h"
#include "engine/drevMain_Save.h"
#include "lua31/lua31.h"
#include "platform/kv_DataBounds.h"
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

// The slot of the game as saveload::Start leaves it: every timed load of a
// game starts from it (PutBackBaseGame), as the load first saves the running
// game for a rollback and then frees it.
constexpr uint32_t kBaseSlot = 9000;

// The running engine's game state with the runtime's block replaced by a
// state of `keys` colliding keys (and the chore library's block by
// `costumes` when it is given), compressed as a save compresses it.
inline std::vector<uint8_t> PackedState(const std::vector<uint8_t>& base, size_t keys,
                                        const std::vector<uint8_t>& costumes = {}) {
  const std::vector<uint8_t> runtime = hostile::RuntimeStateWithKeys(hostile::CollidingTexts(keys));
  const std::vector<uint8_t> withCostumes =
      costumes.empty() ? base : hostile::Spliced(base, "COSS", "COSE", costumes, false);
  const std::vector<uint8_t> stream = hostile::Spliced(withCostumes, "LUAS", "LUAE", runtime, true);
  if (stream.empty() || stream.size() > kSaveBufferSize) return {};
  return hostile::Packed(stream);
}

// The slot's game-state file of at most `bytes` bytes with the most keys
// (and the chore library's block `costumes` when it is given), written to
// the folder and saved to a slot of its own.
inline std::string WriteGameState(const std::string& folder, uint64_t bytes,
                                  const std::vector<uint8_t>& costumes = {}) {
  saveload::Start();
  std::vector<uint8_t> base;
  if (drevMain_SerializeState(&base) != 0) return {};
  // The game as it started, saved once (before any load replaced it).
  static bool baseSaved = false;
  if (!baseSaved) {
    const std::vector<uint8_t> packed = hostile::Packed(base);
    if (packed.empty() ||
        kv_Save_WriteSlot(kBaseSlot, packed.data(), static_cast<uint32_t>(packed.size()),
                          "bound cost", 0, "") != 0) {
      return {};
    }
    baseSaved = true;
  }
  // Each key takes some 9 bytes once compressed (its 8 bytes do not shrink).
  size_t keys = static_cast<size_t>(bytes / 9);
  std::vector<uint8_t> packed;
  for (;;) {
    packed = PackedState(base, keys, costumes);
    if (packed.empty() || keys == 0) return {};
    if (packed.size() <= bytes) break;
    keys -= keys / 50 + 1;
  }
  const std::string path = folder + "/vosk.gsv";
  static int slots = 0;  // a slot of its own for every file written
  const int slot = ++slots;
  if (!WriteBytes(path, packed) ||
      kv_Save_WriteSlot(static_cast<uint32_t>(slot), packed.data(),
                        static_cast<uint32_t>(packed.size()), "bound cost", 0, "") != 0) {
    return {};
  }
  SlotOf()[path] = slot;
  return path;
}

inline std::string WriteGameStateOnly(const std::string& folder, uint64_t bytes) {
  return WriteGameState(folder, bytes);
}

inline bool LoadGameState(const std::string& path) {
  const auto it = SlotOf().find(path);
  return it != SlotOf().end() && saveload::LoadSlot(it->second);
}

// Before each load, outside its time: the game as it started is running
// again, so that the load at every size keeps the same game for its
// rollback (and frees it) where it kept the game of the file loaded before
// it, a bound's four times a quarter's. A game that does not come back
// ends the process: its loads would not be alike.
inline void PutBackBaseGame() {
  if (saveload::LoadSlot(static_cast<int>(kBaseSlot))) return;
  std::printf("save game: the game as it started did not load again\n");
  std::fflush(stdout);
  std::abort();
}

// ---- A restore at the save's bounds ----------------------------------------------

// The most costume slots (and instance slots) a restore believes.
constexpr uint32_t kMostSavedSlots = 4096;
// The restore's process may hold this much memory: a restore that kept a
// copy of the costume for every slot would take some 100 GB at the bound.
constexpr rlim_t kRestoreMemory = rlim_t{4} << 30;

// The chore library's block of a save whose table has `slots` slots, the
// first `named` of them naming the costume file `name`, and as many
// instance slots.
inline std::vector<uint8_t> CostumeTable(uint32_t slots, uint32_t named, const char* name) {
  return hostile::CostumeBlock(slots, std::vector<std::string>(named, name), slots);
}

// Each restore file's costume count, by the file's path.
inline std::map<std::string, uint32_t>& SlotsOf() {
  static std::map<std::string, uint32_t> slots;
  return slots;
}

// The engine's load of a saved game and the costume module's component
// tags, which the costumes' rows name; the process's memory held to
// kRestoreMemory.
inline void StartRestore() {
  saveload::Start();
  static bool tags = false;
  if (!tags) tags = drevCostume_RegisterTags() > 0;
  const rlimit memory{kRestoreMemory, kRestoreMemory};
  setrlimit(RLIMIT_AS, &memory);
}

// A save as large as a fraction of the bound (`bytes` of the compressed
// bound) at every one of its parts: a costume file of that fraction of the
// costumes' bound, named by that fraction of the most costume slots, as
// many instance slots, and the runtime's state of colliding keys filling the
// rest of the file.
inline std::string WriteRestore(const std::string& folder, uint64_t bytes) {
  StartRestore();
  const uint64_t costumeBytes =
      kv_DataBound_Most(kvDataFormat::kCostume) * bytes / kSaveCompressedSize;
  const auto slots = static_cast<uint32_t>(kMostSavedSlots * bytes / kSaveCompressedSize);
  // The save's slots and the costume by a name from the folder's parent
  // (a costume's name in the table has at most 31 characters).
  const size_t slash = folder.rfind('/');
  const std::string costume = folder.substr(slash + 1) + "/worst.cos";
  const std::string text = worstfiles::Costume(costumeBytes);
  if (chdir(folder.substr(0, slash).c_str()) != 0 ||
      !WriteBytes(costume, std::vector<uint8_t>(text.begin(), text.end()))) {
    return {};
  }
  // The same save naming the costume once loads within the process's
  // memory, the costume in its slot: the worst file differs from a save that
  // loads only in naming the file again, and a refusal of it is for that.
  const std::string control =
      WriteGameState(folder, bytes, CostumeTable(slots, 1, costume.c_str()));
  const bool controlLoads = !control.empty() && LoadGameState(control) && Cos_GetCostumeName(1) &&
                            Cos_GetCostumeName(1)->numComponents > 0;
  PutBackBaseGame();
  if (!controlLoads) {
    std::printf("restore: a save naming the costume once did not load\n");
    return {};
  }
  const std::string path =
      WriteGameState(folder, bytes, CostumeTable(slots, slots, costume.c_str()));
  if (!path.empty()) SlotsOf()[path] = slots;
  return path;
}

// The restore through the scripts' Load, from the folder's parent (where
// the slots and the costume's name are). Either answer is the engine's: the
// save loaded, every slot holding the costume, or it was refused (a game
// never holds one costume file in two slots) and the game went back to
// where it was, no slot holding a costume. Anything else is a failed run.
inline bool LoadRestore(const std::string& path) {
  const std::string folder = path.substr(0, path.rfind('/'));
  if (chdir(folder.substr(0, folder.rfind('/')).c_str()) != 0) return false;
  const bool loaded = LoadGameState(path);
  const uint32_t slots = SlotsOf()[path];
  uint32_t live = 0;
  for (uint32_t handle = 1; handle <= slots; ++handle) {
    const CosCostume* costume = Cos_GetCostumeName(static_cast<CosCostumeHandle>(handle));
    live += costume && costume->numComponents > 0 ? 1 : 0;
  }
  const bool sound = loaded ? live == slots : live == 0;
  static bool told = false;
  if (!sound || !told) {
    told = true;
    std::printf(
        "restore: the engine %s the save; %u of its %u costume slots hold the costume "
        "after the load (the process may hold %llu GB)%s\n",
        loaded ? "loaded" : "refused", live, slots,
        static_cast<unsigned long long>(kRestoreMemory >> 30),
        sound ? "" : ": not what either answer leaves");
    std::fflush(stdout);
  }
  return sound;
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
// kSaveBufferSize (16 MB) once uncompressed. Its load reads the file and
// uncompresses it on the load thread (the process's CPU time counts both
// threads), keeps the running game for a rollback (a save of it: the game as
// it started, put back before each load) and restores every block; at the
// bound the worst file holds some 450,000 keys
// in 6 MB of stream, each an interned string and a table entry: a linear
// load makes each in a few hundred nanoseconds, where the plain read of the
// 4 MB takes about a millisecond, so the load costs up to a few hundred plain
// reads. A reader that walks what it stored for each key costs hours.
inline const BoundCostRow kSaveGameRow{
    {"save game", kSaveCompressedSize, 400, boundcost_saves::WriteGameStateOnly, saveload::Start,
     boundcost_saves::LoadGameState, boundcost_saves::PutBackBaseGame, true}};

// A restore of the save at its bounds: 4,096 costume slots each naming one
// costume file of 4 MB (the costumes' bound), 4,096 instance slots and the
// runtime's state of colliding keys filling the 4 MB file. The costume is
// one file: a restore whose cost follows the save's size reads it once and
// costs about a costume's load (some 1200 plain reads of its 4 MB) and the
// game state's (some hundreds); one that loads it for every slot costs 4,096
// loads of it, hours, and the memory of as many copies. The engine may load
// such a save or refuse it (no game holds one costume in two slots); either
// within 2 s of a plain read of it, which at a plain read of 4 MB in well
// under a millisecond this goal holds it to.
inline const BoundCostRow kRestoreRow{{"restore", kSaveCompressedSize, 3000,
                                       boundcost_saves::WriteRestore, boundcost_saves::StartRestore,
                                       boundcost_saves::LoadRestore,
                                       boundcost_saves::PutBackBaseGame, true}};
