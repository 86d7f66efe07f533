// Where a light's shadow can fall in the picture. The deferred lights shade
// two kinds of point: a mesh's, at the depth the G-buffer holds (within the
// mesh's box), and the background's, at the depth the virtual depth holds
// (within the range of the depth images' texels that its filter reads,
// looked up a little above). The background's depths are gathered into a
// coarse grid of tiles, each with its nearest and farthest value, once for
// each content of the virtual depth; each light then sees every tile's slab
// of view rays and every mesh's box in its own clip space once a frame, and
// a caster's receivers are the tiles and meshes that reach its piece of the
// light's frustum.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "gfx/kv_Buffer.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_Surface.h"
#include "render/Deferred.h"
#include "render/DeferredScene.h"

namespace {

// A tile's side in pixels, and a block's in tiles (blocks are tested first).
constexpr int kTile = Deferred_ReceiverTile;
constexpr int kBlock = 4;
// The virtual depth holds half floats: what a value read back can differ
// from the one drawn, relatively (with room), and the smallest value kept
// that precise (below, the far end is taken to be unbounded).
constexpr float kHalfRounding = 1.0f / 512.0f;
constexpr float kSmallestPreciseDepth = 1e-4f;
// How far above its place the light programs look a background point up.
constexpr float kBackgroundLift = 0.04f;
// Room for rounding: around a mesh's box (world units), and around the
// piece of the light's frustum (its clip units).
constexpr float kBoxRoom = 1e-3f;
constexpr float kClipRoom = 1e-4f;
// Grids kept for the contents of the virtual depth last seen, and the
// lights' views kept for a frame.
constexpr int kGridsKept = 4;
constexpr int kViewsKept = 4;

struct Vec4 {
  float x, y, z, w;
};

Vec4 Row(const kvMatrix4F& m, int i) {
  return {m[i].x, m[i].y, m[i].z, m[i].w};
}

Vec4 Along(const Vec4& origin, const Vec4& direction, float t) {
  return {origin.x + direction.x * t, origin.y + direction.y * t, origin.z + direction.z * t,
          origin.w + direction.w * t};
}

// A depth image drawn into the virtual depth: its surface (and the content
// it had), and two opposite corners of its quad in pixels of the targets
// (GL's rows, from the bottom) and in texels.
struct DepthImage {
  const kvSurface* surface;
  uint64_t serial;
  int width, height;  // the targets'
  float xa, ya, xb, yb;
  float sa, ta, sb, tb;
};

// The range of values a tile's background pixels can read from the virtual
// depth: none while dMax <= 0; a dMin <= 0 (a keyed or empty texel blended
// in) reaches on without end.
struct TileDepth {
  float dMin = INFINITY;
  float dMax = -INFINITY;
};

struct DepthGrid {
  uint64_t print = 0;  // 0: holds nothing
  int width = 0, height = 0, columns = 0, rows = 0;
  std::vector<TileDepth> tiles;
};

// The frame's meshes: a rectangle and a box in the world. Meshes whose
// world boxes meet (an actor's pieces) are kept as one, the bounding
// rectangle and the world box around both; past the list's room a mesh
// joins the last one.
struct MeshReceiver {
  DeferredRect rect;
  kvVector3F lo, hi;
};
constexpr size_t kMeshReceiversKept = 64;

// A receiver seen from a light: the light's texture coordinates u, v and
// its clip depth of every point it holds (lo > hi: none).
struct LightBox {
  float lo[3] = {INFINITY, INFINITY, INFINITY};
  float hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  void Add(const Vec4& p) {
    const float inverse = 1.0f / p.w;
    const float c[3] = {p.x * inverse * 0.5f + 0.5f, p.y * inverse * 0.5f + 0.5f, p.z * inverse};
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], c[i]);
      hi[i] = std::max(hi[i], c[i]);
    }
  }
  void Unbounded() {
    for (int i = 0; i < 3; ++i) {
      lo[i] = -INFINITY;
      hi[i] = INFINITY;
    }
  }
  void Join(const LightBox& b) {
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], b.lo[i]);
      hi[i] = std::max(hi[i], b.hi[i]);
    }
  }
  bool Meets(const float piece[6]) const {
    for (int i = 0; i < 3; ++i) {
      if (!(lo[i] <= piece[2 * i + 1] + kClipRoom && hi[i] >= piece[2 * i] - kClipRoom)) {
        return false;
      }
    }
    return true;
  }
};

// What the receivers look like from one light in one frame.
struct LightView {
  uint64_t generation = 0;  // 0: holds nothing
  kvMatrix4F viewProjection{};
  DeferredCamera camera{};
  bool bounded = false;  // the light's reach across its map is known
  float reach[4] = {};
  const DepthGrid* grid = nullptr;
  int blockColumns = 0, blockRows = 0;
  std::vector<LightBox> tiles, blocks, meshes;
  // The pieces asked about this frame and their rectangles, in order: the
  // light's casters are asked about again in the same order, each answer
  // then taken from here.
  struct Answer {
    float piece[6];
    DeferredRect rect;
    std::vector<DeferredRect> tiles;
  };
  std::vector<Answer> answers;
  size_t nextAnswer = 0;
};

struct Receivers {
  std::vector<DepthImage> images;
  bool imagesUnknown = false;
  DepthGrid grids[kGridsKept];
  int nextGrid = 0;
  const DepthGrid* current = nullptr;  // this frame's virtual depth, null: unknown
  std::vector<MeshReceiver> meshes;
  bool meshesUnbounded = false;
  uint64_t generation = 1;  // what the views were worked out from
  LightView views[kViewsKept];
  int nextView = 0;
};

Receivers& R(void) {
  static Receivers* receivers = new Receivers();
  return *receivers;
}

bool SameBytes(const void* a, const void* b, size_t n) {
  return std::memcmp(a, b, n) == 0;
}

// The texels a linear filter reads for the pixels p0..p1 (edges) of a quad
// from corner qa to qb (pixels) mapped to sa..sb (texels), a texel more on
// each side for rounding, within 0..size-1. False when the quad does not
// reach those pixels.
bool TexelSpan(float p0, float p1, float qa, float qb, float sa, float sb, int size, int* first,
               int* last) {
  const float lo = std::max(p0, std::min(qa, qb) - 1.0f);
  const float hi = std::min(p1, std::max(qa, qb) + 1.0f);
  if (lo > hi) return false;
  const float k = (sb - sa) / (qb - qa);
  const float s0 = sa + (lo - qa) * k, s1 = sa + (hi - qa) * k;
  const float a = std::floor(std::min(s0, s1) - 0.5f) - 1.0f;
  const float b = std::floor(std::max(s0, s1) - 0.5f) + 2.0f;
  *first = static_cast<int>(std::clamp(a, 0.0f, static_cast<float>(size - 1)));
  *last = static_cast<int>(std::clamp(b, 0.0f, static_cast<float>(size - 1)));
  return true;
}

// Widens each tile the image reaches by the values of the texels it reads
// there; false when the image's pixels cannot be read.
bool AddImage(const DepthImage& image, DepthGrid* grid) {
  const kvSurface* s = image.surface;
  const bool raw16 = s->format == kvFormat_U16x1;
  const size_t bytes = raw16 ? 2 : 4;
  if (s->contentSerial != image.serial || !s->pixels || s->width <= 0 || s->height <= 0 ||
      image.width != grid->width || image.height != grid->height) {
    return false;
  }
  const size_t pitch = std::max<size_t>(s->pitch, static_cast<size_t>(s->width) * bytes);
  if (s->cpuSize < pitch * static_cast<size_t>(s->height - 1) + s->width * bytes) return false;
  if (image.xa == image.xb || image.ya == image.yb) return true;  // draws nothing
  for (int ty = 0; ty < grid->rows; ++ty) {
    int j0 = 0, j1 = 0;
    const float y0 = static_cast<float>(ty * kTile);
    const float y1 = static_cast<float>(std::min((ty + 1) * kTile, grid->height));
    if (!TexelSpan(y0, y1, image.ya, image.yb, image.ta, image.tb, s->height, &j0, &j1)) continue;
    for (int tx = 0; tx < grid->columns; ++tx) {
      int i0 = 0, i1 = 0;
      const float x0 = static_cast<float>(tx * kTile);
      const float x1 = static_cast<float>(std::min((tx + 1) * kTile, grid->width));
      if (!TexelSpan(x0, x1, image.xa, image.xb, image.sa, image.sb, s->width, &i0, &i1)) {
        continue;
      }
      TileDepth& tile = grid->tiles[static_cast<size_t>(ty * grid->columns + tx)];
      if (raw16) {
        // The least and greatest raw values, then their depths: the
        // conversion keeps the order (a new set's view reads some 400,000
        // texels here at once).
        uint16_t least = 0xFFFF, greatest = 0;
        for (int j = j0; j <= j1; ++j) {
          const uint8_t* row = s->pixels + static_cast<size_t>(j) * pitch;
          for (int i = i0; i <= i1; ++i) {
            uint16_t v = 0;
            std::memcpy(&v, row + static_cast<size_t>(i) * 2, 2);
            least = std::min(least, v);
            greatest = std::max(greatest, v);
          }
        }
        tile.dMin = std::min(tile.dMin, static_cast<float>(least) / 65535.0f);
        tile.dMax = std::max(tile.dMax, static_cast<float>(greatest) / 65535.0f);
        continue;
      }
      for (int j = j0; j <= j1; ++j) {
        const uint8_t* row = s->pixels + static_cast<size_t>(j) * pitch;
        for (int i = i0; i <= i1; ++i) {
          float d = 0.0f;
          std::memcpy(&d, row + static_cast<size_t>(i) * 4, 4);
          if (!std::isfinite(d)) return false;
          tile.dMin = std::min(tile.dMin, d);
          tile.dMax = std::max(tile.dMax, d);
        }
      }
    }
  }
  return true;
}

// The grid of this frame's depth images, in the next slot; null when an
// image cannot be read.
const DepthGrid* BuildGrid(uint64_t print) {
  Receivers& r = R();
  int width = 0, height = 0;
  Deferred_TargetSize(&width, &height);
  if (width <= 0 || height <= 0) return nullptr;
  DepthGrid& grid = r.grids[r.nextGrid];
  r.nextGrid = (r.nextGrid + 1) % kGridsKept;
  grid.print = 0;
  grid.width = width;
  grid.height = height;
  grid.columns = (width + kTile - 1) / kTile;
  grid.rows = (height + kTile - 1) / kTile;
  grid.tiles.assign(static_cast<size_t>(grid.columns * grid.rows), TileDepth{});
  for (const DepthImage& image : r.images) {
    if (!AddImage(image, &grid)) return nullptr;
  }
  grid.print = print;
  return &grid;
}

// The camera-space direction of the view ray through ndc (x, y), as a
// light's clip-space direction.
Vec4 RayDirection(const kvMatrix4F& cameraToClip, float focal, float x, float y) {
  const float cx = x * 320.0f / focal, cz = y * 240.0f / focal;
  return {cx * cameraToClip[0].x + cameraToClip[1].x + cz * cameraToClip[2].x,
          cx * cameraToClip[0].y + cameraToClip[1].y + cz * cameraToClip[2].y,
          cx * cameraToClip[0].z + cameraToClip[1].z + cz * cameraToClip[2].z,
          cx * cameraToClip[0].w + cameraToClip[1].w + cz * cameraToClip[2].w};
}

float Dot(const Vec4& a, const Vec4& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// The part of a polygon of clip-space points (homogeneous) where
// Dot(plane, p) >= 0; its corner count (at most n + 1).
int ClipPolygon(const Vec4* in, int n, const Vec4& plane, Vec4* out) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const Vec4& p = in[i];
    const Vec4& q = in[(i + 1) % n];
    const float fp = Dot(plane, p), fq = Dot(plane, q);
    if (fp >= 0.0f) out[m++] = p;
    if ((fp >= 0.0f) != (fq >= 0.0f)) {
      const float t = fp / (fp - fq);
      out[m++] = {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.z + (q.z - p.z) * t,
                  p.w + (q.w - p.w) * t};
    }
  }
  return m;
}

// The region of the light's clip space any caster's receivers lie in, as
// planes (Dot(plane, p) >= 0 inside): within its reach across the map (when
// bounded) and no deeper than its far end.
struct Region {
  Vec4 planes[6];
  int count = 0;
  LightBox box;  // the same in u, v and depth
};

// Adds the box around the light's view of the convex solid of eight
// clip-space points (homogeneous; corners 0-3 one end, 4-7 the other, in
// the same order, k and k ^ 1 and k ^ 2 neighbours) within the region.
void AddSolid(const Vec4 corners[8], const Region& region, LightBox* box) {
  // In front of the light, the solid's view is the box of its corners':
  // wholly within the region, that box; wholly beside it, nothing.
  LightBox seen;
  bool front = true;
  for (int k = 0; k < 8 && front; ++k) {
    front = corners[k].w > 1e-6f;
    if (front) seen.Add(corners[k]);
  }
  if (front) {
    bool inside = true;
    for (int i = 0; i < 3; ++i) {
      if (seen.hi[i] < region.box.lo[i] || seen.lo[i] > region.box.hi[i]) return;
      inside = inside && seen.lo[i] >= region.box.lo[i] && seen.hi[i] <= region.box.hi[i];
    }
    if (inside) {
      box->Join(seen);
      return;
    }
  }
  const auto add = [box](const Vec4& p) {
    if (!(p.w > 1e-6f)) {
      box->Unbounded();
      return false;
    }
    box->Add(p);
    return true;
  };
  // Else each face clipped by each plane it crosses: the corners of the
  // solid's part within the region.
  int crossed[6], crossedCount = 0;
  for (int i = 0; i < region.count; ++i) {
    int within = 0;
    for (int k = 0; k < 8; ++k) within += Dot(region.planes[i], corners[k]) >= 0.0f ? 1 : 0;
    if (within == 0) return;
    if (within < 8) crossed[crossedCount++] = i;
  }
  static constexpr int kFaces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                       {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}};
  for (const auto& face : kFaces) {
    Vec4 a[12], b[12];
    int n = 4;
    for (int k = 0; k < 4; ++k) a[k] = corners[face[k]];
    for (int c = 0; c < crossedCount && n > 0; ++c) {
      n = ClipPolygon(a, n, region.planes[crossed[c]], b);
      std::copy(b, b + n, a);
    }
    for (int k = 0; k < n; ++k) {
      if (!add(a[k])) return;
    }
  }
}

// A tile's slab seen from the light: its four corner rays from the nearest
// to the farthest depth (without end: the rays' points at infinity), and
// the same lifted as the background's points are looked up.
LightBox TileBox(const TileDepth& tile, const Vec4 rays[4], const Vec4& origin, const Vec4& lift,
                 const Region& region) {
  LightBox box;
  if (!(tile.dMax > 0.0f)) return box;  // no background point
  const float yNear = 1.0f / (tile.dMax * (1.0f + kHalfRounding)) - 1.0f;
  const bool endless = !(tile.dMin >= kSmallestPreciseDepth);
  const float yFar = endless ? 0.0f : 1.0f / (tile.dMin * (1.0f - kHalfRounding)) - 1.0f;
  Vec4 solid[8], lifted[8];
  for (int k = 0; k < 4; ++k) {
    solid[k] = Along(origin, rays[k], yNear);
    solid[k + 4] = endless ? rays[k] : Along(origin, rays[k], yFar);
    lifted[k] = Along(solid[k], lift, 1.0f);
    lifted[k + 4] = endless ? rays[k] : Along(solid[k + 4], lift, 1.0f);
  }
  AddSolid(solid, region, &box);
  AddSolid(lifted, region, &box);
  return box;
}

// Works the view of the receivers from a light out for this frame.
void MakeView(LightView* view) {
  const Receivers& r = R();
  const DepthGrid& grid = *view->grid;
  const DeferredCamera& camera = view->camera;
  kvMatrix4F cameraToClip;
  kv_Matrix4_Multiply(camera.cameraToWorld, view->viewProjection, &cameraToClip);
  const Vec4 origin = Row(cameraToClip, 3);
  const Vec4 up = Row(view->viewProjection, 2);
  const Vec4 lift = {up.x * kBackgroundLift, up.y * kBackgroundLift, up.z * kBackgroundLift,
                     up.w * kBackgroundLift};
  // In front of the light (a point behind a spot light is never shadowed)
  // and no deeper than its far end.
  Region region;
  region.planes[region.count++] = {0.0f, 0.0f, 0.0f, 1.0f};   // w >= 0
  region.planes[region.count++] = {0.0f, 0.0f, -1.0f, 1.0f};  // d <= 1
  region.box.lo[2] = -INFINITY;
  region.box.hi[2] = 1.0f;
  for (int i = 0; i < 2; ++i) {
    region.box.lo[i] = view->bounded ? view->reach[2 * i] : -INFINITY;
    region.box.hi[i] = view->bounded ? view->reach[2 * i + 1] : INFINITY;
  }
  if (view->bounded) {
    // u0 <= x / w * 0.5 + 0.5 <= u1, and so for v.
    const float* r = view->reach;
    region.planes[region.count++] = {1.0f, 0.0f, 0.0f, 1.0f - 2.0f * r[0]};
    region.planes[region.count++] = {-1.0f, 0.0f, 0.0f, 2.0f * r[1] - 1.0f};
    region.planes[region.count++] = {0.0f, 1.0f, 0.0f, 1.0f - 2.0f * r[2]};
    region.planes[region.count++] = {0.0f, -1.0f, 0.0f, 2.0f * r[3] - 1.0f};
  }

  // The rays through the tiles' corners.
  const int cornerColumns = grid.columns + 1, cornerRows = grid.rows + 1;
  std::vector<Vec4> rays(static_cast<size_t>(cornerColumns * cornerRows));
  for (int cy = 0; cy < cornerRows; ++cy) {
    const float y = static_cast<float>(std::min(cy * kTile, grid.height));
    const float ndcY = y / static_cast<float>(grid.height) * 2.0f - 1.0f;
    for (int cx = 0; cx < cornerColumns; ++cx) {
      const float x = static_cast<float>(std::min(cx * kTile, grid.width));
      const float ndcX = x / static_cast<float>(grid.width) * 2.0f - 1.0f;
      rays[static_cast<size_t>(cy * cornerColumns + cx)] =
          RayDirection(cameraToClip, camera.focal, ndcX, ndcY);
    }
  }
  view->tiles.assign(grid.tiles.size(), LightBox{});
  view->blockColumns = (grid.columns + kBlock - 1) / kBlock;
  view->blockRows = (grid.rows + kBlock - 1) / kBlock;
  view->blocks.assign(static_cast<size_t>(view->blockColumns * view->blockRows), LightBox{});
  for (int ty = 0; ty < grid.rows; ++ty) {
    for (int tx = 0; tx < grid.columns; ++tx) {
      const size_t c = static_cast<size_t>(ty * cornerColumns + tx);
      const Vec4 corners[4] = {rays[c], rays[c + 1], rays[c + cornerColumns],
                               rays[c + cornerColumns + 1]};
      const size_t t = static_cast<size_t>(ty * grid.columns + tx);
      view->tiles[t] = TileBox(grid.tiles[t], corners, origin, lift, region);
      view->blocks[static_cast<size_t>((ty / kBlock) * view->blockColumns + tx / kBlock)].Join(
          view->tiles[t]);
    }
  }
  // The meshes' boxes.
  view->meshes.assign(r.meshes.size(), LightBox{});
  for (size_t m = 0; m < r.meshes.size(); ++m) {
    const MeshReceiver& mesh = r.meshes[m];
    const kvMatrix4F& vp = view->viewProjection;
    for (int corner = 0; corner < 8; ++corner) {
      const float x = (corner & 1) ? mesh.hi.x : mesh.lo.x;
      const float y = (corner & 2) ? mesh.hi.y : mesh.lo.y;
      const float z = (corner & 4) ? mesh.hi.z : mesh.lo.z;
      const Vec4 p = {x * vp[0].x + y * vp[1].x + z * vp[2].x + vp[3].x,
                      x * vp[0].y + y * vp[1].y + z * vp[2].y + vp[3].y,
                      x * vp[0].z + y * vp[1].z + z * vp[2].z + vp[3].z,
                      x * vp[0].w + y * vp[1].w + z * vp[2].w + vp[3].w};
      if (!(p.w > 1e-6f)) {
        view->meshes[m].Unbounded();
        break;
      }
      view->meshes[m].Add(p);
    }
  }
}

// The receivers seen from a light this frame (worked out at its first
// caster); null when they cannot be bounded.
LightView* ViewFrom(const kvMatrix4F& viewProjection, const float* reach,
                          const DeferredCamera& camera) {
  Receivers& r = R();
  if (!r.current || r.meshesUnbounded || !(camera.focal > 0.0f) || !std::isfinite(camera.focal)) {
    return nullptr;
  }
  int width = 0, height = 0;
  Deferred_TargetSize(&width, &height);
  if (r.current->width != width || r.current->height != height) return nullptr;
  for (LightView& view : r.views) {
    if (view.generation == r.generation && view.grid == r.current &&
        view.bounded == (reach != nullptr) &&
        (!reach || SameBytes(view.reach, reach, sizeof view.reach)) &&
        SameBytes(&view.viewProjection, &viewProjection, sizeof viewProjection) &&
        SameBytes(&view.camera, &camera, sizeof camera)) {
      return &view;
    }
  }
  LightView& view = r.views[r.nextView];
  r.nextView = (r.nextView + 1) % kViewsKept;
  view.generation = r.generation;
  view.viewProjection = viewProjection;
  view.camera = camera;
  view.grid = r.current;
  view.bounded = reach != nullptr;
  if (reach) std::memcpy(view.reach, reach, sizeof view.reach);
  view.answers.clear();
  view.nextAnswer = 0;
  MakeView(&view);
  return &view;
}

}  // namespace

void Deferred_NoteDepthImage(const DrawRecord& record) {
  Receivers& r = R();
  const kvSurface* surface = record.textureCount > 0 ? record.textures[0] : nullptr;
  const kvVertexBuffer* vertices = record.vertexBuffer;
  const bool program = record.program == Deferred_GetProgram(DeferredProgram_ZQuad) ||
                       record.program == Deferred_GetProgram(DeferredProgram_ZQuad565);
  int width = 0, height = 0;
  Deferred_TargetSize(&width, &height);
  if (!program || !surface || !surface->pixels ||
      (surface->format != kvFormat_U16x1 && surface->format != kvFormat_Fx1) || !vertices ||
      !vertices->data || vertices->size < 6 * sizeof(QuadVertex) || record.scissorFlag ||
      width <= 0 || height <= 0) {
    r.imagesUnknown = true;
    return;
  }
  // Two opposite corners of the quad (see Quad_WriteVertices).
  QuadVertex a, b;
  std::memcpy(&a, vertices->data, sizeof a);
  std::memcpy(&b, vertices->data + 4 * sizeof(QuadVertex), sizeof b);
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float sw = static_cast<float>(surface->width), sh = static_cast<float>(surface->height);
  r.images.push_back({surface, surface->contentSerial, width, height, (a.Position.x * 0.5f + 0.5f) * w,
                      (a.Position.y * 0.5f + 0.5f) * h, (b.Position.x * 0.5f + 0.5f) * w,
                      (b.Position.y * 0.5f + 0.5f) * h, a.TexCoord.x * sw, a.TexCoord.y * sh,
                      b.TexCoord.x * sw, b.TexCoord.y * sh});
}

void Deferred_TakeReceiverDepths(uint64_t print) {
  Receivers& r = R();
  r.generation += 1;
  r.current = nullptr;
  // Z shapes are drawn over the depth images: not bounded here.
  if (print != 0 && !r.imagesUnknown && DeferredScene().countZShapes() <= 0) {
    for (const DepthGrid& grid : r.grids) {
      if (grid.print == print) r.current = &grid;
    }
    if (!r.current) r.current = BuildGrid(print);
  }
  r.images.clear();
  r.imagesUnknown = false;
}

void Deferred_NoteMeshReceiver(const DeferredRect& rect, const kvMatrix4F& model,
                               const kvVector3F* lo, const kvVector3F* hi) {
  Receivers& r = R();
  r.generation += 1;
  if (!lo || !hi) {
    r.meshesUnbounded = true;
    return;
  }
  kvVector3F corners[8];
  Deferred_BoxCorners(model, *lo, *hi, corners);
  MeshReceiver added = {rect, corners[0], corners[0]};
  for (const kvVector3F& c : corners) {
    added.lo = {std::min(added.lo.x, c.x), std::min(added.lo.y, c.y), std::min(added.lo.z, c.z)};
    added.hi = {std::max(added.hi.x, c.x), std::max(added.hi.y, c.y), std::max(added.hi.z, c.z)};
  }
  added.lo = {added.lo.x - kBoxRoom, added.lo.y - kBoxRoom, added.lo.z - kBoxRoom};
  added.hi = {added.hi.x + kBoxRoom, added.hi.y + kBoxRoom, added.hi.z + kBoxRoom};
  const auto join = [](MeshReceiver* into, const MeshReceiver& m) {
    into->rect = DeferredRect_Union(into->rect, m.rect);
    into->lo = {std::min(into->lo.x, m.lo.x), std::min(into->lo.y, m.lo.y),
                std::min(into->lo.z, m.lo.z)};
    into->hi = {std::max(into->hi.x, m.hi.x), std::max(into->hi.y, m.hi.y),
                std::max(into->hi.z, m.hi.z)};
  };
  const auto meet = [](const MeshReceiver& a, const MeshReceiver& b) {
    return a.lo.x <= b.hi.x && b.lo.x <= a.hi.x && a.lo.y <= b.hi.y && b.lo.y <= a.hi.y &&
           a.lo.z <= b.hi.z && b.lo.z <= a.hi.z;
  };
  // Again, until none meets it.
  for (size_t i = 0; i < r.meshes.size();) {
    if (!meet(added, r.meshes[i])) {
      ++i;
      continue;
    }
    join(&added, r.meshes[i]);
    r.meshes[i] = r.meshes.back();
    r.meshes.pop_back();
    i = 0;
  }
  if (r.meshes.size() == kMeshReceiversKept) {
    join(&r.meshes.back(), added);
    return;
  }
  r.meshes.push_back(added);
}

void Deferred_ResetReceivers(void) {
  Receivers& r = R();
  r.generation += 1;
  r.images.clear();
  r.imagesUnknown = false;
  r.current = nullptr;
  r.meshes.clear();
  r.meshesUnbounded = false;
}

bool Deferred_ReceiversReached(const float piece[6], const float* reach,
                               const kvMatrix4F& viewProjection, const DeferredCamera& camera,
                               DeferredRect* out, std::vector<DeferredRect>* tiles) {
  LightView* view = ViewFrom(viewProjection, reach, camera);
  if (!view) return false;
  if (view->nextAnswer < view->answers.size()) {
    const LightView::Answer& a = view->answers[view->nextAnswer];
    if (SameBytes(a.piece, piece, sizeof a.piece)) {
      view->nextAnswer += 1;
      *out = a.rect;
      if (tiles) tiles->insert(tiles->end(), a.tiles.begin(), a.tiles.end());
      return true;
    }
  }
  const DepthGrid& grid = *view->grid;
  LightView::Answer answer;
  DeferredRect rect = {0, 0, 0, 0};
  for (int by = 0; by < view->blockRows; ++by) {
    for (int bx = 0; bx < view->blockColumns; ++bx) {
      if (!view->blocks[static_cast<size_t>(by * view->blockColumns + bx)].Meets(piece)) continue;
      const int tyEnd = std::min((by + 1) * kBlock, grid.rows);
      const int txEnd = std::min((bx + 1) * kBlock, grid.columns);
      for (int ty = by * kBlock; ty < tyEnd; ++ty) {
        for (int tx = bx * kBlock; tx < txEnd; ++tx) {
          if (!view->tiles[static_cast<size_t>(ty * grid.columns + tx)].Meets(piece)) continue;
          const DeferredRect tile = {tx * kTile, ty * kTile, std::min((tx + 1) * kTile, grid.width),
                                     std::min((ty + 1) * kTile, grid.height)};
          rect = DeferredRect_Union(rect, tile);
          answer.tiles.push_back(tile);
        }
      }
    }
  }
  const Receivers& r = R();
  for (size_t m = 0; m < r.meshes.size() && m < view->meshes.size(); ++m) {
    if (view->meshes[m].Meets(piece)) rect = DeferredRect_Union(rect, r.meshes[m].rect);
  }
  std::memcpy(answer.piece, piece, sizeof answer.piece);
  answer.rect = rect;
  if (tiles) tiles->insert(tiles->end(), answer.tiles.begin(), answer.tiles.end());
  view->answers.push_back(std::move(answer));
  *out = rect;
  return true;
}
