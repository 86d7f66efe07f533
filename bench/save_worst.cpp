// bench_save_worst: one saved game with every block at its worst at once,
// loaded through the engine's whole load path (the slot read and
// uncompressed on the load thread, the running game kept for a rollback,
// every block restored by its own module), against a plain read of the same
// file. Each block alone is loaded too, by the same harness, so that a miss
// of the whole can be put on the block that costs it.
//
// The base is the game state the engine writes itself for an ordinary game
// (the engine of the whole-save fuzz target, started without a window: a set
// current, an actor wearing a costume, a rectangle and a line, a text
// object); its blocks are replaced by their worst shapes within the save's
// shared bounds (16 MB of stream, 4 MB once compressed), as
// tests/WorstSaves.h builds them: the costume table naming one costume file
// of 4 MB (the costumes' bound) in each of its 4,096 slots by another
// spelling, the resources naming it by 65,536 spellings, 64 text objects at
// the characters' bound, 512 primitives, and the scripts' last tag at its
// bound, 16,384 tasks and a chunk of 3.9 MB compiled again by the restore.
// A table naming one costume file twice is refused by the costume block,
// before the blocks after it are read; the row "together, one name" names
// the costume once in the same table, so that every other block is read at
// its worst too. The scripts' block is loaded alone also in its two parts
// (the tag and the tasks; the chunk).
//
// Each run is a process of its own (forked from this one before anything of
// the engine started, so that no thread of it is lost in the fork), which
// starts the engine in a game folder of its own and first loads the ordinary
// save. The load is timed on the process's CPU clock (the load thread's work
// included), the plain read of the file likewise; the peak resident memory
// is read when the child ends, and the plain read's child, which loaded only
// the ordinary save, is the ordinary load the peak is held to.
//
// Goals, for every shape: the load within 2 s of the plain read, and under
// 100 MB above the ordinary load. The engine may load the save or refuse it;
// a refused load must leave the game as it was (the state the engine writes
// of it the same before and after), or the run fails.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../fuzz/whole_save_host.h"
#include "../tests/HostileSaves.h"
#include "../tests/SaveLoadHost.h"
#include "../tests/WorstSaves.h"
#include "../tests/WorstWorldFiles.h"
#include "BenchRatio.h"
#include "ChildRun.h"
#include "engine/Res.h"
#include "engine/drevMain_Save.h"
#include "platform/kv_DataBounds.h"
#include "platform/kv_Platform.h"
#include "platform/kv_Save.h"

namespace {

using namespace worstsave;

constexpr uint32_t kOrdinarySlot = 1;
constexpr uint32_t kLoadSlot = 2;

struct Shape {
  const char* name;
  unsigned blocks;
};
const Shape kShapes[] = {
    {"together", kCostumes | kAllButCostumes},
    {"together, one name", kCostumeOnce | kAllButCostumes},
    {"costumes", kCostumes},
    {"resources", kResources},
    {"text objects", kTexts},
    {"primitives", kPrimitives},
    {"scripts", kScripts},
    {"scripts' tasks", kTasks},
    {"scripts' chunk", kChunk},
};

std::string g_folder;  // the saves; "game" in it is every child's game folder

std::string GameFiles() {
  return g_folder + "/game";
}
std::string SavePath(const std::string& name) {
  return g_folder + "/" + name + ".gsv";
}
const std::string kOrdinary = "ordinary";

// In a child: writes the ordinary save and every shape's, each compressed as
// a save is; status 0 when all were written within the save's bounds.
void WriteSaves(childrun::Run& run) {
  run.seconds = 0;
  run.status = 1;
  whole_save::Start();
  std::vector<uint8_t> base;
  if (!whole_save::FillEveryBlock("an ordinary game") || drevMain_SerializeState(&base) != 0 ||
      !childrun::WriteFile(SavePath(kOrdinary), hostile::Packed(base))) {
    std::printf("the ordinary game could not be made and saved\n");
    return;
  }
  const std::vector<std::string> spellings = Spellings(kResMaxSaved);
  std::printf("the file layer opens the costume by %zu spellings of its name\n", spellings.size());
  if (spellings.size() < kCostumeSlots) return;
  const std::vector<Block> blocks = WorstBlocks(base, spellings);
  for (const Block& block : blocks) {
    if (block.body.empty()) {
      std::printf("the block %s of the ordinary game is not laid out as expected\n", block.start);
      return;
    }
  }
  for (const Shape& shape : kShapes) {
    const std::vector<uint8_t> stream = Shaped(base, blocks, shape.blocks);
    const std::vector<uint8_t> packed = hostile::Packed(stream);
    std::printf("%-18s %5.2f MB of stream, %5.2f MB compressed\n", shape.name,
                static_cast<double>(stream.size()) / (1 << 20),
                static_cast<double>(packed.size()) / (1 << 20));
    if (stream.empty() || stream.size() > kSaveBufferSize || packed.empty() ||
        packed.size() > kSaveCompressedSize || !childrun::WriteFile(SavePath(shape.name), packed)) {
      std::printf("%s: the save is past the save's bounds or could not be written\n", shape.name);
      return;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(whole_save::GameFolder(), ignored);
  run.status = 0;
}

// ---- The runs ----------------------------------------------------------------------

enum : int { kLoaded = 0, kRefused = 1, kRefusedChanged = 2, kNoOrdinary = 3 };

const char* Answer(int status) {
  switch (status) {
    case kLoaded:
      return "loaded";
    case kRefused:
      return "refused (the game as before)";
    default:
      return "failed";
  }
}

// Whether two states the engine wrote are of one game: the same bytes but
// for the resources' saved identities, which are their records' serial
// numbers (a game put back after a refused load has loaded its resources
// again, under new ones): each must be the other's identity of the same
// entry of the resource block, wherever it stands.
bool SameGame(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  if (before.size() != after.size()) return false;
  const std::vector<uint8_t> a = Body(before, "RESS", "RESE"), b = Body(after, "RESS", "RESE");
  if (a.size() != b.size() || a.size() < 4) return false;
  std::map<uint32_t, uint32_t> renamed;
  for (size_t at = 4; at + 4 <= a.size();) {  // each entry: length, name, tag, identity
    const size_t identity = at + 4 + GetU32(a, at) + 4;
    if (identity + 8 > a.size()) return false;
    renamed[GetU32(a, identity)] = GetU32(b, identity);
    at = identity + 8;
  }
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    if (i + 4 > before.size()) return false;
    const auto it = renamed.find(GetU32(before, i));
    if (it == renamed.end() || it->second != GetU32(after, i)) return false;
    i += 3;
  }
  return true;
}

bool SaveToSlot(uint32_t slot, const std::string& path) {
  const std::vector<uint8_t> packed = childrun::ReadFile(path);
  return !packed.empty() &&
         kv_Save_WriteSlot(slot, packed.data(), static_cast<uint32_t>(packed.size()), "worst", 0,
                           "") == 0;
}

// In a child: the engine started and the ordinary save loaded, then the
// shape's save read (`plain`) or loaded.
void LoadInChild(childrun::Run& run, const std::string& path, bool plain) {
  whole_save::Start();
  std::vector<uint8_t> before;
  if (!SaveToSlot(kOrdinarySlot, SavePath(kOrdinary)) ||
      !saveload::LoadSlot(static_cast<int>(kOrdinarySlot)) ||
      drevMain_SerializeState(&before) != 0 || (!plain && !SaveToSlot(kLoadSlot, path))) {
    run.status = kNoOrdinary;
  } else if (plain) {
    const double start = ProcessCpuSeconds();
    const std::vector<uint8_t> bytes = childrun::ReadFile(path);
    run.seconds = ProcessCpuSeconds() - start;
    run.status = bytes.empty() ? kNoOrdinary : kLoaded;
  } else {
    const double start = ProcessCpuSeconds();
    const bool loaded = saveload::LoadSlot(static_cast<int>(kLoadSlot));
    run.seconds = ProcessCpuSeconds() - start;
    std::vector<uint8_t> after;
    run.status = loaded ? kLoaded
                 : drevMain_SerializeState(&after) == 0 && SameGame(before, after)
                     ? kRefused
                     : kRefusedChanged;
  }
  std::error_code ignored;
  std::filesystem::remove_all(whole_save::GameFolder(), ignored);
}

void Measure(benchmark::State& state, size_t shape, bool plain) {
  const std::string name = std::string(plain ? "plain read/" : "load/") + kShapes[shape].name;
  for (auto _ : state) {
    const childrun::Run run = childrun::InChild(
        [&](childrun::Run& r) { LoadInChild(r, SavePath(kShapes[shape].name), plain); });
    if (run.seconds < 0 || run.status > kRefused) {
      state.SkipWithError(run.status == kRefusedChanged ? "the refused load changed the game"
                          : run.status == kNoOrdinary   ? "the ordinary save did not load"
                                                        : "the child process did not report");
      return;
    }
    childrun::Keep(state, name, run);
  }
}

// The saves' folder with the game's files every child starts from: the
// costume at the costumes' bound.
bool MakeFolder() {
  char folder[] = "/tmp/vq_save_worst_XXXXXX";
  if (!mkdtemp(folder)) return false;
  g_folder = folder;
  std::error_code error;
  std::filesystem::create_directories(GameFiles(), error);
  const std::string costume = worstfiles::Costume(kv_DataBound_Most(kvDataFormat::kCostume));
  return !error && childrun::WriteFile(GameFiles() + "/" + kCostume,
                                       std::vector<uint8_t>(costume.begin(), costume.end()));
}

void RemoveSaves() {
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  // A box would wait for a person (a refused save is reported in one).
  kv_Platform_SetMessageBoxesShown(0);
  // Every child's engine starts from the game folder's files.
  if (!MakeFolder() || setenv("VQ_GAME_DIR", GameFiles().c_str(), 1) != 0) {
    std::printf("the saves' folder could not be made\n");
    return 1;
  }
  const childrun::Run written = childrun::InChild(WriteSaves);
  if (written.status != 0) {
    std::printf("the saves could not be written\n");
    RemoveSaves();
    return 1;
  }
  std::vector<std::string> names;
  for (const Shape& shape : kShapes) names.push_back(shape.name);
  return childrun::RunAndPrintGoals(
      argc, argv, names, "load", Measure, Answer, RemoveSaves,
      "A save with its blocks at their worst against a plain read of it");
}
