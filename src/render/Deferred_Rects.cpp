// Screen rectangles of the deferred passes: where the frame's meshes lie on
// the targets, where a light volume lies, and the clip rectangle that keeps
// a full-screen pass to the pixels it can change.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gfx/kv_Buffer.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_RenderTarget.h"
#include "render/Deferred.h"

DeferredRectList Deferred_MeshRects;

namespace {

// How near the eye a point or a cut is taken to lie at it, for rounding:
// a thousandth of a unit, and a share of the shape's size.
constexpr float kNearEye = 1e-3f;
constexpr float kNearEyeShare = 1e-5f;
// A shape of more points than this across the eye's plane is taken to
// cover the whole target (its cuts are found pair by pair).
constexpr int kMostPointsAcross = 64;

}  // namespace

bool DeferredRect_IsEmpty(const DeferredRect& r) {
  return r.x0 >= r.x1 || r.y0 >= r.y1;
}

DeferredRect DeferredRect_Union(const DeferredRect& a, const DeferredRect& b) {
  if (DeferredRect_IsEmpty(a)) return b;
  if (DeferredRect_IsEmpty(b)) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

DeferredRect DeferredRect_Intersect(const DeferredRect& a, const DeferredRect& b) {
  const DeferredRect r = {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                          std::min(a.y1, b.y1)};
  return DeferredRect_IsEmpty(r) ? DeferredRect{0, 0, 0, 0} : r;
}

int DeferredRect_Subtract(const DeferredRect& a, const DeferredRect& b, DeferredRect out[4]) {
  const DeferredRect c = DeferredRect_Intersect(a, b);
  if (DeferredRect_IsEmpty(a)) return 0;
  if (DeferredRect_IsEmpty(c)) {
    out[0] = a;
    return 1;
  }
  // The rows above and below, then the columns beside.
  int n = 0;
  if (a.y0 < c.y0) out[n++] = {a.x0, a.y0, a.x1, c.y0};
  if (c.y1 < a.y1) out[n++] = {a.x0, c.y1, a.x1, a.y1};
  if (a.x0 < c.x0) out[n++] = {a.x0, c.y0, c.x0, c.y1};
  if (c.x1 < a.x1) out[n++] = {c.x1, c.y0, a.x1, c.y1};
  return n;
}

int DeferredRect_SubtractAll(const DeferredRect& a, const DeferredRect* others, int count,
                             DeferredRect* out, int most) {
  if (most < 1 || most > DeferredRectList::kCapacity) return -1;
  DeferredRect next[DeferredRectList::kCapacity];
  int n = 1;
  out[0] = a;
  for (int i = 0; i < count && n > 0; ++i) {
    int m = 0;
    for (int p = 0; p < n; ++p) {
      DeferredRect parts[4];
      const int k = DeferredRect_Subtract(out[p], others[i], parts);
      if (m + k > most) return -1;
      for (int q = 0; q < k; ++q) next[m++] = parts[q];
    }
    std::copy(next, next + m, out);
    n = m;
  }
  return n;
}

int64_t DeferredRect_Area(const DeferredRect& r) {
  return DeferredRect_IsEmpty(r) ? 0 : static_cast<int64_t>(r.x1 - r.x0) * (r.y1 - r.y0);
}

namespace {

// Adds the pixels of rect that the list does not hold yet as pieces of
// their own, when joining it to the rectangles it overlaps would add more
// than a quarter again to their pixels (a thin row along a large
// rectangle's edge, a corner touching another) and the pieces fit; false
// to join them as before.
bool AddOutsidePieces(DeferredRectList* list, const DeferredRect& rect) {
  DeferredRect joined = rect;
  int64_t pixels = DeferredRect_Area(rect);
  bool overlaps = false;
  for (int i = 0; i < list->count; ++i) {
    if (DeferredRect_IsEmpty(DeferredRect_Intersect(rect, list->rects[i]))) continue;
    overlaps = true;
    joined = DeferredRect_Union(joined, list->rects[i]);
    pixels += DeferredRect_Area(list->rects[i]);
  }
  if (!overlaps || DeferredRect_Area(joined) * 4 <= pixels * 5) return false;
  constexpr int kMostPieces = 8;
  DeferredRect pieces[kMostPieces];
  const int count = DeferredRect_SubtractAll(rect, list->rects, list->count, pieces, kMostPieces);
  if (count < 0 || list->count + count > DeferredRectList::kCapacity) return false;
  for (int p = 0; p < count; ++p) list->rects[list->count++] = pieces[p];
  return true;
}

}  // namespace

void DeferredRectList_Add(DeferredRectList* list, const DeferredRect& rect) {
  if (DeferredRect_IsEmpty(rect)) return;
  if (AddOutsidePieces(list, rect)) return;
  DeferredRect merged = rect;
  for (int i = 0; i < list->count;) {
    if (DeferredRect_IsEmpty(DeferredRect_Intersect(merged, list->rects[i]))) {
      ++i;
      continue;
    }
    // The bounding rectangle may now reach rectangles passed over: look
    // through them all again.
    merged = DeferredRect_Union(merged, list->rects[i]);
    list->rects[i] = list->rects[--list->count];
    i = 0;
  }
  if (list->count == DeferredRectList::kCapacity) {
    // Full: into the last one, which may again overlap others.
    const DeferredRect last = list->rects[--list->count];
    DeferredRectList_Add(list, DeferredRect_Union(merged, last));
    return;
  }
  list->rects[list->count++] = merged;
}

bool DeferredRectList_Covers(const DeferredRectList& rects, const DeferredRect& all) {
  for (int r = 0; r < rects.count; ++r) {
    const DeferredRect& a = rects.rects[r];
    if (a.x0 <= all.x0 && a.y0 <= all.y0 && a.x1 >= all.x1 && a.y1 >= all.y1) return true;
  }
  return false;
}

DeferredRect DeferredRect_Full(int width, int height) {
  return {0, 0, std::max(width, 0), std::max(height, 0)};
}

DeferredRect DeferredRect_Around(float x0, float y0, float x1, float y1, int margin, int width,
                                 int height) {
  const auto clampTo = [](float v, int limit) {
    return static_cast<int>(std::clamp(v, 0.0f, static_cast<float>(limit)));
  };
  const float m = static_cast<float>(margin);
  return DeferredRect_Intersect({clampTo(std::floor(std::min(x0, x1)) - m, width),
                                 clampTo(std::floor(std::min(y0, y1)) - m, height),
                                 clampTo(std::ceil(std::max(x0, x1)) + m, width),
                                 clampTo(std::ceil(std::max(y0, y1)) + m, height)},
                                DeferredRect_Full(width, height));
}

DeferredRect Deferred_ProjectRect(const kvVector3F* points, int count, float focal, int width,
                                  int height) {
  const DeferredRect full = DeferredRect_Full(width, height);
  if (count <= 0) return {0, 0, 0, 0};
  if (!(focal > 0.0f) || !std::isfinite(focal)) return full;
  float scale = 0.0f;
  for (int i = 0; i < count; ++i) {
    const kvVector3F& c = points[i];
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) return full;
    scale = std::max({scale, std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)});
  }
  // How near the eye's plane a point is taken to lie on it, and how near the
  // eye's height (or straight above or below it) a cut of that plane is
  // taken to lie there: the graphics card places the shape's points by other
  // products than these, which round otherwise.
  const float nearEye = kNearEye + kNearEyeShare * scale;
  // Wholly behind the eye, the shape covers no pixel (a volume behind the
  // camera would otherwise redo the whole picture each frame it changes);
  // with nothing in front of it, it may cover any.
  const auto inFront = [nearEye](const kvVector3F& c) { return c.y > nearEye; };
  if (std::all_of(points, points + count,
                  [nearEye](const kvVector3F& c) { return c.y < -nearEye; })) {
    return {0, 0, 0, 0};
  }
  const int front = static_cast<int>(std::count_if(points, points + count, inFront));
  if (front == 0 || (front < count && count > kMostPointsAcross)) return full;
  // The points in front, projected as the lit meshes are: x by focal / 320,
  // z (up) by focal / 240, both over the depth.
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (int i = 0; i < count; ++i) {
    const kvVector3F& c = points[i];
    if (!inFront(c)) continue;
    const float px = (c.x / c.y * focal / 320.0f * 0.5f + 0.5f) * static_cast<float>(width);
    const float py = (c.z / c.y * focal / 240.0f * 0.5f + 0.5f) * static_cast<float>(height);
    x0 = std::min(x0, px);
    x1 = std::max(x1, px);
    y0 = std::min(y0, py);
    y1 = std::max(y1, py);
  }
  // A shape that reaches the eye's plane is cut there, and what lies just in
  // front of the cut projects without end in the direction of the cut's
  // point: the rectangle runs to the target's edge on each side where a
  // segment from a point in front to one at or behind the plane cuts it.
  // A cut within rounding of straight above or below the eye reaches both
  // sides, left and right; one within rounding of its height, both top and
  // bottom; so does a cut whose products overflow. (A shape wholly in front
  // has no cut: its points, however many, are not paired.)
  for (int i = 0; i < count && front < count; ++i) {
    const kvVector3F& a = points[i];
    if (!inFront(a)) continue;
    for (int j = 0; j < count; ++j) {
      const kvVector3F& b = points[j];
      if (inFront(b)) continue;
      const float depth = a.y - b.y;
      const float cutX = (b.x * a.y - a.x * b.y) / depth;
      const float cutZ = (b.z * a.y - a.z * b.y) / depth;
      if (!(cutX <= -nearEye)) x1 = INFINITY;
      if (!(cutX >= nearEye)) x0 = -INFINITY;
      if (!(cutZ <= -nearEye)) y1 = INFINITY;
      if (!(cutZ >= nearEye)) y0 = -INFINITY;
    }
  }
  // A pixel of margin on every side: rasterization and rounding.
  return DeferredRect_Around(x0, y0, x1, y1, 1, width, height);
}

void Deferred_BoxCorners(const kvMatrix4F& m, const kvVector3F& lo, const kvVector3F& hi,
                         kvVector3F out[8]) {
  for (int corner = 0; corner < 8; ++corner) {
    const float x = (corner & 1) ? hi.x : lo.x;
    const float y = (corner & 2) ? hi.y : lo.y;
    const float z = (corner & 4) ? hi.z : lo.z;
    out[corner] = {x * m[0].x + y * m[1].x + z * m[2].x + m[3].x,
                   x * m[0].y + y * m[1].y + z * m[2].y + m[3].y,
                   x * m[0].z + y * m[1].z + z * m[2].z + m[3].z};
  }
}

DeferredRect Deferred_BoxRect(const kvMatrix4F& localToCamera, const kvVector3F& lo,
                              const kvVector3F& hi, float focal, int width, int height) {
  kvVector3F corners[8];
  Deferred_BoxCorners(localToCamera, lo, hi, corners);
  return Deferred_ProjectRect(corners, 8, focal, width, height);
}

bool Deferred_VertexBounds(const kvVertexBuffer* buffer, kvVector3F* lo, kvVector3F* hi) {
  // A transient buffer's bytes are overwritten once they are uploaded.
  if (!buffer || !buffer->data || !buffer->ownsGLBuffer ||
      buffer->layout != kv_Layout_GetDescriptor<TexturedVertex>()) {
    return false;
  }
  const size_t count = buffer->size / sizeof(TexturedVertex);
  if (count == 0) return false;
  const auto* vertices = reinterpret_cast<const TexturedVertex*>(buffer->data);
  kvVector3F a = vertices[0].Position, b = a;
  for (size_t i = 1; i < count; ++i) {
    const kvVector3F& p = vertices[i].Position;
    a = {std::min(a.x, p.x), std::min(a.y, p.y), std::min(a.z, p.z)};
    b = {std::max(b.x, p.x), std::max(b.y, p.y), std::max(b.z, p.z)};
  }
  *lo = a;
  *hi = b;
  return true;
}

void Deferred_TargetSize(int* width, int* height) {
  int w = 0, h = 0;
  if (LightTarget.target) kv_RenderTarget_GetInfo(LightTarget.target, &w, &h, nullptr);
  if (width) *width = w;
  if (height) *height = h;
}

DeferredRect Deferred_FullTarget(void) {
  int width = 0, height = 0;
  Deferred_TargetSize(&width, &height);
  return DeferredRect_Full(width, height);
}

DeferredRect Deferred_NoteMesh(const kvVertexBuffer* buffer, const kvMatrix4F& model,
                               const DeferredCamera& camera) {
  int width = 0, height = 0;
  Deferred_TargetSize(&width, &height);
  kvVector3F lo{}, hi{};
  DeferredRect rect = DeferredRect_Full(width, height);
  const bool bounded = Deferred_VertexBounds(buffer, &lo, &hi);
  if (bounded) {
    kvMatrix4F localToCamera;
    kv_Matrix4_Multiply(model, camera.view, &localToCamera);
    rect = Deferred_BoxRect(localToCamera, lo, hi, camera.focal, width, height);
  }
  DeferredRectList_Add(&Deferred_MeshRects, rect);
  Deferred_NoteMeshReceiver(rect, model, bounded ? &lo : nullptr, bounded ? &hi : nullptr);
  return rect;
}

DeferredRectList Deferred_Grown(const DeferredRectList& rects, int n) {
  const DeferredRect full = Deferred_FullTarget();
  DeferredRectList out;
  for (int r = 0; r < rects.count; ++r) {
    const DeferredRect& a = rects.rects[r];
    DeferredRectList_Add(&out,
                         DeferredRect_Intersect({a.x0 - n, a.y0 - n, a.x1 + n, a.y1 + n}, full));
  }
  return out;
}

std::vector<DeferredRect> Deferred_MeshPixelsIn(const DeferredRectList* region) {
  const DeferredRect* const meshes = Deferred_MeshRects.rects;
  if (!region) return std::vector<DeferredRect>(meshes, meshes + Deferred_MeshRects.count);
  std::vector<DeferredRect> out;
  for (int m = 0; m < Deferred_MeshRects.count; ++m) {
    for (int r = 0; r < region->count; ++r) {
      const DeferredRect piece = DeferredRect_Intersect(meshes[m], region->rects[r]);
      if (!DeferredRect_IsEmpty(piece)) out.push_back(piece);
    }
  }
  return out;
}

void Deferred_ClipTo(kvRenderContext* context, const DeferredRect& rect) {
  int width = 0, height = 0;
  Deferred_TargetSize(&width, &height);
  if (rect.x0 <= 0 && rect.y0 <= 0 && rect.x1 >= width && rect.y1 >= height) {
    kv_RenderContext_ClearClipRect(context);
    return;
  }
  kv_RenderContext_SetClipRect(context, rect.x0, rect.y0, rect.x1 - rect.x0, rect.y1 - rect.y0);
}
