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
// shared bounds (16 MB of stream, 4 MB once compressed):
// - costumes: 4,096 slots (the table's most), every one naming one costume
//   file of 4 MB (the costumes' bound) by another spelling that the file
//   layer opens as that file (letters' case, "./" and ".\" before it), and
//   4,096 instance slots;
// - resources: the ordinary game's, then the same costume file named by as
//   many spellings as the block keeps (65,536 entries in all);
// - text objects: as many as there may be (64), their characters at the
//   bound of all of them (1,024), each a copy of the ordinary game's object;
// - primitives: as many as a frame may draw (512), copies of the ordinary
//   rectangle (filled, as many as the fill bound takes) and line;
// - the scripts: the last tag made at its bound, the most tasks the scripts
//   can start (16,384), and a saved chunk of long nested lists (3.9 MB of
//   text, the most that compiles under the heap's cap), compiled again by
//   the restore.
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
#include "../tests/WorstWorldFiles.h"
#include "BenchRatio.h"
#include "ChildRun.h"
#include "engine/Res.h"
#include "engine/drevMain_Save.h"
#include "lua31/lua31_State.h"
#include "platform/kv_DataBounds.h"
#include "platform/kv_Platform.h"
#include "platform/kv_Save.h"
#include "presentation/drevPrimitive.h"
#include "presentation/drevText.h"

namespace {

constexpr char kCostume[] = "worst.cos";
constexpr uint32_t kCostumeSlots = 4096;  // the costume table's most
constexpr uint32_t kOrdinarySlot = 1;
constexpr uint32_t kLoadSlot = 2;

// The blocks a shape replaces.
enum : unsigned {
  kCostumes = 1,     // every slot naming the costume, by its spellings
  kCostumeOnce = 2,  // the table at its most slots, naming the costume once
  kResources = 4,
  kTexts = 8,
  kPrimitives = 16,
  kTasks = 32,  // the scripts' last tag and tasks
  kChunk = 64,  // the scripts' saved chunk
};
constexpr unsigned kScripts = kTasks | kChunk;
constexpr unsigned kAllButCostumes = kResources | kTexts | kPrimitives | kScripts;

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

using hostile::detail::PutU32;
uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return v;
}

// The body of the stream's first block between `start` and `end`; empty
// when there is none.
std::vector<uint8_t> Body(const std::vector<uint8_t>& stream, const char* start, const char* end) {
  for (size_t i = 0; i + 4 <= stream.size(); ++i) {
    if (std::memcmp(stream.data() + i, start, 4) != 0) continue;
    for (size_t j = i + 4; j + 4 <= stream.size(); ++j) {
      if (std::memcmp(stream.data() + j, end, 4) == 0) {
        return {stream.begin() + static_cast<long>(i + 4), stream.begin() + static_cast<long>(j)};
      }
    }
  }
  return {};
}

// ---- The worst blocks ------------------------------------------------------------

std::string Identity(const char* name) {
  char identity[4096];
  const size_t length = Res_FileIdentity(name, identity, sizeof identity);
  return length < sizeof identity ? std::string(identity, length) : std::string();
}

// Up to `most` spellings of the costume's name, each at most 31 characters,
// that the file layer opens as the costume's file: its letters in every
// case, behind up to eight "./" or ".\" components.
std::vector<std::string> Spellings(size_t most) {
  const std::string file = Identity(kCostume);
  std::vector<std::string> spellings;
  for (int components = 0; components <= 8 && spellings.size() < most; ++components) {
    for (uint32_t separators = 0; separators < (1u << components); ++separators) {
      std::string prefix;
      for (int c = 0; c < components; ++c) prefix += separators >> c & 1 ? ".\\" : "./";
      for (uint32_t cases = 0; cases < 256 && spellings.size() < most; ++cases) {
        std::string name = kCostume;
        int letter = 0;
        for (char& ch : name) {
          if (ch >= 'a' && ch <= 'z' && (cases >> letter++ & 1)) ch = static_cast<char>(ch - 32);
        }
        name = prefix + name;
        if (Identity(name.c_str()) == file) spellings.push_back(name);
      }
      if (spellings.size() >= most) break;
    }
  }
  return spellings;
}

// The costume table of every slot naming the costume by another spelling.
std::vector<uint8_t> CostumesBySpellings(const std::vector<std::string>& spellings) {
  return hostile::CostumeBlock(
      kCostumeSlots, {spellings.begin(), spellings.begin() + kCostumeSlots}, kCostumeSlots);
}

// The ordinary game's table (its one costume under handle 1) at the most
// slots, the worst costume in the next.
std::vector<uint8_t> CostumeOnce(const std::vector<uint8_t>& base) {
  if (base.size() < 8 + 36 + 4 || GetU32(base, 4) != 1 || GetU32(base, 8) != 1) return {};
  const std::string ordinary(reinterpret_cast<const char*>(base.data()) + 12);
  return hostile::CostumeBlock(kCostumeSlots, {ordinary, kCostume}, kCostumeSlots);
}

// The ordinary game's resources, then the costume by every spelling, to the
// block's bound.
std::vector<uint8_t> Resources(const std::vector<uint8_t>& base,
                               const std::vector<std::string>& spellings) {
  if (base.size() < 4) return {};
  const uint32_t ordinary = GetU32(base, 0);
  if (ordinary >= kResMaxSaved) return {};
  const size_t extra = std::min<size_t>(spellings.size(), kResMaxSaved - ordinary);
  std::vector<uint8_t> body;
  PutU32(body, static_cast<uint32_t>(ordinary + extra));
  body.insert(body.end(), base.begin() + 4, base.end());
  for (size_t i = 0; i < extra; ++i) {
    PutU32(body, static_cast<uint32_t>(spellings[i].size()));
    body.insert(body.end(), spellings[i].begin(), spellings[i].end());
    PutU32(body, Res_Tag("COST"));
    PutU32(body, static_cast<uint32_t>(0x40000000u + i));  // a saved identity of its own
    PutU32(body, 0);
  }
  return body;
}

// The ordinary game's text object again and again, as many as there may be,
// their characters sharing the bound of all of them.
std::vector<uint8_t> Texts(const std::vector<uint8_t>& base) {
  constexpr size_t kRecord = TEXT_MAX + 3 * 8 + 19 * 4 + 4 + 4 + 8;
  constexpr size_t kSavedId = kRecord - 8;
  if (base.size() != 4 + kRecord + 3 * 8 || GetU32(base, 0) != 1) return {};
  const std::vector<uint8_t> record(base.begin() + 4, base.begin() + 4 + kRecord);
  const size_t characters = TEXT_CHARS_MAX / TEXT_OBJECTS_MAX;
  std::vector<uint8_t> body;
  PutU32(body, TEXT_OBJECTS_MAX);
  for (int i = 0; i < TEXT_OBJECTS_MAX; ++i) {
    std::vector<uint8_t> copy = record;
    std::fill(copy.begin(), copy.begin() + TEXT_MAX, 0);
    std::fill(copy.begin(), copy.begin() + static_cast<long>(characters), 'W');
    const int64_t savedId = 1000 + i;
    std::memcpy(copy.data() + kSavedId, &savedId, 8);
    body.insert(body.end(), copy.begin(), copy.end());
  }
  body.insert(body.end(), base.end() - 3 * 8, base.end());
  return body;
}

// The ordinary game's rectangle (filled) and line again and again, as many
// as a frame may draw: as many rectangles as the fill bound takes.
std::vector<uint8_t> Primitives(const std::vector<uint8_t>& base) {
  constexpr size_t kRecord = 48;
  if (base.size() != 4 + 2 * kRecord || GetU32(base, 0) != 2) return {};
  const size_t rectAt = GetU32(base, 4) == kPrimitiveRect ? 4 : 4 + kRecord;
  const size_t lineAt = rectAt == 4 ? 4 + kRecord : 4;
  if (GetU32(base, rectAt) != kPrimitiveRect || GetU32(base, lineAt) != kPrimitiveLine) return {};
  auto word = [&](size_t at, int index) {
    return static_cast<int32_t>(GetU32(base, at + 4 * index));
  };
  const int64_t area = int64_t{std::abs(word(rectAt, 5) - word(rectAt, 3)) + 1} *
                       (std::abs(word(rectAt, 6) - word(rectAt, 4)) + 1);
  const int64_t rects = std::min<int64_t>(PRIMITIVES_MOST, PRIMITIVE_FILL_MOST / area);
  std::vector<uint8_t> body;
  PutU32(body, PRIMITIVES_MOST);
  for (int i = 0; i < PRIMITIVES_MOST; ++i) {
    const size_t at = i < rects ? rectAt : lineAt;
    std::vector<uint8_t> copy(base.begin() + static_cast<long>(at),
                              base.begin() + static_cast<long>(at + kRecord));
    const int32_t id = i + 1;
    std::memcpy(copy.data() + 4, &id, 4);
    body.insert(body.end(), copy.begin(), copy.end());
  }
  return body;
}

// The scripts' state at its bounds: the last tag and the tasks (each
// waiting to run an engine function), the chunk, or both.
std::vector<uint8_t> Scripts(unsigned blocks) {
  const std::string text = blocks & kChunk ? hostile::NestedListsText() : "";
  const bool tasks = blocks & kTasks;
  return hostile::RuntimeStateAt(tasks ? lua31::TAG_LAST_NEW : lua31::TAG_FIRST_NEW + 1,
                                 tasks ? static_cast<uint32_t>(lua31::kMaxTasks) : 0, "PrintLine",
                                 blocks & kChunk ? &text : nullptr);
}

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
  struct Block {
    unsigned shapes;
    const char *start, *end;
    std::vector<uint8_t> body;
  };
  const std::vector<uint8_t> costumes = Body(base, "COSS", "COSE");
  const Block blocks[] = {
      {kCostumes, "COSS", "COSE", CostumesBySpellings(spellings)},
      {kCostumeOnce, "COSS", "COSE", CostumeOnce(costumes)},
      {kResources, "RESS", "RESE", Resources(Body(base, "RESS", "RESE"), spellings)},
      {kTexts, "TEXS", "TEXE", Texts(Body(base, "TEXS", "TEXE"))},
      {kPrimitives, "PRMS", "PRME", Primitives(Body(base, "PRMS", "PRME"))},
      {kTasks, "LUAS", "LUAE", Scripts(kTasks)},
      {kChunk, "LUAS", "LUAE", Scripts(kChunk)},
      {kScripts, "LUAS", "LUAE", Scripts(kScripts)},
  };
  for (const Block& block : blocks) {
    if (block.body.empty()) {
      std::printf("the block %s of the ordinary game is not laid out as expected\n", block.start);
      return;
    }
  }
  for (const Shape& shape : kShapes) {
    std::vector<uint8_t> stream = base;
    for (const Block& block : blocks) {
      // The scripts' block of the shape's parts of it.
      const bool scripts = block.shapes & kScripts;
      if (scripts ? (shape.blocks & kScripts) != block.shapes : !(shape.blocks & block.shapes)) {
        continue;
      }
      stream = hostile::Spliced(stream, block.start, block.end, block.body,
                                std::strcmp(block.start, "LUAS") == 0);
    }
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
