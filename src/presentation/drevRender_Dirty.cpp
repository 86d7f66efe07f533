// The render module: dirty rectangles, clean buffers, cached rectangles and
// the pick of a world point from the clean depth image.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/drevMain.h"
#include "engine/drevRoom.h"
#include "platform/kv_Log.h"
#include "platform/kv_RenderHooks.h"
#include "presentation/drevRender_Internal.h"
#include "quadrix/qxCamera.h"
#include "quadrix/qxCanvas.h"
#include "quadrix/qxCore.h"
#include "quadrix/qxPrimitive.h"
#include "quadrix/qxVector_Values.h"
#include "std/std.h"
#include "std/stdDevice3D.h"
#include "std/stdMemory.h"

namespace {

RenderState& S() {
  return drevRender_State();
}

// Cached-rectangle records are allocated and freed through this same choice, so both go to one
// allocator; std_pHS is used when the state holds no services.
HostServices* Services() {
  return S().services ? S().services : std_pHS;
}

// Detaches the node and clears its links but leaves count alone; callers adjust it themselves.
void Unlink(DirtyRect* node) {
  RenderState& s = S();
  if (node->prev)
    node->prev->next = node->next;
  else
    s.head = node->next;
  if (node->next) node->next->prev = node->prev;
  node->next = node->prev = nullptr;
}

void FreeNode(DirtyRect* node) {
  Unlink(node);
  --S().count;
  Memory_PoolFree(node);
}

// Inserts the rectangle [left, right) x [top, bottom) with merging.
void Insert(int left, int top, int right, int bottom, int z, int countdown) {
  // Only nodes with the same countdown merge. A rectangle inside a node just raises its zRestore;
  // a node inside the rectangle is freed and the scan goes on; a partial overlap frees the node
  // and reinserts the union as a band plus the parts above and below, each through Insert again so
  // it may merge further. Example: node [0,10)x[0,10) and new [5,15)x[5,15) give band
  // [0,15)x[5,10), top [0,10)x[0,5) and bottom [5,15)x[10,15).
  RenderState& s = S();
  for (DirtyRect* node = s.head; node;) {
    // Saved first, because the node may be freed below.
    DirtyRect* following = node->next;
    const int nl = node->x, nt = node->y;
    const int nr = nl + node->width, nb = nt + node->height;
    // Edges are half-open, so rectangles that only touch do not count as overlapping.
    if (node->countdown != countdown || !(nl < right && left < nr && nt < bottom && top < nb)) {
      node = following;
      continue;
    }
    // Inside the node: only its flag can rise.
    if (left >= nl && top >= nt && right <= nr && bottom <= nb) {
      node->zRestore = std::max(node->zRestore, z);
      return;
    }
    // Carries the node's flag into the new rectangle before the node is freed.
    z = std::max(z, node->zRestore);
    const bool absorbed = nl >= left && nr <= right && nt >= top && nb <= bottom;
    const int followingFlag = following ? following->zRestore : 0;
    FreeNode(node);
    if (absorbed) {
      node = following;
      continue;
    }
    // Split the union into a middle band spanning both widths and the parts
    // above and below it.
    const int bandZ = (z || followingFlag) ? 1 : 0;
    const int midTop = std::max(nt, top), midBottom = std::min(nb, bottom);
    Insert(std::min(nl, left), midTop, std::max(nr, right), midBottom, bandZ, countdown);
    if (nt != top) {
      if (nt < top)
        Insert(nl, nt, nr, midTop, bandZ, countdown);
      else
        Insert(left, top, right, midTop, bandZ, countdown);
    }
    if (nb != bottom) {
      if (nb > bottom)
        Insert(nl, midBottom, nr, nb, bandZ, countdown);
      else
        Insert(left, midBottom, right, bottom, bandZ, countdown);
    }
    return;
  }
  // With no pool the rectangle is dropped; a new node goes at the head of the list and takes the
  // next id.
  if (!s.pool) return;
  auto* node = static_cast<DirtyRect*>(Memory_PoolAlloc(s.pool));
  if (!node) return;  // the pool is exhausted: the rectangle is dropped
  node->x = left;
  node->y = top;
  node->width = right - left;
  node->height = bottom - top;
  node->zRestore = z;
  node->countdown = countdown;
  node->id = s.nextId++;
  node->prev = nullptr;
  node->next = s.head;
  if (s.head) s.head->prev = node;
  s.head = node;
  ++s.count;
}

// Aligns the rectangle to 4-pixel columns (x down, width up) and cuts it to
// the screen. False when nothing is left.
bool Align(const int* rect, int* out) {
  // Works in 64 bits so the sums cannot overflow. Example: x 6, width 5 becomes x 4, width 8,
  // covering [4,12) around [6,11); x -3 gives remainder -3, so x becomes 0 and the width shrinks
  // by 3 before rounding up.
  if (!rect || rect[2] <= 0 || rect[3] <= 0) return false;
  int64_t x = rect[0], width = rect[2];
  const int64_t r = x % 4;  // truncated toward zero
  x -= r;
  width += r;
  if (width % 4 != 0) width = width - width % 4 + 4;
  int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(rect[1], 0);
  const int64_t right = std::min<int64_t>(x + width, kScreenWidth);
  const int64_t bottom = std::min<int64_t>(int64_t{rect[1]} + rect[3], kScreenHeight);
  if (right <= left || bottom <= top) return false;
  out[0] = static_cast<int>(left);
  out[1] = static_cast<int>(top);
  out[2] = static_cast<int>(right - left);
  out[3] = static_cast<int>(bottom - top);
  return true;
}

}  // namespace

// ---- The list ------------------------------------------------------------------------

void drevRender_AddDirtyRect(const int* rect, int zRestore, int countdown) {
  // Takes the rectangle as given, with no 4-pixel alignment or screen clipping; the far edges are
  // capped at INT32_MAX so a huge size cannot overflow.
  if (!rect || rect[2] <= 0 || rect[3] <= 0) return;
  const auto edge = [](int start, int size) {
    return static_cast<int>(std::min<int64_t>(int64_t{start} + size, INT32_MAX));
  };
  Insert(rect[0], rect[1], edge(rect[0], rect[2]), edge(rect[1], rect[3]), zRestore, countdown);
}

void drevRender_InvalidateRect(const int* rect, int zRestore) {
  int aligned[4];
  if (!Align(rect, aligned)) return;
  // Countdown bufferCount - 1 delays the colour restore to the last of the next bufferCount
  // flushes.
  drevRender_AddDirtyRect(aligned, zRestore, S().bufferCount - 1);
}

void drevRender_InvalidateRectAllBuffers(const int* rect, int zRestore) {
  int aligned[4];
  if (!Align(rect, aligned)) return;
  drevRender_AddDirtyRectAllBuffers(aligned, zRestore);
}

void drevRender_AddDirtyRectAllBuffers(const int* rect, int zRestore) {
  // One copy per countdown from 0 to bufferCount - 1, so the colour is restored on each of the
  // next bufferCount flushes; the copies never merge with each other because their countdowns
  // differ.
  for (int k = 0; k < S().bufferCount; ++k) drevRender_AddDirtyRect(rect, zRestore, k);
}

void drevRender_ClearDirtyRects(void) {
  RenderState& s = S();
  while (s.head) FreeNode(s.head);
  s.count = 0;
}

int drevRender_GetDirtyRectCount(void) {
  return S().count;
}

int drevRender_GetDirtyRects(DirtyRectInfo* out, int capacity) {
  int n = 0;
  // Copies at most capacity entries in list order from the head and returns how many were copied;
  // out must hold capacity entries.
  for (const DirtyRect* node = S().head; node && n < capacity; node = node->next, ++n) {
    out[n] = {node->x, node->y, node->width, node->height, node->zRestore, node->countdown};
  }
  return n;
}

void drevRender_BlitRect(DisplayBuffer* target, DisplayBuffer* source, int x, int y,
                         const stdRect* rect) {
  if (!target || !source) return;
  kv_RenderHooks_Blit(target, target->surface, source, source->surface, x, y, rect, 0);
}

bool drevRender_CanvasViewport(int* rect) {
  const qxCanvas* canvas = S().canvas;
  if (!canvas) return false;
  rect[0] = canvas->rectLeft;
  rect[1] = canvas->rectTop;
  // The canvas edges are inclusive: left 0 and right 639 give width 640.
  rect[2] = canvas->rectRight - canvas->rectLeft + 1;
  rect[3] = canvas->rectBottom - canvas->rectTop + 1;
  return true;
}

void drevRender_FlushDirtyRects(DisplayBuffer* target, DisplayBuffer* zTarget) {
  // Does nothing without a current room, leaving the list intact. With the debug view on, the
  // whole canvas viewport is first repainted from the clean buffer, wiping the previous frame's
  // debug lines. flushCounter rises once per call and is passed to each debug outline drawn during
  // it.
  RenderState& s = S();
  if (!drevRoom_GetCurrent()) return;
  const bool debugView = (s.debugFlags & kDebugView) != 0;
  int viewport[4];
  if (debugView && drevRender_CanvasViewport(viewport)) {
    const stdRect r{viewport[0], viewport[1], viewport[2], viewport[3]};
    drevRender_BlitRect(target, drevRender_pCleanBuffer, r.x, r.y, &r);
  }
  ++s.flushCounter;
  for (DirtyRect* node = s.head; node;) {
    DirtyRect* following = node->next;
    node->x = std::max(node->x, 0);
    node->y = std::max(node->y, 0);
    node->width = std::min(node->width, kScreenWidth);
    node->height = std::min(node->height, kScreenHeight);
    const stdRect r{node->x, node->y, node->width, node->height};
    // Depth is restored on every flush that the node survives, not only when its countdown runs
    // out.
    if (zTarget && node->zRestore) {
      if (s.renderFlags & kRenderNoDepth) {
        if (s.hardwareAccelerated) {
          const int viewportRect[4] = {r.x, r.y, r.width, r.height};
          stdDevice3D_SetViewport(viewportRect);
          stdDevice3D_ClearBuffers();
        }
        // The 3D device keeps no depth of its own: the classic rendering
        // draws against this z-buffer on the accelerated display too, and
        // without the clear an actor fails against its own last depth.
        kv_RenderHooks_FillBuffer(zTarget, 0, &r);
      } else {
        drevRender_BlitRect(zTarget, drevRender_pCleanZBuffer, r.x, r.y, &r);
      }
    }
    // Post-decrement: a node with countdown 2 is kept on two flushes (2 to 1, then 1 to 0) and is
    // restored and freed on the third.
    if (node->countdown-- > 0) {
      node = following;
      continue;
    }
    if (s.renderFlags & kRenderNoBackground)
      kv_RenderHooks_FillBuffer(target, 0, &r);
    else
      drevRender_BlitRect(target, drevRender_pCleanBuffer, r.x, r.y, &r);
    // Unlinked before the outline is drawn and freed afterwards; count drops here by hand because
    // Unlink leaves it alone.
    Unlink(node);
    if (debugView && (s.debugFlags & kDebugDirtyRects) && drevRender_pDisplayRaster) {
      stdDisplay_LockBuffer(drevRender_pDisplayRaster);
      qxCanvas* canvas = qxCore_pCurrentCamera ? qxCore_pCurrentCamera->canvas : nullptr;
      if (canvas) {
        qxPrimitive_DrawRect2(canvas, r.x, r.y, r.x + r.width, r.y + r.height, s.flushCounter, -1);
      }
      stdDisplay_UnlockBuffer(drevRender_pDisplayRaster);
    }
    --s.count;
    Memory_PoolFree(node);
    node = following;
  }
}

void drevRender_SetDirtyFlushEnabled(int enabled) {
  S().dirtyFlushEnabled = enabled;
}

void drevRender_ForceRefresh(void) {
  S().forceRefresh = 1;
}

int drevRender_IsForceRefresh(void) {
  return S().forceRefresh;
}

// ---- Clean buffers --------------------------------------------------------------------

DisplayBuffer* drevRender_GetCleanBuffer(void) {
  return drevRender_pCleanBuffer;
}

DisplayBuffer* drevRender_GetCleanZBuffer(void) {
  return drevRender_pCleanZBuffer;
}

void drevRender_CopyCleanToScreen(void) {
  if (GameState != kGameUserPaint) return;
  const stdRect r{0, 0, kScreenWidth, kScreenHeight};
  drevRender_BlitRect(drevRender_pDisplayRaster, drevRender_pCleanBuffer, 0, 0, &r);
}

void drevRender_PrepareBackground(DisplayBuffer* packed) {
  // Unpacks into the shared decompression buffer. An unchanged width, height and depth reports
  // SurfaceChanged on its pixels; any change reports SurfaceFreed instead.
  DisplayBuffer* target = drevRender_pDecompressionBuffer;
  if (!packed || !target) return;
  BufferFormat format = packed->format;
  // The packed image's byte size is its packed length; the unpacked sizes
  // follow from width, height and depth, and must fit the scratch raster.
  if (!stdDisplay_ComputeFormatSizes(&format) ||
      int64_t{format.bytesPerRow} * format.height > S().decompressionCapacity) {
    kv_Log_Printf("[Render] - %s: a %dx%d image does not fit the decompression buffer",
                  packed->name ? packed->name : "packed image", packed->format.width,
                  packed->format.height);
    return;
  }
  const bool sameShape = target->format.width == format.width &&
                         target->format.height == format.height &&
                         target->format.format.bitsPerPixel == format.format.bitsPerPixel;
  // Unpacking goes by the target's row layout, so it takes the image's first.
  target->format = format;
  if (!stdDisplay_UnpackBufferInto(packed, target)) return;
  if (sameShape)
    kv_RenderHooks_SurfaceChanged(target->pixels);
  else
    kv_RenderHooks_SurfaceFreed(target->pixels);
  // The colour key is set raw first; for 16-bit images outside colour mode 5, the pixels and the
  // key both go through the conversion table, so keyed pixels still match the key afterwards.
  target->colorKey = 0xF81F;
  if (format.format.colorMode != 5 && format.format.bitsPerPixel == 16 && target->pixels) {
    // byteSize / 2 is the pixel count at two bytes a pixel.
    drevRender_ApplyGammaToPixels(static_cast<uint16_t*>(target->pixels), format.byteSize / 2);
    target->colorKey = drevRender_ConvertPixel(0xF81F);
  }
}

// ---- Cached rectangles ----------------------------------------------------------------

namespace {

DisplayBuffer* CopyOut(DisplayBuffer* source, const stdRect& r) {
  // Returns null for a null source or a failed allocation; the copy has the source's format
  // resized to r, and r is copied to its origin.
  if (!source) return nullptr;
  BufferFormat format = source->format;
  format.width = r.width;
  format.height = r.height;
  DisplayBuffer* copy = stdDisplay_NewBuffer(&format, 0, 0, nullptr);
  if (copy) drevRender_BlitRect(copy, source, 0, 0, &r);
  return copy;
}

void FreeRecord(CachedRect* record) {
  stdDisplay_FreeBuffer(record->colour);
  stdDisplay_FreeBuffer(record->depth);
  record->magic = 0;
  Services()->memFree(record);
}

}  // namespace

uint32_t drevRender_CacheRect(int x, int y, int width, int height) {
  // Returns 0 on any failure. A missing depth copy is tolerated and leaves depth null, but a
  // missing colour copy frees the record. The record goes at the head of the list, where
  // drevRender_RestoreCacheRect reads it.
  RenderState& s = S();
  DisplayBuffer* clean = drevRender_pCleanBuffer;
  if (!clean || width < 1 || height < 1) return 0;
  // Only what lies on the clean buffer can be copied and put back.
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(int64_t{x} + width, clean->format.width);
  const int64_t bottom = std::min<int64_t>(int64_t{y} + height, clean->format.height);
  if (right <= left || bottom <= top) return 0;
  const stdRect r{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                  static_cast<int>(bottom - top)};

  auto* record =
      static_cast<CachedRect*>(Services()->memAlloc(sizeof(CachedRect), __FILE__, __LINE__));
  if (!record) return 0;
  *record = CachedRect{};
  record->magic = kCachedRectMagic;
  record->serial = s.nextCachedSerial++;
  // After a wrap the counter restarts at 1, so later serials are never 0, the value that means
  // failure and that drevRender_IsCachedRect rejects.
  if (s.nextCachedSerial == 0) s.nextCachedSerial = 1;
  record->x = r.x;
  record->y = r.y;
  record->width = r.width;
  record->height = r.height;
  record->colour = CopyOut(clean, r);
  record->depth = CopyOut(drevRender_pCleanZBuffer, r);
  if (!record->colour) {
    FreeRecord(record);
    return 0;
  }
  record->next = s.cached;
  s.cached = record;
  return record->serial;
}

int drevRender_IsCachedRect(uint32_t serial) {
  if (serial == 0) return 0;
  for (const CachedRect* r = S().cached; r; r = r->next)
    if (r->serial == serial && r->magic == kCachedRectMagic) return 1;
  return 0;
}

void drevRender_RestoreCacheRect(void) {
  // Restores only the newest record, without removing it, into the clean colour and depth buffers.
  // It then queues that area in every buffer with zRestore 1, so the flushes carry it to the
  // screen and to depth; on the way the area is widened to 4-pixel columns.
  CachedRect* record = S().cached;
  if (!record) return;
  drevRender_BlitRect(drevRender_pCleanBuffer, record->colour, record->x, record->y, nullptr);
  drevRender_BlitRect(drevRender_pCleanZBuffer, record->depth, record->x, record->y, nullptr);
  const int rect[4] = {record->x, record->y, record->width, record->height};
  drevRender_InvalidateRectAllBuffers(rect, 1);
}

void drevRender_FreeCachedRects(void) {
  RenderState& s = S();
  while (s.cached) {
    CachedRect* next = s.cached->next;
    FreeRecord(s.cached);
    s.cached = next;
  }
}

// ---- Picking ----------------------------------------------------------------------------

int drevRender_PickWorldPoint(int column, int row, qxVector3* out) {
  // Reads the 16-bit clean depth at the pixel, shifts it by the canvas zShift (clamped to 0..15)
  // and takes q = value / 65536 and distance d = 1/q - 1; zero depth and distances over 100 fail.
  // Example: value 0x4000 with shift 0 gives q 0.25 and d 3. The camera-space point has d along y,
  // x from the column's offset to the centre over the focal length, and z from the row's offset,
  // negated; cameraMatrix then carries it into the world.
  const qxCamera* camera = qxCore_pCurrentCamera;
  DisplayBuffer* depth = drevRender_pCleanZBuffer;
  if (!camera || !camera->canvas || !depth || !out) return 0;
  if (column < 0 || column >= kScreenWidth || row < 0 || row >= kScreenHeight) return 0;
  if (column >= depth->format.width || row >= depth->format.height ||
      depth->format.format.bitsPerPixel != 16 || camera->focal == 0.0f)
    return 0;
  if (!stdDisplay_LockBuffer(depth)) return 0;
  uint32_t value = 0;
  if (depth->pixels) {
    const auto* pixels = static_cast<const uint16_t*>(depth->pixels);
    value = pixels[static_cast<int64_t>(row) * depth->format.pixelsPerRow + column];
  }
  stdDisplay_UnlockBuffer(depth);
  const int shift = std::clamp(camera->canvas->zShift, 0, 15);
  const float q = static_cast<float>(value << shift) / 65536.0f;
  if (q <= 0.0f) return 0;
  const float d = 1.0f / q - 1.0f;
  if (d > 100.0f) return 0;
  const qxCanvas* canvas = camera->canvas;
  const float f = camera->focal;
  const qxVector3 local{d * (static_cast<float>(column) - (canvas->centreX - 0.5f)) / f, d,
                        -(d * (static_cast<float>(row) - (canvas->centreY - 0.5f)) / f)};
  qxMatrix34_TransformPoint(out, &local, &S().cameraMatrix);
  return 1;
}

int drevRender_IntersectLinePlane(qxVector3* out, const qxVector3* p0, const qxVector3* p1, float a,
                                  float b, float c, float d) {
  // s0 and s1 are the plane function at each point; t = s0 / (s0 - s1) is where that function
  // reaches zero along the infinite line, not only between the points. Example: s0 2 and s1 -2
  // give t 0.5, the midpoint. The 0.1 threshold applies to raw values, so it depends on the scale
  // of a, b, c and d.
  const float s0 = a * p0->x + b * p0->y + c * p0->z + d;
  const float s1 = a * p1->x + b * p1->y + c * p1->z + d;
  if (!(std::fabs(s0 - s1) >= 0.1f)) return 0;  // parallel (or not a number)
  const float t = s0 / (s0 - s1);
  out->x = p0->x + t * (p1->x - p0->x);
  out->y = p0->y + t * (p1->y - p0->y);
  out->z = p0->z + t * (p1->z - p0->z);
  return 1;
}

namespace {

using qxv::Cross;
using qxv::Dot;
using qxv::Sub;

}  // namespace

int drevRender_IntersectSegmentTriangle(qxVector3* out, const qxVector3* v0, const qxVector3* v1,
                                        const qxVector3* v2, const qxVector3* p,
                                        const qxVector3* q) {
  // A hit needs the segment from p to q to cross from the side that the normal (v1-v0) x (v2-v0)
  // faces, so den must be positive. t within [0, den] keeps the hit on the segment, and v and w
  // are barycentric weights scaled by den and checked against it; the point is rebuilt from the
  // three vertices. A degenerate triangle has a zero normal and fails, and the negated tests also
  // fail on NaN.
  const qxVector3 e1 = Sub(*v1, *v0), e2 = Sub(*v2, *v0);
  const qxVector3 n = Cross(e1, e2);
  const qxVector3 e = Sub(*p, *q);
  const float den = Dot(n, e);
  if (!(den > 0.0f)) return 0;
  const qxVector3 ap = Sub(*p, *v0);
  const float t = Dot(n, ap);
  if (!(t >= 0.0f && t <= den)) return 0;
  const qxVector3 g = Cross(e, ap);
  const float v = Dot(e2, g);
  if (!(v >= 0.0f && v <= den)) return 0;
  const float w = -Dot(e1, g);
  if (!(w >= 0.0f && v + w <= den)) return 0;
  const float vv = v / den, ww = w / den;
  const float u = 1.0f - (v + w) / den;
  out->x = u * v0->x + vv * v1->x + ww * v2->x;
  out->y = u * v0->y + vv * v1->y + ww * v2->y;
  out->z = u * v0->z + vv * v1->z + ww * v2->z;
  return 1;
}
