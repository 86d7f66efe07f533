// The costliest saves a hostile game or mod can hand the engine, for the
// tests and for bench_bound_cost: texts chosen so that an unkeyed string
// hash maps every one of them to the same value, the scripting runtime's
// state stream of a table keyed by such texts, the scripts' data block
// (what GetSaveGameData reads) of such texts, the chunk texts a restore
// compiles again at their costliest, a game state whose costume table names
// one costume file many times, a sets' block whose object state is copied
// many times, and the splicing of a block's body into a game state the
// engine wrote.
//
// The hash the texts collide in is the one the runtime used while its string
// hash took no secret key: 64-bit multiply and shift steps, each one to one,
// so that for 8-byte texts every final value has exactly one text. Picking
// the final values that fold to one 32-bit hash gives as many texts as asked.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace hostile {

namespace detail {

inline uint64_t Inverse(uint64_t odd) {
  uint64_t x = odd;
  for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
  return x;
}

inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The little-endian word at `at` (at + 4 within the bytes).
inline uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return v;
}

// Where the body of the stream's block lies: after the first `start` magic,
// up to the `end` magic after it (the last one for `lastEnd`). False when
// the stream has no such block.
inline bool BlockBounds(const std::vector<uint8_t>& stream, const char* start, const char* end,
                        bool lastEnd, size_t* from, size_t* to) {
  *from = *to = 0;
  for (size_t i = 0; i + 4 <= stream.size(); ++i) {
    if (!*from && std::memcmp(stream.data() + i, start, 4) == 0) {
      *from = i + 4;
    } else if (*from && std::memcmp(stream.data() + i, end, 4) == 0) {
      *to = i;
      if (!lastEnd) break;
    }
  }
  return *from && *to >= *from;
}

inline void PutText(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// The start of the scripting runtime's saved state (lua_Save's stream,
// version 1) up to its tasks: no io library, error method, tag methods or
// references, and the globals introduced as table 0.
inline void PutRuntimeHead(std::vector<uint8_t>& out, int32_t lastTag, uint32_t nextTask) {
  PutU32(out, 0x31335156);  // "VQ31"
  PutU32(out, 1);           // version
  PutU32(out, static_cast<uint32_t>(lastTag));
  PutU32(out, 0);  // no io library
  PutU32(out, nextTask);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(0x5A + i));  // random state
  out.push_back(0);                                                           // no error method
  PutU32(out, 0);                                                             // tag methods
  PutU32(out, 0);                                                             // references
  PutU32(out, 0);                                                             // free references
  out.push_back(4);  // the globals: table 0
}

}  // namespace detail

// `count` different texts of 8 bytes that the unkeyed hash maps to one value;
// with `noZero`, none holds a zero byte (texts that a reader cuts at their
// first zero).
inline std::vector<std::string> CollidingTexts(size_t count, bool noZero = false) {
  constexpr uint64_t kStart = 0x9E3779B97F4A7C15ULL ^ 8;  // the state before the text
  constexpr uint64_t kBlock = 0xff51afd7ed558ccdULL;
  constexpr uint64_t kTail = 0xc4ceb9fe1a85ec53ULL;
  const uint64_t inverseBlock = detail::Inverse(kBlock);
  const uint64_t inverseTail = detail::Inverse(kTail);
  std::vector<std::string> texts;
  texts.reserve(count);
  for (uint64_t j = 1; texts.size() < count; ++j) {
    // The last state: its two halves fold to the hash 0.
    const uint64_t last = j << 32 | (j & 0xFFFFFFFFu);
    uint64_t h = last ^ (last >> 29) ^ (last >> 58);
    h *= inverseTail;
    h ^= h >> 32;
    const uint64_t word = (h * inverseBlock) ^ kStart;
    std::string text(8, '\0');
    std::memcpy(text.data(), &word, 8);
    if (noZero && text.find('\0') != std::string::npos) continue;
    texts.push_back(std::move(text));
  }
  return texts;
}

// The scripting runtime's saved state (lua_Save's stream, version 1) whose
// globals hold one field, `t`: a table with each text as a key, each key's
// value the string "t".
inline std::vector<uint8_t> RuntimeStateWithKeys(const std::vector<std::string>& keys) {
  using detail::PutText;
  using detail::PutU32;
  constexpr uint32_t kTableTag = static_cast<uint32_t>(-4);
  std::vector<uint8_t> out;
  detail::PutRuntimeHead(out, -7, 1);  // no tag made by newtag, no task
  PutU32(out, 0);                      // tasks
  // Table 0: { t = table 1 }, "t" being string 0.
  PutU32(out, kTableTag);
  PutU32(out, 0);
  PutU32(out, 1);
  out.push_back(2);
  PutU32(out, 1);
  out.push_back('t');
  out.push_back(4);
  // Table 1: the keys.
  PutU32(out, kTableTag);
  PutU32(out, 0);
  PutU32(out, static_cast<uint32_t>(keys.size()));
  for (const std::string& key : keys) {
    out.push_back(2);
    PutU32(out, static_cast<uint32_t>(key.size()));
    PutText(out, key);
    out.push_back(3);
    PutU32(out, 0);
  }
  PutU32(out, 0x45335156);  // "VQ3E"
  return out;
}

// A scripting runtime's saved state at the bounds of what its scripts make:
// its last tag made by newtag is `lastTag`; `tasks` tasks wait to start, each
// to run the engine function named `native`; and with `chunk`, the global
// `f` is the main function of a chunk of that text, compiled again by the
// restore.
inline std::vector<uint8_t> RuntimeStateAt(int32_t lastTag, uint32_t tasks,
                                           const std::string& native = "print",
                                           const std::string* chunk = nullptr) {
  using detail::PutText;
  using detail::PutU32;
  auto putString = [](std::vector<uint8_t>& out, const std::string& text) {
    out.push_back(2);
    PutU32(out, static_cast<uint32_t>(text.size()));
    PutText(out, text);
  };
  std::vector<uint8_t> out;
  detail::PutRuntimeHead(out, lastTag, tasks + 1);
  PutU32(out, tasks);
  for (uint32_t id = 1; id <= tasks; ++id) {
    PutU32(out, id);
    out.push_back(0);  // not started
    PutU32(out, 1);    // its stack: the function
    out.push_back(7);
    if (id == 1) {
      putString(out, native);
    } else {
      out.push_back(3);  // string 0
      PutU32(out, 0);
    }
    PutU32(out, 0);  // no frames
  }
  // Table 0: { f = closure 1 } with a chunk.
  PutU32(out, static_cast<uint32_t>(-4));
  PutU32(out, 0);
  PutU32(out, chunk ? 1 : 0);
  if (chunk) {
    putString(out, "f");
    out.push_back(5);
    out.push_back(1);  // a new chunk
    putString(out, "saved chunk");
    PutU32(out, 0);  // no directive outcomes
    PutU32(out, static_cast<uint32_t>(chunk->size()));
    PutText(out, *chunk);
    PutU32(out, 0);  // its main function
    PutU32(out, 0);  // no up-values
  }
  PutU32(out, 0x45335156);  // "VQ3E"
  return out;
}

// A text of `unit` again and again between `head` and `tail`, at most
// `bytes` long.
inline std::string FilledText(const std::string& head, const std::string& unit,
                              const std::string& tail, size_t bytes) {
  std::string text = head;
  text.reserve(bytes);
  while (text.size() + unit.size() + tail.size() <= bytes) text += unit;
  return text + tail;
}

// A statement of nested lists, each of 50,000 items (the most a list
// holds), each item `item` (a number by default; a name, a table or a call
// make a node or more each): as many of them (3.9 MB of text, a token a
// byte) as the heap's default cap lets the statement compile. The lists are
// one constructor between `head` and `tail` (an assignment's value by
// default; a loop's condition, say).
inline std::string NestedListsText(const std::string& item = "1,",
                                   const std::string& head = "t = {",
                                   const std::string& tail = "}") {
  const std::string inner = FilledText("{", item, "},", 3 + 50000 * item.size());
  return FilledText(head, inner, tail, size_t{3900} << 10);
}

// The scripts' data block as SubmitSaveGameData writes it (and
// GetSaveGameData reads it): the byte count of the records, then each text
// with its terminating zero.
inline std::vector<uint8_t> SaveDataBlock(const std::vector<std::string>& texts) {
  std::vector<uint8_t> records;
  for (const std::string& text : texts) {
    detail::PutU32(records, static_cast<uint32_t>(text.size() + 1));
    detail::PutText(records, text);
    records.push_back(0);
  }
  std::vector<uint8_t> out;
  detail::PutU32(out, static_cast<uint32_t>(records.size()));
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

// The chore library's block of a save (the body between "COSS" and "COSE")
// whose table has `slots` slots, handles 1, 2, ... naming the costume files
// `names` in order (each cut to the table's 31 characters), and `instances`
// instance slots.
inline std::vector<uint8_t> CostumeBlock(uint32_t slots, const std::vector<std::string>& names,
                                         uint32_t instances) {
  std::vector<uint8_t> block;
  detail::PutU32(block, slots);
  detail::PutU32(block, static_cast<uint32_t>(names.size()));
  uint32_t handle = 0;
  for (const std::string& name : names) {
    detail::PutU32(block, ++handle);
    char field[32] = {};
    std::memcpy(field, name.data(), std::min<size_t>(name.size(), 31));
    block.insert(block.end(), field, field + 32);
  }
  detail::PutU32(block, instances);
  return block;
}

// A game-state stream (uncompressed, as the engine writes it: the version
// word, the "LCBS" block, then the "COSS" block) whose costume table names
// the costume files `names`, in order, each under a handle of its own (1, 2,
// ...) in a table of as many slots; the instance slot count and every other
// block are kept. Empty when the stream is not laid out so, or a name does
// not fit the table's 32-byte field.
inline std::vector<uint8_t> CostumeTable(const std::vector<uint8_t>& stream,
                                         const std::vector<std::string>& names) {
  auto u32 = [&](size_t at) { return detail::GetU32(stream, at); };
  auto magic = [&](size_t at, const char* text) {
    return at + 4 <= stream.size() && std::memcmp(stream.data() + at, text, 4) == 0;
  };
  if (stream.size() < 12 || !magic(4, "LCBS")) return {};
  const uint64_t costumes = 12 + uint64_t{u32(8)} + 4;  // past "LCBE"
  if (costumes + 12 > stream.size() || !magic(costumes - 4, "LCBE") || !magic(costumes, "COSS")) {
    return {};
  }
  const uint64_t instances = costumes + 12 + 36 * uint64_t{u32(costumes + 8)};
  if (instances + 8 > stream.size() || !magic(instances + 4, "COSE")) return {};
  std::vector<uint8_t> out(stream.begin(), stream.begin() + static_cast<long>(costumes + 4));
  detail::PutU32(out, static_cast<uint32_t>(names.size()));
  detail::PutU32(out, static_cast<uint32_t>(names.size()));
  uint32_t handle = 0;
  for (const std::string& name : names) {
    if (name.size() >= 32) return {};
    detail::PutU32(out, ++handle);
    char field[32] = {};
    std::memcpy(field, name.data(), name.size());
    out.insert(out.end(), field, field + 32);
  }
  out.insert(out.end(), stream.begin() + static_cast<long>(instances), stream.end());
  return out;
}

// `stream` with the body between the first `start` magic and the `end`
// magic after it (the last one for `lastEnd`) replaced by `body`; empty when
// the stream has no such block.
inline std::vector<uint8_t> Spliced(const std::vector<uint8_t>& stream, const char* start,
                                    const char* end, const std::vector<uint8_t>& body,
                                    bool lastEnd) {
  size_t from = 0, to = 0;
  if (!detail::BlockBounds(stream, start, end, lastEnd, &from, &to)) return {};
  std::vector<uint8_t> spliced(stream.begin(), stream.begin() + static_cast<long>(from));
  spliced.insert(spliced.end(), body.begin(), body.end());
  spliced.insert(spliced.end(), stream.begin() + static_cast<long>(to), stream.end());
  return spliced;
}

// The sets' block of a save (the body between "ROMS" and "ROME") whose one
// object state of the image `image`, alone in its setup, is copied `copies`
// times, each showing the frame `frame` (its record: kind, image name and
// depth image name of 32 bytes each, draw flag, frame, depth frame). Empty
// when the block holds no such state.
inline std::vector<uint8_t> ObjectStatesCopied(const std::vector<uint8_t>& body,
                                               const std::string& image, uint32_t copies,
                                               int32_t frame) {
  constexpr size_t kRecord = 4 + 32 + 32 + 4 + 4 + 4;
  char name[32] = {};
  if (image.size() >= sizeof name) return {};
  std::memcpy(name, image.data(), image.size());
  for (size_t at = 8; at + kRecord <= body.size(); ++at) {
    if (std::memcmp(body.data() + at + 4, name, sizeof name) != 0 ||
        detail::GetU32(body, at - 4) != 1) {
      continue;
    }
    std::vector<uint8_t> record(body.begin() + static_cast<long>(at),
                                body.begin() + static_cast<long>(at + kRecord));
    std::memcpy(record.data() + 4 + 32 + 32 + 4, &frame, 4);
    std::vector<uint8_t> out(body.begin(), body.begin() + static_cast<long>(at - 4));
    detail::PutU32(out, copies);
    for (uint32_t i = 0; i < copies; ++i) out.insert(out.end(), record.begin(), record.end());
    out.insert(out.end(), body.begin() + static_cast<long>(at + kRecord), body.end());
    return out;
  }
  return {};
}

// A game-state stream compressed as a save compresses it; empty on failure.
inline std::vector<uint8_t> Packed(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> packed(compressBound(stream.size()));
  uLongf size = packed.size();
  if (compress(packed.data(), &size, stream.data(), stream.size()) != Z_OK) return {};
  packed.resize(size);
  return packed;
}

// The same, naming one costume file `times` times: a restore that reads the
// file for each entry costs `times` loads of it (a slow load for the quit
// test, with a costume of some megabytes).
inline std::vector<uint8_t> CostumeTableNamingOneFile(const std::vector<uint8_t>& stream,
                                                      const std::string& name, uint32_t times) {
  return CostumeTable(stream, std::vector<std::string>(times, name));
}

}  // namespace hostile
