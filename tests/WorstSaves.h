// The worst shapes of a saved game's blocks within the save's shared bounds,
// built from a game state the engine wrote itself, for bench_save_worst and
// for the whole-program quit test:
// - costumes: 4,096 slots (the table's most), every one naming one costume
//   file (kCostume) by another spelling that the file layer opens as that
//   file (letters' case, "./" and ".\" before it), and 4,096 instance
//   slots; or the table at its most slots naming the costume once;
// - resources: the game's own, then the same costume file named by as many
//   spellings as the block keeps (65,536 entries in all);
// - text objects: as many as there may be (64), each a copy of the game's
//   one object with as many wide letters as their share of the glyph budget
//   takes in the staged game's overlay font;
// - primitives: as many as a frame may draw (512), copies of the game's
//   rectangle (filled, as many as the fill bound takes) and line;
// - the scripts: the last tag made at its bound, the most tasks the scripts
//   can start (16,384), and a saved chunk of long nested lists (3.9 MB of
//   text, the most that compiles under the heap's cap), compiled again by
//   the restore.
// The game state they are built from holds one costume (under handle 1),
// one text object, and one rectangle and one line, as an ordinary game that
// shows them.
//
// The spellings are the file layer's: the costume must be in the game
// folder the file layer looks in when they are made.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HostileSaves.h"
#include "engine/Res.h"
#include "lua31/lua31_State.h"
#include "presentation/drevPrimitive.h"
#include "presentation/drevText.h"

namespace worstsave {

constexpr char kCostume[] = "worst.cos";
constexpr uint32_t kCostumeSlots = 4096;  // the costume table's most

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

using hostile::detail::GetU32;
using hostile::detail::PutU32;

// The body of the stream's first block between `start` and `end`; empty
// when there is none.
inline std::vector<uint8_t> Body(const std::vector<uint8_t>& stream, const char* start,
                                 const char* end) {
  size_t from = 0, to = 0;
  if (!hostile::detail::BlockBounds(stream, start, end, false, &from, &to)) return {};
  return {stream.begin() + static_cast<long>(from), stream.begin() + static_cast<long>(to)};
}

inline std::string Identity(const char* name) {
  char identity[4096];
  const size_t length = Res_FileIdentity(name, identity, sizeof identity);
  return length < sizeof identity ? std::string(identity, length) : std::string();
}

// Up to `most` spellings of the costume's name, each at most 31 characters,
// that the file layer opens as the costume's file: its letters in every
// case, behind up to eight "./" or ".\" components.
inline std::vector<std::string> Spellings(size_t most) {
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
inline std::vector<uint8_t> CostumesBySpellings(const std::vector<std::string>& spellings) {
  return hostile::CostumeBlock(
      kCostumeSlots, {spellings.begin(), spellings.begin() + kCostumeSlots}, kCostumeSlots);
}

// The game's table (its one costume under handle 1) at the most slots, the
// worst costume in the next.
inline std::vector<uint8_t> CostumeOnce(const std::vector<uint8_t>& base) {
  if (base.size() < 8 + 36 + 4 || GetU32(base, 4) != 1 || GetU32(base, 8) != 1) return {};
  const char* field = reinterpret_cast<const char*>(base.data()) + 12;  // 32 bytes
  const std::string ordinary(field, strnlen(field, 32));
  return hostile::CostumeBlock(kCostumeSlots, {ordinary, kCostume}, kCostumeSlots);
}

// The game's resources, then the costume by every spelling, to the block's
// bound.
inline std::vector<uint8_t> Resources(const std::vector<uint8_t>& base,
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

// The game's text object again and again, as many as there may be, their
// letters sharing the glyph budget of all of them: a W of the overlay font
// (44 pixels) draws a quad of 44 x 32 pixels; 48 x 32 keeps a margin.
inline std::vector<uint8_t> Texts(const std::vector<uint8_t>& base) {
  constexpr size_t kRecord = TEXT_MAX + 3 * 8 + 19 * 4 + 4 + 4 + 8;
  constexpr size_t kSavedId = kRecord - 8;
  if (base.size() != 4 + kRecord + 3 * 8 || GetU32(base, 0) != 1) return {};
  const std::vector<uint8_t> record(base.begin() + 4, base.begin() + 4 + kRecord);
  constexpr int64_t kWideLetter = 48 * 32;
  const size_t characters =
      static_cast<size_t>(TEXT_GLYPH_AREA_MOST / TEXT_OBJECTS_MAX / kWideLetter);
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

// The game's rectangle (filled) and line again and again, as many as a
// frame may draw: as many rectangles as the fill bound takes.
inline std::vector<uint8_t> Primitives(const std::vector<uint8_t>& base) {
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
inline std::vector<uint8_t> Scripts(unsigned blocks) {
  const std::string text = blocks & kChunk ? hostile::NestedListsText() : "";
  const bool tasks = blocks & kTasks;
  return hostile::RuntimeStateAt(tasks ? lua31::TAG_LAST_NEW : lua31::TAG_FIRST_NEW + 1,
                                 tasks ? static_cast<uint32_t>(lua31::kMaxTasks) : 0, "PrintLine",
                                 blocks & kChunk ? &text : nullptr);
}

// A worst block: the shapes it serves, its magics and its body (empty when
// the game's own block is not laid out as expected).
struct Block {
  unsigned shapes;
  const char *start, *end;
  std::vector<uint8_t> body;
};

// Every worst block of the game state `base`, by the costume's spellings.
inline std::vector<Block> WorstBlocks(const std::vector<uint8_t>& base,
                                      const std::vector<std::string>& spellings) {
  const std::vector<uint8_t> costumes = Body(base, "COSS", "COSE");
  return {
      {kCostumes, "COSS", "COSE", CostumesBySpellings(spellings)},
      {kCostumeOnce, "COSS", "COSE", CostumeOnce(costumes)},
      {kResources, "RESS", "RESE", Resources(Body(base, "RESS", "RESE"), spellings)},
      {kTexts, "TEXS", "TEXE", Texts(Body(base, "TEXS", "TEXE"))},
      {kPrimitives, "PRMS", "PRME", Primitives(Body(base, "PRMS", "PRME"))},
      {kTasks, "LUAS", "LUAE", Scripts(kTasks)},
      {kChunk, "LUAS", "LUAE", Scripts(kChunk)},
      {kScripts, "LUAS", "LUAE", Scripts(kScripts)},
  };
}

// The game state `base` with the blocks of the shape `shape` (a set of the
// flags above) replaced by their worst; empty when one could not be placed.
inline std::vector<uint8_t> Shaped(const std::vector<uint8_t>& base,
                                   const std::vector<Block>& blocks, unsigned shape) {
  std::vector<uint8_t> stream = base;
  for (const Block& block : blocks) {
    // The scripts' block of the shape's parts of it.
    const bool scripts = block.shapes & kScripts;
    if (scripts ? (shape & kScripts) != block.shapes : !(shape & block.shapes)) continue;
    stream = hostile::Spliced(stream, block.start, block.end, block.body,
                              std::strcmp(block.start, "LUAS") == 0);
  }
  return stream;
}

}  // namespace worstsave
