// Walk sectors: the shared vertex database, and the index that finds a
// point's entry and the first free entry without going through the whole
// database, so that a set's load costs what its corners cost.
//
// The database answers exactly what a walk through it in index order would:
// the first entry in use within 0.0001 of the point, else the first free
// entry. The index holds every entry in use under the cell of a grid that
// its point falls in, and every free entry as a bit of a bitmap by index
// (the lowest bit set is the first free entry: one bit an entry, where a
// heap of indices took 4 bytes and a walk from a leaf to its root at each
// change, at places far apart in a block as large as the database). An
// entry matches only points within 0.0001 on each axis, so only the cells
// that a point's box of 0.00011 each way touches can hold its match: the
// cells are 1/4096 wide, so that is at most two a side. Far out
// (|v| of 2^40 and more) floats lie much more than 0.0001 apart and a match
// must be the same value: those coordinates have a cell of their own each.
// A point with a coordinate that is not finite matches no entry (its
// distance is never below the threshold) and is in no cell. Cells are found
// by a hash of their place with a seed of the process's own (no file can
// choose places that crowd the table); two cells of one hash would share a
// chain, which costs looks, not answers. So the table of cells keeps only
// the hashes' low 32 bits (stdHashIndexNarrow): a set's load writes and
// probes it at random places, one cell for each corner of its own, and at
// 8 bytes a slot rather than 16 the table of a set at the file's size bound
// is 4 MB, not 8, which the processor's caches keep far better.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "engine/WalkPlane.h"
#include "engine/WalkPlane_Internal.h"
#include "platform/kv_Log.h"
#include "std/stdHashIndex.h"

namespace {

// Entries never move (a deque keeps its elements in place as it grows).
std::deque<WalkVertex> g_vertices;
int g_totVerts = 0;

constexpr double kCellsPerUnit = 4096.0;
// A little more than the largest difference on one axis that still matches
// (1.0000002e-4 as the float sum of squares is rounded), so that no rounding
// of the grid's arithmetic can leave a match outside the cells looked at.
constexpr double kReach = 1.1e-4;
constexpr double kGridLimit = 1099511627776.0;  // 2^40
// Keys of far coordinates: above every key of the grid (below 2^52).
constexpr int64_t kFarKeys = int64_t{1} << 60;

struct Index {
  bool stale = true;  // built again from the database before its next use
  uint64_t seed = std_HashSeed();
  // The cells that held an entry since the index was built, by key: a
  // cell's number, and its chain of entries in use (first, then next and
  // previous by entry).
  stdHashIndexNarrow cells;
  std::vector<int32_t> heads;
  std::vector<int32_t> next, previous, cellOf;  // -1: none
  // A bit for every free index; an index taken since its bit was set is
  // passed over (its bit cleared) when it comes first. No bit is set in a
  // word below firstWord.
  std::vector<uint64_t> free;
  size_t firstWord = 0;
};

void MarkFree(Index& index, int32_t entry) {
  const size_t word = static_cast<size_t>(entry) >> 6;
  if (index.free.size() <= word) index.free.resize(word + 1, 0);
  index.free[word] |= uint64_t{1} << (entry & 63);
  index.firstWord = std::min(index.firstWord, word);
}

// The lowest index whose bit is set, its bit cleared; -1 when none is.
int32_t TakeFirstMarked(Index& index) {
  for (size_t& w = index.firstWord; w < index.free.size(); ++w) {
    if (const uint64_t bits = index.free[w]) {
      index.free[w] = bits & (bits - 1);
      return static_cast<int32_t>(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
    }
  }
  return -1;
}

Index& TheIndex() {
  static Index index;
  return index;
}

uint64_t CellKey(const Index& index, int64_t x, int64_t y, int64_t z) {
  uint64_t h = std_HashMix(index.seed ^ static_cast<uint64_t>(x));
  h = std_HashMix(h ^ static_cast<uint64_t>(y));
  return std_HashMix(h ^ static_cast<uint64_t>(z));
}

bool Finite(const qxVector3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The range of keys of the cells within reach of a coordinate on its axis
// (the point's own cell when reach is 0).
void KeyRange(float v, double reach, int64_t* lo, int64_t* hi) {
  if (std::fabs(v) < kGridLimit) {
    const double at = static_cast<double>(v);
    *lo = static_cast<int64_t>(std::floor((at - reach) * kCellsPerUnit));
    *hi = static_cast<int64_t>(std::floor((at + reach) * kCellsPerUnit));
  } else {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    *lo = *hi = kFarKeys + bits;
  }
}

uint64_t CellOf(const Index& index, const qxVector3& p) {
  int64_t x, y, z, unused;
  KeyRange(p.x, 0, &x, &unused);
  KeyRange(p.y, 0, &y, &unused);
  KeyRange(p.z, 0, &z, &unused);
  return CellKey(index, x, y, z);
}

void EnsureDatabase() {
  if (!g_vertices.empty()) return;
  for (int i = 0; i < MAX_DB_VERTS; ++i) g_vertices.push_back({0, {0, 0, 0}, i});
}

void AddToCell(Index& index, const WalkVertex& v) {
  if (!Finite(v.p)) return;
  const size_t e = static_cast<size_t>(v.index);
  if (index.next.size() <= e) {
    index.next.resize(e + 1, -1);
    index.previous.resize(e + 1, -1);
    index.cellOf.resize(e + 1, -1);
  }
  const int32_t cell =
      index.cells.Insert(CellOf(index, v.p), static_cast<int32_t>(index.heads.size()));
  if (cell == static_cast<int32_t>(index.heads.size())) index.heads.push_back(-1);
  int32_t& head = index.heads[static_cast<size_t>(cell)];
  index.next[e] = head;
  index.previous[e] = -1;
  if (head >= 0) index.previous[static_cast<size_t>(head)] = v.index;
  head = v.index;
  index.cellOf[e] = cell;
}

void RemoveFromCell(Index& index, const WalkVertex& v) {
  const size_t e = static_cast<size_t>(v.index);
  if (e >= index.cellOf.size() || index.cellOf[e] < 0) return;
  const int32_t next = index.next[e], previous = index.previous[e];
  if (previous >= 0) {
    index.next[static_cast<size_t>(previous)] = next;
  } else {
    index.heads[static_cast<size_t>(index.cellOf[e])] = next;
  }
  if (next >= 0) index.previous[static_cast<size_t>(next)] = previous;
  index.cellOf[e] = -1;
}

Index& FreshIndex() {
  Index& index = TheIndex();
  // Cells stay in the table once used; when the sets that used them have
  // gone the index starts over, so that it holds what the sets now loaded
  // need, not what every set since the start did.
  if (index.heads.size() > 4 * static_cast<size_t>(g_totVerts) + 4096) index.stale = true;
  if (!index.stale) return index;
  index.cells.Clear();
  index.heads.clear();
  index.next.assign(g_vertices.size(), -1);
  index.previous.assign(g_vertices.size(), -1);
  index.cellOf.assign(g_vertices.size(), -1);
  index.free.assign((g_vertices.size() + 63) / 64, 0);
  index.firstWord = 0;
  for (const WalkVertex& v : g_vertices) {
    if (v.refCount != 0) AddToCell(index, v);
    if (v.refCount <= 0) MarkFree(index, v.index);
  }
  index.stale = false;
  return index;
}

// The lowest index of an entry in use within 0.0001 of the point, or null.
WalkVertex* FindMatch(Index& index, const qxVector3& point) {
  if (!Finite(point)) return nullptr;
  int64_t lo[3], hi[3];
  KeyRange(point.x, kReach, &lo[0], &hi[0]);
  KeyRange(point.y, kReach, &lo[1], &hi[1]);
  KeyRange(point.z, kReach, &lo[2], &hi[2]);
  WalkVertex* best = nullptr;
  for (int64_t x = lo[0]; x <= hi[0]; ++x) {
    for (int64_t y = lo[1]; y <= hi[1]; ++y) {
      for (int64_t z = lo[2]; z <= hi[2]; ++z) {
        const int32_t cell = index.cells.Find(CellKey(index, x, y, z));
        if (cell < 0) continue;
        for (int32_t i = index.heads[static_cast<size_t>(cell)]; i >= 0;
             i = index.next[static_cast<size_t>(i)]) {
          WalkVertex& v = g_vertices[static_cast<size_t>(i)];
          if (best && best->index < i) continue;
          if (v.refCount != 0 && Walk_DistSq(v.p, point) < 1e-8f) best = &v;
        }
      }
    }
  }
  return best;
}

}  // namespace

WalkVertex* WalkPlane_AddVertex(const qxVector3* point) {
  EnsureDatabase();
  Index& index = FreshIndex();
  if (WalkVertex* match = FindMatch(index, *point)) {
    ++match->refCount;
    return match;
  }
  WalkVertex* entry = nullptr;
  for (int32_t free; !entry && (free = TakeFirstMarked(index)) >= 0;) {
    WalkVertex& v = g_vertices[static_cast<size_t>(free)];
    if (v.refCount <= 0) entry = &v;
  }
  if (!entry) {
    // Full: the database grows; entries already handed out stay where they are.
    const int at = static_cast<int>(g_vertices.size());
    g_vertices.push_back({0, {0, 0, 0}, at});
    entry = &g_vertices.back();
    if (at == MAX_DB_VERTS) kv_Log_Printf("[Sectors] - vertex database grows past %d entries", at);
  }
  entry->refCount = 1;
  entry->p = *point;
  AddToCell(index, *entry);
  ++g_totVerts;
  return entry;
}

int WalkPlane_ReleaseVertex(WalkVertex* vertex) {
  if (!vertex || vertex->refCount <= 0) return vertex ? vertex->refCount : 0;
  if (--vertex->refCount == 0) {
    --g_totVerts;
    Index& index = TheIndex();
    if (!index.stale) {
      RemoveFromCell(index, *vertex);
      MarkFree(index, vertex->index);
    }
  }
  return vertex->refCount;
}

int WalkPlane_GetVertexCount(void) {
  return g_totVerts;
}

int WalkPlane_GetDatabaseSize(void) {
  EnsureDatabase();
  return static_cast<int>(g_vertices.size());
}

WalkVertex* WalkPlane_GetVertex(int index) {
  EnsureDatabase();
  if (index < 0 || index >= static_cast<int>(g_vertices.size())) return nullptr;
  return &g_vertices[static_cast<size_t>(index)];
}

void Walk_VerticesChanged(void) {
  TheIndex().stale = true;
  g_totVerts = 0;
  for (const WalkVertex& v : g_vertices) {
    if (v.refCount > 0) ++g_totVerts;
  }
}
