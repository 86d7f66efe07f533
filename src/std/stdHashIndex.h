// A table from 64-bit keys to 32-bit values for the indexes that loaders
// build while they read (a set's corners by grid cell, a costume's components
// by name): one array, open addressing, at most half full, and a bitmap of
// the keys' low bits that answers most look-ups of a missing key without
// touching the array. The keys are hashes that the caller makes with
// std_HashMix from std_HashSeed, a seed of the process's own, so that no
// file can choose keys that crowd one place of the table. The table keeps the
// first value given for a key. Header only: the chore library uses it too.
//
// stdHashIndexNarrow keeps only the keys' low 32 bits, in slots of 8 bytes
// rather than 16, so that a table of many keys takes half the memory (and
// half the caches): two keys alike in those bits share one value. It serves
// indexes that check what a value leads to (a set's corners by grid cell:
// two cells of one value share a chain, which costs looks, not answers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "std/stdProcessKey.h"

// Mixes a 64-bit value (every bit of the result depends on every bit given).
inline uint64_t std_HashMix(uint64_t h) {
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

// A seed of the process's own (std_ProcessKey).
inline uint64_t std_HashSeed() {
  return std_ProcessKey().k0;
}

// The hash of a text that a file, a save or a script chooses (a name kept
// in a std::unordered_map or set), mixed from the process's own seed so that
// no input can choose names that crowd one bucket.
struct stdKeyedTextHash {
  size_t operator()(std::string_view text) const {
    uint64_t h = std_HashSeed() ^ text.size();
    for (size_t i = 0; i < text.size(); i += 8) {
      uint64_t word = 0;
      std::memcpy(&word, text.data() + i, text.size() - i < 8 ? text.size() - i : 8);
      h = std_HashMix(h ^ word);
    }
    return size_t(h);
  }
};

template <typename Stored>
class stdHashIndexOf {
 public:
  // The key's value, or -1.
  int32_t Find(uint64_t key) const {
    if (slots_.empty() || !(bits_[Bit(key) >> 6] >> (Bit(key) & 63) & 1)) return -1;
    for (size_t at = key & Mask();; at = (at + 1) & Mask()) {
      const Slot& slot = slots_[at];
      if (slot.value < 0) return -1;
      if (slot.key == static_cast<Stored>(key)) return slot.value;
    }
  }
  // Gives the key the value unless it has one; answers the key's value.
  int32_t Insert(uint64_t key, int32_t value) {
    if (2 * (used_ + 1) > slots_.size()) Grow();
    for (size_t at = key & Mask();; at = (at + 1) & Mask()) {
      Slot& slot = slots_[at];
      if (slot.value >= 0) {
        if (slot.key == static_cast<Stored>(key)) return slot.value;
        continue;
      }
      slot = {static_cast<Stored>(key), value};
      bits_[Bit(key) >> 6] |= uint64_t{1} << (Bit(key) & 63);
      ++used_;
      return value;
    }
  }
  // Asks the processor for the slot where the key's look begins, ahead of an
  // Insert or Find of it.
  void Prefetch(uint64_t key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[key & Mask()]);
  }
  // Room for `count` keys in all, so that they go in without the table
  // growing (and moving every key it holds) on the way.
  void Reserve(size_t count) {
    size_t size = slots_.empty() ? 64 : slots_.size();
    while (size < 2 * count) size *= 2;
    if (size > slots_.size()) Resize(size);
  }
  void Clear() {
    slots_.clear();
    bits_.clear();
    used_ = 0;
  }

 private:
  struct Slot {
    Stored key;
    int32_t value;  // -1: empty
  };
  size_t Mask() const { return slots_.size() - 1; }
  // The bitmap holds four bits a slot, indexed by the key's high bits (the
  // slots take its low ones); a narrow table, which keeps no high bits to
  // index it by again when it grows, by its stored bits' upper half first.
  size_t Bit(uint64_t key) const {
    uint64_t bits = key >> 32;
    if constexpr (sizeof(Stored) < sizeof(uint64_t)) {
      const auto low = static_cast<uint32_t>(key);
      bits = low >> 16 | static_cast<uint64_t>(low & 0xFFFF) << 16;
    }
    return bits & (4 * slots_.size() - 1);
  }
  void Grow() { Resize(slots_.empty() ? 64 : 2 * slots_.size()); }
  void Resize(size_t size) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(size, Slot{0, -1});
    bits_.assign(slots_.size() / 16, 0);
    used_ = 0;
    for (const Slot& slot : old) {
      if (slot.value >= 0) Insert(slot.key, slot.value);
    }
  }

  std::vector<Slot> slots_;
  std::vector<uint64_t> bits_;
  size_t used_ = 0;
};

using stdHashIndex = stdHashIndexOf<uint64_t>;
using stdHashIndexNarrow = stdHashIndexOf<uint32_t>;
