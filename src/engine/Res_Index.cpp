// The name index of a LABN archive (see Res_Index.h).
#include "engine/Res_Index.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/kv_Platform.h"

namespace {

// The tables' keys are spread by a seed of the run, so that no archive can
// be made to pile its keys on one slot.
uint64_t Spread(uint64_t key) {
  static const uint64_t seed =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      reinterpret_cast<uintptr_t>(&seed);
  uint64_t x = key ^ seed;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

void (*gLookHook)(uint64_t) = nullptr;

using ByOffset = ResNameIndex::NamedOffsets;  // offset, entry

// Sorts the pairs by offset, keeping the order of the pairs of one offset (a
// radix sort, a byte of the offset a pass, skipping a byte that every offset
// shares): entries listed in order come out as a sort of the pairs would
// put them, in pieces that each look at the quit.
bool SortByOffset(ByOffset& items, ResIndexLook& look) {
  const size_t count = items.size();
  // Entries listed in the order of their names (as an archive's writer lists
  // them) are sorted already: no pass of the sort would move one.
  bool sorted = true;
  if (!look.OverEntries(count, [&](size_t begin, size_t end) {
        for (size_t i = std::max<size_t>(begin, 1); sorted && i < end; ++i)
          sorted = items[i - 1].first <= items[i].first;
      })) {
    return false;
  }
  if (sorted) return true;
  size_t counts[4][256] = {};
  if (!look.OverEntries(count, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
          for (int k = 0; k < 4; ++k) ++counts[k][(items[i].first >> (8 * k)) & 0xFF];
      })) {
    return false;
  }
  ByOffset other;
  for (int k = 0; k < 4; ++k) {
    size_t* const at = counts[k];
    if (count == 0 || at[(items[0].first >> (8 * k)) & 0xFF] == count) continue;
    size_t sum = 0;
    for (int b = 0; b < 256; ++b) sum += std::exchange(at[b], sum);
    if (other.empty()) {
      // Made a piece at a time, as every large array of the build.
      other.reserve(count);
      if (!look.OverEntries(count, [&](size_t, size_t end) { other.resize(end); })) return false;
    }
    if (!look.OverEntries(count, [&](size_t begin, size_t end) {
          for (size_t i = begin; i < end; ++i)
            other[at[(items[i].first >> (8 * k)) & 0xFF]++] = items[i];
        })) {
      return false;
    }
    items.swap(other);
  }
  return true;
}

}  // namespace

bool ResIndexLook::Ask() {
  if (gLookHook) gLookHook(handled_);
  return kv_Platform_QuitPending() != 0;
}

void Res_SetIndexLookHookForTest(void (*hook)(uint64_t handled)) {
  gLookHook = hook;
}

// ---- The tables --------------------------------------------------------------------

bool ResNameIndex::Table::Reserve(size_t count, ResIndexLook* look) {
  size_t capacity = 16;
  while (capacity < 2 * count) capacity *= 2;
  if (capacity <= slots_.size()) return true;
  std::vector<Slot> slots = std::move(slots_);
  slots_.clear();
  slots_.reserve(capacity);
  used_ = 0;
  // The new slots are zeroed a piece at a time.
  constexpr size_t kPiece = ResIndexLook::kStride / sizeof(Slot);
  while (slots_.size() < capacity) {
    slots_.resize(std::min(capacity, slots_.size() + kPiece), Slot{0, 0, 0});
    if (look && look->Pending(kPiece * sizeof(Slot))) return false;
  }
  for (const Slot& slot : slots) {
    if (slot.Key()) Put(slot.Key() - 1, slot.value);
    if (look && look->Pending(ResIndexLook::kEntry)) return false;
  }
  return true;
}

size_t ResNameIndex::Table::SlotCount() const {
  return slots_.size();
}

size_t ResNameIndex::Table::SlotOf(uint64_t key) const {
  return Spread(key) & (slots_.size() - 1);
}

size_t ResNameIndex::Table::Find(uint64_t key, uint64_t start) const {
  const size_t mask = slots_.size() - 1;
  size_t slot = start & mask;
  while (slots_[slot].Key() && slots_[slot].Key() != key + 1) slot = (slot + 1) & mask;
  return slot;
}

const uint32_t* ResNameIndex::Table::Get(uint64_t key) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[Find(key, Spread(key))];
  return slot.Key() ? &slot.value : nullptr;
}

void ResNameIndex::Table::Put(uint64_t key, uint32_t value) {
  if (2 * (used_ + 1) > slots_.size()) Reserve(used_ + 1);
  Slot& slot = slots_[Find(key, Spread(key))];
  if (!slot.Key()) {
    slot.SetKey(key + 1);
    ++used_;
  }
  slot.value = value;
}

void ResNameIndex::Table::KeepLargest(uint64_t key, size_t start, uint32_t value) {
  if (2 * (used_ + 1) > slots_.size()) {
    Reserve(used_ + 1);
    start = SlotOf(key);
  }
  Slot& slot = slots_[Find(key, start)];
  if (!slot.Key()) {
    slot.SetKey(key + 1);
    ++used_;
  } else if (slot.value >= value) {
    return;
  }
  slot.value = value;
}

void ResNameIndex::Table::Clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  used_ = 0;
}

// ---- The tree ----------------------------------------------------------------------

uint32_t ResNameIndex::NewNode(uint32_t depth, uint32_t end) {
  nodes_.push_back({depth, end});
  return static_cast<uint32_t>(nodes_.size() - 1);
}

void ResNameIndex::Insert(uint32_t end, uint32_t length) {
  uint32_t node = 0;
  uint32_t depth = 0;
  while (depth < length) {
    const char byte = ByteOf(end, depth);
    const uint32_t* next = edges_.Get(EdgeKey(node, byte));
    if (!next) {
      edges_.Put(EdgeKey(node, byte), NewNode(length, end));
      return;
    }
    const uint32_t child = *next;
    const uint32_t childDepth = nodes_[child].depth;
    const uint32_t childEnd = nodes_[child].end;
    // The edge to the child spells the child's string from `depth` on.
    const uint32_t limit = std::min(childDepth, length);
    uint32_t k = depth + 1;
    while (k < limit && ByteOf(end, k) == ByteOf(childEnd, k)) ++k;
    if (k == childDepth) {
      node = child;
      depth = k;
      continue;
    }
    // The strings part at k (or this one ends there): the edge is split.
    const uint32_t middle = NewNode(k, childEnd);
    edges_.Put(EdgeKey(node, byte), middle);
    edges_.Put(EdgeKey(middle, ByteOf(childEnd, k)), child);
    if (k < length) edges_.Put(EdgeKey(middle, ByteOf(end, k)), NewNode(length, end));
    return;
  }
}

bool ResNameIndex::Build(const std::vector<char>& names, NamedOffsets byOffset,
                         ResIndexLook& look) {
  Clear();
  names_ = &names;
  const size_t count = byOffset.size();
  auto abandon = [this] {
    Clear();
    return false;
  };

  // The entries by name offset; the string an offset names ends at the first
  // zero byte from it on, found by one walk over the table.
  if (!SortByOffset(byOffset, look)) return abandon();
  std::vector<uint32_t> ends;
  ends.reserve(count);
  size_t at = 0, strings = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t from = std::max<size_t>(at, byOffset[i].first);
    const void* zero = std::memchr(names.data() + from, 0, names.size() - from);
    ends.push_back(static_cast<uint32_t>(static_cast<const char*>(zero) - names.data()));
    strings += i == 0 || ends[i] != ends[i - 1];
    if (look.Pending(ResIndexLook::kEntry + (ends[i] - from))) return abandon();
    at = ends[i];
  }

  // Each string once, as far back as its first named byte: a node and an
  // edge for each at the most, and one more where it parts from another.
  nodes_.reserve(2 * strings + 1);
  NewNode(0, 0);  // the root: the empty name
  if (!edges_.Reserve(2 * strings, &look) || !points_.Reserve(count, &look)) return abandon();
  for (size_t i = 0; i < count;) {
    size_t next = i + 1;
    while (next < count && ends[next] == ends[i]) ++next;
    const uint32_t length = ends[i] - byOffset[i].first;
    Insert(ends[i], length);
    if (look.Pending(ResIndexLook::kEntry * (next - i))) return abandon();
    i = next;
  }

  // Each named length of each string: its point is the first node at or
  // below that length on the string's path; the later entry keeps it. The
  // points' keys are spread over all of a table that a large archive's
  // outgrows the processor's caches: the points are made first, then put
  // into the table a region of it at a time, each region small enough for
  // the caches, so that each slot is filled there rather than fetched from
  // memory. (The later entry keeps a point whatever order they go in.)
  struct Point {
    uint64_t key;
    uint32_t entry;
    uint32_t slot;  // where the key's probe starts (an index within its
                    // bound has some millions of slots at most)
  };
  constexpr size_t kRegionSlots = size_t{1} << 15;
  const size_t slots = points_.SlotCount();
  const size_t regions = slots > kRegionSlots ? slots / kRegionSlots : 1;
  int shift = 0;  // a slot's region: slot >> shift
  while ((size_t{1} << shift) < slots / regions) ++shift;
  std::vector<size_t> starts(regions + 1, 0);
  std::vector<Point> made;
  made.reserve(count);
  for (size_t i = 0; i < count;) {
    size_t next = i + 1;
    while (next < count && ends[next] == ends[i]) ++next;
    const uint32_t end = ends[i];
    uint32_t node = 0;
    for (size_t j = next; j-- > i;) {  // offsets falling: lengths rising
      const uint32_t length = end - byOffset[j].first;
      while (nodes_[node].depth < length)
        node = *edges_.Get(EdgeKey(node, ByteOf(end, nodes_[node].depth)));
      const uint64_t key = PointKey(node, length);
      const auto slot = static_cast<uint32_t>(points_.SlotOf(key));
      made.push_back({key, byOffset[j].second, slot});
      ++starts[(slot >> shift) + 1];
      if (look.Pending(ResIndexLook::kEntry)) return abandon();
    }
    i = next;
  }
  ends = {};
  byOffset = {};
  for (size_t r = 1; r <= regions; ++r) starts[r] += starts[r - 1];
  std::vector<Point> byRegion;
  byRegion.reserve(count);
  if (!look.OverEntries(count, [&](size_t, size_t end) { byRegion.resize(end); }) ||
      !look.OverEntries(count, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) byRegion[starts[made[i].slot >> shift]++] = made[i];
      })) {
    return abandon();
  }
  made = {};
  return look.OverEntries(count, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const Point& p = byRegion[i];
      points_.KeepLargest(p.key, p.slot, p.entry);
    }
  }) || abandon();
}

int64_t ResNameIndex::Find(std::string_view name) const {
  if (nodes_.empty() || name.size() >= UINT32_MAX) return -1;
  const uint32_t length = static_cast<uint32_t>(name.size());
  uint32_t node = 0;
  while (nodes_[node].depth < length) {
    const uint32_t depth = nodes_[node].depth;
    const uint32_t* next = edges_.Get(EdgeKey(node, name[length - 1 - depth]));
    if (!next) return -1;
    const Node& child = nodes_[*next];
    const uint32_t limit = std::min(child.depth, length);
    for (uint32_t k = depth + 1; k < limit; ++k) {
      if (name[length - 1 - k] != ByteOf(child.end, k)) return -1;
    }
    node = *next;
  }
  const uint32_t* entry = points_.Get(PointKey(node, length));
  return entry ? static_cast<int64_t>(*entry) : -1;
}

void ResNameIndex::Clear() {
  nodes_.clear();
  nodes_.shrink_to_fit();
  edges_.Clear();
  points_.Clear();
  names_ = nullptr;
}
