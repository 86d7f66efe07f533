// The name index of a LABN archive (Res_File.cpp): which entry answers each
// name as a look-up sees it: the bytes from the entry's name offset up to the
// next zero byte of the name table, upper-cased; where names repeat, the
// entry listed later.
//
// Entries may name any offset of the table, so the names are the tails of
// the table's zero-terminated strings, and a hostile archive makes them long
// and alike: thousands of entries naming one name of megabytes, or every tail
// of it. The index is built in time that follows the table's size (and the
// entries' count times its logarithm), never a name's length times the
// entries that share it: the tails of every string read backwards form one
// tree whose edges are runs of the table's own bytes, and a name is the
// point of the tree at its length along its string's path. Each byte of a
// string the entries name is compared once when the tree is built; a look-up
// compares each byte of the name it asks for once.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

// An archive read's looks at a pending quit (kv_Platform_QuitPending), in
// the reader (Res_File.cpp) and the index's build: every loop counts the work
// it did in bytes of the index (a byte of a table read or upper-cased, 16 for
// each turn over an entry, a byte of a table filled) and the platform is
// asked each time the count has grown by kStride, so that no stage of a read
// runs long without a look, whatever the archive holds.
class ResIndexLook {
 public:
  static constexpr uint64_t kStride = uint64_t{64} << 10;
  // Work in bytes per turn over an entry.
  static constexpr uint64_t kEntry = 16;
  // True on a call that asked the platform and found a quit pending.
  bool Pending(uint64_t bytes) {
    handled_ += bytes;
    if (handled_ < next_) return false;
    next_ = handled_ + kStride;
    return Ask();
  }
  // Runs step(begin, end) over [0, count) in pieces of kStride bytes' worth of
  // entries, looking after each: false when a look found a quit.
  template <class Step>
  bool OverEntries(size_t count, Step step) {
    constexpr size_t kPiece = kStride / kEntry;
    for (size_t begin = 0; begin < count; begin += kPiece) {
      const size_t end = count - begin > kPiece ? begin + kPiece : count;
      step(begin, end);
      if (Pending(kEntry * (end - begin))) return false;
    }
    return true;
  }

 private:
  bool Ask();
  uint64_t handled_ = 0;  // since the read began
  uint64_t next_ = kStride;
};
// Tests only: `hook` is called on each ask with the work counted since the
// read began, before the platform is asked (null: none).
void Res_SetIndexLookHookForTest(void (*hook)(uint64_t handled));

class ResNameIndex {
 public:
  // Each entry's name offset and the entry, in the order of the entries.
  using NamedOffsets = std::vector<std::pair<uint32_t, uint32_t>>;
  // Builds the index of a name table whose last byte is a zero byte (the
  // caller checked it) for entries naming the given offsets (each inside the
  // table); the build sorts `named` in place and frees it. False when a quit
  // request cut the build short: the index is empty then.
  bool Build(const std::vector<char>& names, NamedOffsets named, ResIndexLook& look);
  // The entry that answers the name (upper-cased, without its terminator),
  // -1 when none does.
  int64_t Find(std::string_view name) const;
  void Clear();

 private:
  struct Node {
    uint32_t depth;  // bytes of the name from the string's end to here
    uint32_t end;    // the terminator of a string whose path runs through here
  };
  // Open addressing over 64-bit keys, for the tree's edges (node and byte)
  // and its named points (node and length).
  class Table {
   public:
    // Room for `count` keys; with a look, false when it found a quit (the
    // table is then to be cleared).
    bool Reserve(size_t count, ResIndexLook* look = nullptr);
    // The value stored under the key, or null.
    const uint32_t* Get(uint64_t key) const;
    void Put(uint64_t key, uint32_t value);
    // The table's slots, and the one where a key's probe starts.
    size_t SlotCount() const;
    size_t SlotOf(uint64_t key) const;
    // Puts the value under the key unless a value as large is stored there;
    // `start` is SlotOf(key).
    void KeepLargest(uint64_t key, size_t start, uint32_t value);
    void Clear();

   private:
    // A key and its value side by side, in 12 bytes: a probe reads one
    // cache line (seldom two), and a large table is a quarter smaller than
    // with the key's 8-byte alignment.
    struct Slot {
      uint32_t low, high;  // key + 1; 0 = empty
      uint32_t value;
      uint64_t Key() const { return uint64_t{high} << 32 | low; }
      void SetKey(uint64_t key) {
        low = static_cast<uint32_t>(key);
        high = static_cast<uint32_t>(key >> 32);
      }
    };
    size_t Find(uint64_t key, uint64_t start) const;
    std::vector<Slot> slots_;
    size_t used_ = 0;
  };

  // The byte at `depth` from a string's end, reading backwards.
  char ByteOf(uint32_t end, uint32_t depth) const { return (*names_)[end - 1 - depth]; }
  static uint64_t EdgeKey(uint32_t node, char byte) {
    return uint64_t{node} << 8 | static_cast<uint8_t>(byte);
  }
  static uint64_t PointKey(uint32_t node, uint32_t length) { return uint64_t{node} << 32 | length; }
  uint32_t NewNode(uint32_t depth, uint32_t end);
  // Puts the string ending at `end`, read backwards for `length` bytes, into
  // the tree.
  void Insert(uint32_t end, uint32_t length);

  const std::vector<char>* names_ = nullptr;
  std::vector<Node> nodes_;
  Table edges_;
  Table points_;  // the node at or below a name's point, and its length -> entry
};
