// Walk sectors: the shared vertex database, and the index that finds a
// point's entry and the first free entry without going through the whole
// database, so that a set's load costs what its corners cost.
//
// The database answers exactly what a walk through it in index order would:
// the first entry in use within 0.0001 of the point, else the first free
// entry. The index holds every entry in use under the cell of a grid that
// its point falls in, and every free entry in a heap of indices (lowest
// first). An entry matches only points within 0.0001 on each axis, so only
// the cells that a point's box of 0.00011 each way touches can hold its
// match: the cells are 1/4096 wide, so that is at most two a side. Far out
// (|v| of 2^40 and more) floats lie much more than 0.0001 apart and a match
// must be the same value: those coordinates have a cell of their own each.
// A point with a coordinate that is not finite matches no entry (its
// distance is never below the threshold) and is in no cell.
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <queue>
#include <random>
#include <unordered_map>
#include <vector>

#include "engine/WalkPlane.h"
#include "engine/WalkPlane_Internal.h"
#include "platform/kv_Log.h"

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

struct CellKey {
  int64_t x, y, z;
  bool operator==(const CellKey&) const = default;
};

// Mixed with a seed of the process's own, so that no file can choose
// coordinates whose cells all fall into one bucket.
struct CellHash {
  uint64_t seed;
  static uint64_t Mix(uint64_t h) {
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    return h ^ (h >> 31);
  }
  size_t operator()(const CellKey& k) const {
    uint64_t h = Mix(seed ^ static_cast<uint64_t>(k.x));
    h = Mix(h ^ static_cast<uint64_t>(k.y));
    return static_cast<size_t>(Mix(h ^ static_cast<uint64_t>(k.z)));
  }
};

uint64_t RandomSeed() {
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32) ^ device();
}

struct Index {
  bool stale = true;  // rebuilt from the database before its next use
  std::unordered_map<CellKey, std::vector<int32_t>, CellHash> cells{0, CellHash{RandomSeed()}};
  // Every free index is here; an index taken since it was pushed is
  // dropped when it comes to the top.
  std::priority_queue<int32_t, std::vector<int32_t>, std::greater<int32_t>> free;
};

Index& TheIndex() {
  static Index index;
  return index;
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

CellKey CellOf(const qxVector3& p) {
  CellKey key{};
  int64_t unused;
  KeyRange(p.x, 0, &key.x, &unused);
  KeyRange(p.y, 0, &key.y, &unused);
  KeyRange(p.z, 0, &key.z, &unused);
  return key;
}

void EnsureDatabase() {
  if (!g_vertices.empty()) return;
  for (int i = 0; i < MAX_DB_VERTS; ++i) g_vertices.push_back({0, {0, 0, 0}, i});
}

void AddToCell(Index& index, const WalkVertex& v) {
  if (Finite(v.p)) index.cells[CellOf(v.p)].push_back(v.index);
}

void RemoveFromCell(Index& index, const WalkVertex& v) {
  if (!Finite(v.p)) return;
  const auto cell = index.cells.find(CellOf(v.p));
  if (cell == index.cells.end()) return;
  std::vector<int32_t>& entries = cell->second;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] != v.index) continue;
    entries[i] = entries.back();
    entries.pop_back();
    break;
  }
  if (entries.empty()) index.cells.erase(cell);
}

Index& FreshIndex() {
  Index& index = TheIndex();
  if (!index.stale) return index;
  index.cells.clear();
  index.free = {};
  for (const WalkVertex& v : g_vertices) {
    if (v.refCount != 0) AddToCell(index, v);
    if (v.refCount <= 0) index.free.push(v.index);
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
        const auto cell = index.cells.find(CellKey{x, y, z});
        if (cell == index.cells.end()) continue;
        for (const int32_t i : cell->second) {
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
  while (!index.free.empty()) {
    WalkVertex& v = g_vertices[static_cast<size_t>(index.free.top())];
    index.free.pop();
    if (v.refCount <= 0) {
      entry = &v;
      break;
    }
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
      index.free.push(vertex->index);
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
