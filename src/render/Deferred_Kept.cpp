// The kept picture's items: what draws into the G-buffer and the light
// target, noted with a fingerprint and a rectangle, and the pixels that
// differ between two frames' items.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "gfx/kv_Buffer.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_Surface.h"
#include "render/Deferred.h"
#include "render/Deferred_Frame.h"

uint32_t Deferred_PartialResolves = 0;
uint32_t Deferred_WholeResolves = 0;
int Deferred_KeepNothingForTest = 0;

namespace {

std::vector<DeferredKeptItem> g_items;
std::vector<DeferredKeptItem> g_lastItems;
std::vector<DeferredKeptItem> g_asideItems[Deferred_AsideViews];  // the last items of the views set aside

// The vertex bytes hashed this frame, by buffer: a mesh's buffer is read
// again for its shadow.
struct VertexPrint {
  // A print is reused only for the same start address and the same byte count, so hashing a longer
  // or shorter stretch of one buffer makes a fresh entry; the list is emptied with the frame's
  // items, so no print outlives its frame.
  const uint8_t* data;
  size_t bytes;
  uint64_t print;
};
std::vector<VertexPrint> g_vertexPrints;

}  // namespace

// Eight bytes at a time: vertices are many.
uint64_t Deferred_HashWords(uint64_t h, const uint8_t* p, size_t count) {
  // Each whole 8-byte word is folded in by xor, a multiply and an xor-shift, and the leftover
  // bytes go to Deferred_Hash; memcpy reads words at any alignment. For example, 20 bytes give two
  // words and a 4-byte tail.
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  return Deferred_Hash(h, p + i, count - i);
}

namespace {

// A linear search: a mesh's albedo record and its shadow record share a buffer, so the second asks
// for a print already made.
uint64_t VertexBytesPrint(const uint8_t* data, size_t bytes) {
  for (const VertexPrint& v : g_vertexPrints) {
    if (v.data == data && v.bytes == bytes) return v.print;
  }
  const uint64_t print = Deferred_HashWords(0xcbf29ce484222325ull, data, bytes);
  g_vertexPrints.push_back({data, bytes, print});
  return print;
}

bool SameRect(const DeferredRect& a, const DeferredRect& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// Orders by id, then by rectangle, so all items of one id sit together and in one fixed order,
// which the merge in Deferred_ChangedRegion walks.
bool ItemBefore(const DeferredKeptItem& a, const DeferredKeptItem& b) {
  if (a.id != b.id) return a.id < b.id;
  if (a.rect.x0 != b.rect.x0) return a.rect.x0 < b.rect.x0;
  if (a.rect.y0 != b.rect.y0) return a.rect.y0 < b.rect.y0;
  if (a.rect.x1 != b.rect.x1) return a.rect.x1 < b.rect.x1;
  return a.rect.y1 < b.rect.y1;
}

// Adds the rectangles of [first, last) that are not among [other, otherEnd)
// (both sorted).
void AddUnmatched(const DeferredKeptItem* first, const DeferredKeptItem* last,
                  const DeferredKeptItem* other, const DeferredKeptItem* otherEnd,
                  std::vector<DeferredRect>* out) {
  // Matches by exact rectangle only; ids and prints are left to the caller, which passes ranges of
  // a single id.
  for (const DeferredKeptItem* a = first; a != last; ++a) {
    bool found = false;
    for (const DeferredKeptItem* b = other; b != otherEnd && !found; ++b) {
      found = SameRect(a->rect, b->rect);
    }
    if (!found) out->push_back(a->rect);
  }
}

// Whether no two of the items' rectangles share a pixel.
bool Apart(const DeferredKeptItem* first, const DeferredKeptItem* last) {
  // Compares every pair, so an empty range or a single item counts as apart.
  for (const DeferredKeptItem* a = first; a != last; ++a) {
    for (const DeferredKeptItem* b = a + 1; b != last; ++b) {
      if (!DeferredRect_IsEmpty(DeferredRect_Intersect(a->rect, b->rect))) return false;
    }
  }
  return true;
}

// Adds the pixels of [first, last)'s rectangles that none of
// [other, otherEnd)'s cover, in pieces; a rectangle that would need more
// pieces than the list can hold is added whole.
void AddUncovered(const DeferredKeptItem* first, const DeferredKeptItem* last,
                  const DeferredKeptItem* other, const DeferredKeptItem* otherEnd,
                  std::vector<DeferredRect>* out) {
  // A negative count from DeferredRect_SubtractAll means too many pieces, and the whole rectangle
  // is added; a count of 0 means it is fully covered and adds nothing.
  std::vector<DeferredRect> covering;
  for (const DeferredKeptItem* b = other; b != otherEnd; ++b) covering.push_back(b->rect);
  DeferredRect pieces[DeferredRectList::kCapacity];
  for (const DeferredKeptItem* a = first; a != last; ++a) {
    const int n =
        DeferredRect_SubtractAll(a->rect, covering.data(), static_cast<int>(covering.size()),
                                 pieces, DeferredRectList::kCapacity);
    if (n < 0) {
      out->push_back(a->rect);
    } else {
      out->insert(out->end(), pieces, pieces + n);
    }
  }
}

}  // namespace

// Size and layout are always hashed; the bytes only when there is data.
uint64_t Deferred_HashBlock(uint64_t h, const kvConstantBlock& block) {
  h = Deferred_HashValue(h, block.size);
  h = Deferred_HashValue(h, block.layout);
  return block.data ? Deferred_Hash(h, block.data, block.size) : h;
}

// A print of 0 marks an item whose drawing cannot be fingerprinted; Deferred_ChangedRegion then
// gives up on the whole comparison.
void Deferred_NoteItem(uint64_t id, uint64_t print, const DeferredRect& rect) {
  g_items.push_back({id, print, rect});
}

uint64_t Deferred_RecordPrint(uint64_t h, const DrawRecord& r) {
  // Returns 0, for "cannot tell", for indexed draws, for any texture with an owner and for
  // vertices without a print; any real hash that comes out 0 is turned into 1, so 0 keeps that
  // meaning.
  if (r.indexBuffer) return 0;
  const int header[] = {r.primitiveKind,  r.depthCompare,  r.depthWrite,     r.blendEnabled,
                        r.blendMode,      r.textureCount,  r.samplerCount,   r.count,
                        r.first,          r.scissorFlag,   r.scissorRect[0], r.scissorRect[1],
                        r.scissorRect[2], r.scissorRect[3]};
  h = Deferred_HashValue(h, header);
  h = Deferred_HashValue(h, r.program);
  for (int t = 0; t < r.textureCount && t < kvMaxTextures; ++t) {
    const kvSurface* texture = r.textures[t];
    if (texture && texture->owner) return 0;
    h = Deferred_HashValue(h, texture);
    // The texture's pointer alone would miss new contents in the same surface; its content serial
    // changes the print.
    if (texture) h = Deferred_HashValue(h, texture->contentSerial);
  }
  for (int t = 0; t < r.samplerCount && t < kvMaxTextures; ++t) {
    h = Deferred_HashValue(h, r.samplerStates[t]);
  }
  h = Deferred_HashBlock(h, r.vertexConstants);
  h = Deferred_HashBlock(h, r.pixelConstants);
  if (r.vertexBuffer) {
    const uint64_t vertices = Deferred_VerticesPrint(r);
    if (vertices == 0) return 0;
    h = Deferred_HashValue(h, vertices);
  }
  return h == 0 ? 1 : h;
}

uint64_t Deferred_VerticesPrint(const DrawRecord& r) {
  const kvVertexBuffer* vertices = r.vertexBuffer;
  if (!vertices || !vertices->data) return 0;
  size_t bytes = vertices->size;
  // Only the vertices the draw reads are hashed when first and count are known. For example, first
  // 0, count 6 and a 20-byte layout give 120 bytes; a record from Triangles has count -2, so its
  // whole buffer is hashed.
  if (r.count >= 0 && r.first >= 0 && vertices->layout && vertices->layout->size > 0) {
    bytes = std::min(bytes, static_cast<size_t>(r.first + r.count) *
                                static_cast<size_t>(vertices->layout->size));
  }
  const uint64_t h = Deferred_HashValue(VertexBytesPrint(vertices->data, bytes), vertices->layout);
  return h == 0 ? 1 : h;
}

// Returns false, leaving out as it was, when either frame has an item with print 0. Otherwise both
// lists are sorted and walked id by id, like a merge; the id taken is the smaller of the two
// current ones.
bool Deferred_ChangedRegion(const DeferredKeptItem* last, int lastCount,
                            const DeferredKeptItem* now, int nowCount, DeferredRectList* out) {
  std::vector<DeferredKeptItem> a(last, last + std::max(lastCount, 0));
  std::vector<DeferredKeptItem> b(now, now + std::max(nowCount, 0));
  for (const auto* list : {&a, &b}) {
    for (const DeferredKeptItem& item : *list) {
      if (item.print == 0) return false;
    }
  }
  std::sort(a.begin(), a.end(), ItemBefore);
  std::sort(b.begin(), b.end(), ItemBefore);
  std::vector<DeferredRect> changed;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const uint64_t id = i < a.size() && (j >= b.size() || a[i].id <= b[j].id) ? a[i].id : b[j].id;
    size_t i1 = i, j1 = j;
    while (i1 < a.size() && a[i1].id == id) ++i1;
    while (j1 < b.size() && b[j1].id == id) ++j1;
    // Every item of an identity has the one print.
    bool same = i1 > i && j1 > j;
    // same needs the id in both frames and every print, in either frame, equal to the new frame's
    // first print.
    for (size_t k = i; k < i1 && same; ++k) same = a[k].print == b[j].print;
    for (size_t k = j; k < j1 && same; ++k) same = b[k].print == b[j].print;
    // With disjoint rectangles in each frame, the changed pixels are those covered in one frame
    // only: old {0,0,10,10} against new {5,0,15,10} adds {0,0,5,10} and {10,0,15,10}.
    if (same && Apart(a.data() + i, a.data() + i1) && Apart(b.data() + j, b.data() + j1)) {
      // The item draws the same wherever it draws, once a pixel: only the
      // pixels one frame covers and the other does not differ.
      AddUncovered(&a[i], a.data() + i1, b.data() + j, b.data() + j1, &changed);
      AddUncovered(&b[j], b.data() + j1, a.data() + i, a.data() + i1, &changed);
    } else if (same) {
      // Overlapping rectangles fall back to exact rectangle matches, so a moved one adds both its
      // old and new rectangles whole.
      AddUnmatched(&a[i], a.data() + i1, b.data() + j, b.data() + j1, &changed);
      AddUnmatched(&b[j], b.data() + j1, a.data() + i, a.data() + i1, &changed);
    } else {
      // A changed or missing item marks every rectangle it had in either frame.
      for (size_t k = i; k < i1; ++k) changed.push_back(a[k].rect);
      for (size_t k = j; k < j1; ++k) changed.push_back(b[k].rect);
    }
    i = i1;
    j = j1;
  }
  // The largest first, so that a thin piece meets the rectangles it lies
  // along as they are, not joined into one around it.
  std::stable_sort(changed.begin(), changed.end(),
                   [](const DeferredRect& x, const DeferredRect& y) {
                     return DeferredRect_Area(x) > DeferredRect_Area(y);
                   });
  for (const DeferredRect& r : changed) DeferredRectList_Add(out, r);
  return true;
}

// The frame's items become the last ones to compare against, and the vertex prints, keyed by
// buffer address, are dropped.
void Deferred_KeepItems(void) {
  std::swap(g_lastItems, g_items);
  g_items.clear();
  g_vertexPrints.clear();
}

void Deferred_ExchangeAsideItems(int view) {
  // A view out of range is ignored; swapping twice with one view puts both lists back.
  if (view >= 0 && view < Deferred_AsideViews) std::swap(g_lastItems, g_asideItems[view]);
}

// Drops only this frame's items; the kept last items stay.
void Deferred_ResetFrameItems(void) {
  g_items.clear();
  g_vertexPrints.clear();
}

const DeferredKeptItem* Deferred_LastItems(int* count) {
  *count = static_cast<int>(g_lastItems.size());
  // The pointer holds until the list changes, for example when the next Deferred_NoteItem grows
  // it.
  return g_lastItems.data();
}

const DeferredKeptItem* Deferred_FrameItems(int* count) {
  *count = static_cast<int>(g_items.size());
  return g_items.data();
}

// The area is clipped to the target and cut into tiles; each tile takes the highest kind touching
// it, and alike tiles are joined into rectangles. An area outside the target leaves all three
// lists empty.
void Deferred_SplitByItems(const DeferredRect& area, DeferredItemSplit* split) {
  split->meshes.clear();
  split->items.clear();
  split->plain.clear();
  const DeferredRect within = DeferredRect_Intersect(area, Deferred_FullTarget());
  if (DeferredRect_IsEmpty(within)) return;
  constexpr int kTile = Deferred_ItemTile;
  const int c0 = within.x0 / kTile, r0 = within.y0 / kTile;
  // Tile columns run from the one holding x0 to the one holding x1 - 1. With tiles 16 wide, x0 =
  // 20 and x1 = 50 give c0 = 1 and columns = 4 - 1 = 3.
  const int columns = (within.x1 + kTile - 1) / kTile - c0;
  const int rows = (within.y1 + kTile - 1) / kTile - r0;
  // Each tile's kind: 0 plain, 1 items only, 2 a mesh's.
  std::vector<uint8_t> kinds(static_cast<size_t>(columns) * static_cast<size_t>(rows), 0);
  const auto mark = [&](const DeferredRect& rect, uint8_t kind) {
    const DeferredRect r = DeferredRect_Intersect(rect, within);
    if (DeferredRect_IsEmpty(r)) return;
    // x1 and y1 are exclusive, hence the - 1 to find the last tile touched.
    for (int y = r.y0 / kTile; y <= (r.y1 - 1) / kTile; ++y) {
      uint8_t* row = &kinds[static_cast<size_t>(y - r0) * static_cast<size_t>(columns)];
      for (int x = r.x0 / kTile; x <= (r.x1 - 1) / kTile; ++x) {
        // Taking the maximum lets a mesh tile win over an items tile, and an items tile over a
        // plain one.
        row[x - c0] = std::max(row[x - c0], kind);
      }
    }
  };
  for (const DeferredKeptItem& item : g_items) mark(item.rect, 1);
  for (int m = 0; m < Deferred_MeshRects.count; ++m) mark(Deferred_MeshRects.rects[m], 2);
  // Each row's runs of alike tiles, joined with the run of the row below
  // that spans the same columns.
  struct Run {
    int first, end;  // columns
    uint8_t kind;
    // The row where the run started, carried over while each next row has a run with the same
    // columns and kind.
    int bottom;  // its first row
  };
  std::vector<DeferredRect>* const lists[3] = {&split->plain, &split->items, &split->meshes};
  // The rectangle spans rows bottom up to top, exclusive, and is clipped to the area so that edge
  // tiles do not reach past it.
  const auto emit = [&](const Run& run, int top) {
    const DeferredRect tiles = {(c0 + run.first) * kTile, (r0 + run.bottom) * kTile,
                                (c0 + run.end) * kTile, (r0 + top) * kTile};
    lists[run.kind]->push_back(DeferredRect_Intersect(tiles, within));
  };
  std::vector<Run> below, here;
  for (int y = 0; y < rows; ++y) {
    here.clear();
    const uint8_t* row = &kinds[static_cast<size_t>(y) * static_cast<size_t>(columns)];
    for (int x = 0; x < columns;) {
      int end = x + 1;
      while (end < columns && row[end] == row[x]) ++end;
      here.push_back({x, end, row[x], y});
      x = end;
    }
    size_t b = 0;
    for (Run& run : here) {
      while (b < below.size() && below[b].first < run.first) emit(below[b++], y);
      if (b < below.size() && below[b].first == run.first && below[b].end == run.end &&
          below[b].kind == run.kind) {
        run.bottom = below[b++].bottom;
      }
    }
    while (b < below.size()) emit(below[b++], y);
    std::swap(below, here);
  }
  // Runs still open after the last row close at its bottom edge.
  for (const Run& run : below) emit(run, rows);
}
