// Shadow maps of the set's shadow-casting lights (the characters' queued
// shadow meshes and the set's caster boxes seen from the light), the unit
// cube that light volumes and caster boxes are drawn with, and the classic
// projected actor shadows as "shadow" bucket records.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "gfx/kv_Buffer.h"
#include "gfx/kv_RenderContext.h"
#include "platform/kv_RenderHooks.h"
#include "quadrix/qxMatrix.h"
#include "render/Deferred.h"
#include "render/DeferredScene.h"
#include "render/HardwareOverlay.h"

namespace {

// The spot light's half angle (a 45-degree field of view), pi / 8 in single precision.
constexpr float kSpotHalfAngle = 0.39269909262657166f;

constexpr float kCubeCorners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                      {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
constexpr uint16_t kCubeTriangles[12][3] = {{0, 1, 2}, {2, 3, 0}, {4, 7, 6}, {6, 5, 4},
                                            {4, 0, 3}, {3, 7, 4}, {2, 1, 5}, {5, 6, 2},
                                            {4, 5, 1}, {1, 0, 4}, {2, 6, 7}, {7, 3, 2}};

kvVector3F Normalized(const kvVector4F& row) {
  kvVector3F out;
  kv_Vector3_Normalize({row.x, row.y, row.z}, &out);
  return out;
}

// Gives each queued shadow mesh the light's projection: a block of its own
// holding the record's LocalToWorld and LocalToScreen = LocalToWorld x the
// light's view-projection.
void ProjectShadowMesh(DrawRecord* record, void* userData) {
  const kvMatrix4F& viewProjection = *static_cast<const kvMatrix4F*>(userData);
  const auto* queued = static_cast<const ShadowMeshConstants*>(record->vertexConstants.data);
  kvConstantBlock block;
  auto* constants = Deferred_AllocConstants<ShadowMeshConstants>(kv_RenderContext_Get(), &block);
  if (!queued || !constants) {
    record->program = nullptr;  // nothing to draw it with: skipped
    return;
  }
  std::memcpy(static_cast<void*>(constants), queued, sizeof *constants);
  kv_Matrix4_Multiply(constants->LocalToWorld, viewProjection, &constants->LocalToScreen);
  record->vertexConstants = block;
  record->pixelConstants = block;
}

// A shadow map and what it holds: every input of the last map rendered
// there, byte for byte, and that map's result (empty when it holds nothing
// known); the light it was last taken for, when, and whether this pass took
// it.
struct ShadowMapSlot {
  DeferredTarget* colour;
  DeferredTarget* depth;
  std::vector<uint8_t> inputs;
  int result = -1;
  uint64_t light = 0;
  uint32_t lastTaken = 0;
  bool taken = false;
};
ShadowMapSlot g_maps[2] = {{&ShadowMapTarget, &ShadowMapDepthTarget, {}, -1},
                           {&SecondShadowMapTarget, &SecondShadowMapDepthTarget, {}, -1}};
// The map the lights sample now, and the count of maps taken so far.
int g_currentMap = 0;
uint32_t g_takes = 0;

// The map a light's shadow is drawn in (or found in): the first map for
// light 0; else the map the light had, when this pass has not taken it;
// else, of those this pass has not taken, the one taken longest ago; when
// the pass has taken all, the last (its light was drawn with already).
int TakeMap(uint64_t light) {
  const bool second = SecondShadowMapTarget.target && SecondShadowMapDepthTarget.target;
  const int count = second ? 2 : 1;
  int chosen = light == 0 ? 0 : -1;
  for (int m = 0; m < count && chosen < 0; ++m) {
    if (!g_maps[m].taken && g_maps[m].light == light) chosen = m;
  }
  if (chosen < 0) {
    for (int m = 0; m < count; ++m) {
      if (g_maps[m].taken) continue;
      if (chosen < 0 || g_maps[m].lastTaken < g_maps[chosen].lastTaken) chosen = m;
    }
  }
  if (chosen < 0) chosen = count - 1;
  ShadowMapSlot& map = g_maps[chosen];
  map.light = light;
  map.lastTaken = ++g_takes;
  map.taken = true;
  return chosen;
}

template <class T>
void Append(std::vector<uint8_t>* out, const T& value) {
  const size_t at = out->size();
  out->resize(at + sizeof value);
  std::memcpy(out->data() + at, &value, sizeof value);
}

// The inputs of a shadow map: the light, the queued shadow meshes (their
// vertices' content, range and placement) and the set's caster boxes. A mesh
// is known by what its vertices hold, not by the buffer that holds them, so
// that the same meshes made again (a load, a set shown again) keep the map.
// False when they cannot tell one map from another: a mesh in a transient
// buffer, one whose vertices have no copy to read, or one drawn through an
// index buffer (no shadow mesh is).
bool ShadowMapInputs(const kvMatrix4F& lightFrame, uint32_t lightType, float width, float height,
                     float nearDistance, float farDistance, int cubeIndexCount,
                     std::vector<uint8_t>* out) {
  out->clear();
  Append(out, lightFrame);
  Append(out, lightType);
  Append(out, kvVector4F{width, height, nearDistance, farDistance});
  Append(out, cubeIndexCount);
  const RenderBucket* bucket = Deferred_ShadowMeshesBucket;
  for (uint32_t i = 0; bucket && i < bucket->count; ++i) {
    const DrawRecord& r = bucket->records[i];
    const auto* constants = static_cast<const ShadowMeshConstants*>(r.vertexConstants.data);
    if (r.program && (!r.vertexBuffer || !r.vertexBuffer->ownsGLBuffer)) return false;
    if (r.indexBuffer) return false;  // its indices are not compared
    const uint64_t vertices = r.vertexBuffer ? Deferred_VerticesPrint(r) : 0;
    if (r.vertexBuffer && vertices == 0) return false;
    Append(out, vertices);
    Append(out, r.program);
    Append(out, kvVector4F{static_cast<float>(r.count), static_cast<float>(r.first),
                           static_cast<float>(r.primitiveKind), constants ? 1.0f : 0.0f});
    if (constants) Append(out, constants->LocalToWorld);
  }
  const DeferredSceneCalls& scene = DeferredScene();
  const int casters = scene.countShadowCasters();
  for (int j = 0; j < casters; ++j) {
    qxMatrix34 box{};
    Append(out, scene.getShadowCaster(j, 0, &box));
    Append(out, box);
  }
  return true;
}

// A caster's box (local lo..hi placed by localToWorld) seen through the
// light's view-projection: widens the shadow-map rectangle u0..u1, v0..v1
// and lowers the nearest depth. False when a corner is not in front of the
// light.
bool AddCasterBox(const kvMatrix4F& localToWorld, const kvVector3F& lo, const kvVector3F& hi,
                  const kvMatrix4F& viewProjection, float bounds[5]) {
  kvMatrix4F localToClip;
  kv_Matrix4_Multiply(localToWorld, viewProjection, &localToClip);
  for (int corner = 0; corner < 8; ++corner) {
    const float x = (corner & 1) ? hi.x : lo.x;
    const float y = (corner & 2) ? hi.y : lo.y;
    const float z = (corner & 4) ? hi.z : lo.z;
    const kvMatrix4F& m = localToClip;
    const float cw = x * m[0].w + y * m[1].w + z * m[2].w + m[3].w;
    if (!(cw > 1e-6f)) return false;
    const float u = (x * m[0].x + y * m[1].x + z * m[2].x + m[3].x) / cw * 0.5f + 0.5f;
    const float v = (x * m[0].y + y * m[1].y + z * m[2].y + m[3].y) / cw * 0.5f + 0.5f;
    const float d = (x * m[0].z + y * m[1].z + z * m[2].z + m[3].z) / cw;
    if (!std::isfinite(u) || !std::isfinite(v) || !std::isfinite(d)) return false;
    bounds[0] = std::min(bounds[0], u);
    bounds[1] = std::max(bounds[1], u);
    bounds[2] = std::min(bounds[2], v);
    bounds[3] = std::max(bounds[3], v);
    bounds[4] = std::min(bounds[4], d);
  }
  return true;
}

}  // namespace

uint32_t Deferred_ShadowMapsRendered = 0;

void Deferred_ForgetShadowMap(void) {
  for (ShadowMapSlot& map : g_maps) {
    map.inputs.clear();
    map.light = 0;
    map.lastTaken = 0;
  }
  g_currentMap = 0;
}

void Deferred_BeginShadowMaps(void) {
  for (ShadowMapSlot& map : g_maps) map.taken = false;
  g_currentMap = 0;
}

kvSurface* Deferred_ShadowMapSurface(void) {
  return g_maps[g_currentMap].colour->surface;
}

namespace {

// The receivers of one caster's shadow-map rectangle bounds[0..3] (u0, u1,
// v0, v1) and nearest depth bounds[4]; see Deferred_ShadowReceiverRects.
// tiles (when not null) is given the pieces of the background's tiles
// reached within the returned rectangle (the whole target when the
// receivers cannot be bounded).
DeferredRect ReceiverRect(const float bounds[5], float spread, const float* receivers,
                          const kvMatrix4F& viewProjection, const kvMatrix4F& clipToWorld,
                          const DeferredCamera& camera, int width, int height,
                          std::vector<DeferredRect>* tiles = nullptr) {
  const DeferredRect full = DeferredRect_Full(width, height);
  // The receivers whose taps (and the linear filter's next texel) can reach
  // a caster's texel. Taps past the map's edge read its edge texels, so a
  // side that reaches the edge reaches on to the farthest receiver the
  // light has on that side (without end when the light has none).
  const float margin = spread + 2.0f / static_cast<float>(Deferred_ShadowMapSize);
  float u0 = std::max(bounds[0], 0.0f) - margin, u1 = std::min(bounds[1], 1.0f) + margin;
  float v0 = std::max(bounds[2], 0.0f) - margin, v1 = std::min(bounds[3], 1.0f) + margin;
  if (u0 > u1 || v0 > v1) return {0, 0, 0, 0};  // the caster is off the map
  const float d0 = bounds[4];
  if (d0 > 1.0f) return {0, 0, 0, 0};  // the caster is beyond the light's reach
  bool endless = false;
  if (u0 <= 0.0f || v0 <= 0.0f || u1 >= 1.0f || v1 >= 1.0f) {
    endless = !receivers;
    if (u0 <= 0.0f) u0 = receivers ? std::min(receivers[0], u0) : -INFINITY;
    if (u1 >= 1.0f) u1 = receivers ? std::max(receivers[1], u1) : INFINITY;
    if (v0 <= 0.0f) v0 = receivers ? std::min(receivers[2], v0) : -INFINITY;
    if (v1 >= 1.0f) v1 = receivers ? std::max(receivers[3], v1) : INFINITY;
  }
  // The points that look at those texels from behind the caster and within
  // the light's reach: a piece of the light's frustum. Its pixels are those
  // of the receivers the picture holds within it, and within its corners
  // as the camera sees them.
  const float piece[6] = {u0, u1, v0, v1, d0, 1.0f};
  // Every caster's piece of this light lies within the receivers' extent
  // grown by the margin.
  const float reach[4] = {std::min(receivers ? receivers[0] : 0.0f, -margin),
                          std::max(receivers ? receivers[1] : 1.0f, 1.0f + margin),
                          std::min(receivers ? receivers[2] : 0.0f, -margin),
                          std::max(receivers ? receivers[3] : 1.0f, 1.0f + margin)};
  DeferredRect reached = full;
  const size_t firstTile = tiles ? tiles->size() : 0;
  if (!Deferred_ReceiversReached(piece, receivers ? reach : nullptr, viewProjection, camera,
                                 &reached, tiles)) {
    reached = full;
    if (tiles) tiles->push_back(full);
  }
  if (endless || DeferredRect_IsEmpty(reached)) return reached;
  const kvMatrix4F& worldToCamera = camera.view;
  kvVector3F corners[8];
  for (int corner = 0; corner < 8; ++corner) {
    const float x = ((corner & 1) ? u1 : u0) * 2.0f - 1.0f;
    const float y = ((corner & 2) ? v1 : v0) * 2.0f - 1.0f;
    const float z = (corner & 4) ? 1.0f : d0;
    const kvMatrix4F& m = clipToWorld;
    const float w = x * m[0].w + y * m[1].w + z * m[2].w + m[3].w;
    if (!(w > 1e-9f)) return reached;
    const kvVector3F world = {(x * m[0].x + y * m[1].x + z * m[2].x + m[3].x) / w,
                              (x * m[0].y + y * m[1].y + z * m[2].y + m[3].y) / w,
                              (x * m[0].z + y * m[1].z + z * m[2].z + m[3].z) / w};
    const kvMatrix4F& v = worldToCamera;
    corners[corner] = {world.x * v[0].x + world.y * v[1].x + world.z * v[2].x + v[3].x,
                       world.x * v[0].y + world.y * v[1].y + world.z * v[2].y + v[3].y,
                       world.x * v[0].z + world.y * v[1].z + world.z * v[2].z + v[3].z};
  }
  const DeferredRect seen = Deferred_ProjectRect(corners, 8, camera.focal, width, height);
  if (tiles) {
    size_t kept = firstTile;
    for (size_t t = firstTile; t < tiles->size(); ++t) {
      const DeferredRect piece = DeferredRect_Intersect((*tiles)[t], seen);
      if (!DeferredRect_IsEmpty(piece)) (*tiles)[kept++] = piece;
    }
    tiles->resize(kept);
  }
  return DeferredRect_Intersect(reached, seen);
}

// The pixels of pieces of the receivers' tiles (each within one tile, or
// the whole target) as rectangles that never overlap: the pieces within
// each tile joined into the rectangle around them, then runs of tiles
// along a row with the same rows joined, and runs of rows with the same
// columns.
std::vector<DeferredRect> JoinTilePieces(std::vector<DeferredRect> pieces, int width, int height) {
  const DeferredRect full = DeferredRect_Full(width, height);
  constexpr int kTile = Deferred_ReceiverTile;
  for (const DeferredRect& p : pieces) {
    if (p.x1 - p.x0 > kTile || p.y1 - p.y0 > kTile) return {full};
  }
  const auto key = [](const DeferredRect& r) { return std::make_pair(r.y0 / kTile, r.x0 / kTile); };
  std::sort(pieces.begin(), pieces.end(),
            [&](const DeferredRect& a, const DeferredRect& b) { return key(a) < key(b); });
  std::vector<DeferredRect> cells;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && key(pieces[i]) == key(pieces[i - 1])) {
      cells.back() = DeferredRect_Union(cells.back(), pieces[i]);
    } else {
      cells.push_back(pieces[i]);
    }
  }
  // Along the rows: a cell that goes on from the last one (the same rows,
  // touching) lengthens it.
  std::vector<DeferredRect> runs;
  for (size_t i = 0; i < cells.size(); ++i) {
    const DeferredRect& c = cells[i];
    if (!runs.empty() && key(cells[i - 1]).first == key(c).first && runs.back().x1 == c.x0 &&
        runs.back().y0 == c.y0 && runs.back().y1 == c.y1) {
      runs.back().x1 = c.x1;
    } else {
      runs.push_back(c);
    }
  }
  // Down the columns: a run under one of the row of tiles above with the
  // same columns, touching it, lengthens that one.
  std::vector<DeferredRect> out;
  std::vector<size_t> above, current;
  int row = -1;
  for (const DeferredRect& r : runs) {
    if (r.y0 / kTile != row) {
      above.swap(current);
      current.clear();
      if (r.y0 / kTile != row + 1) above.clear();
      row = r.y0 / kTile;
    }
    size_t at = out.size();
    for (const size_t a : above) {
      if (out[a].x0 == r.x0 && out[a].x1 == r.x1 && out[a].y1 == r.y0) at = a;
    }
    if (at == out.size()) {
      out.push_back(r);
    } else {
      out[at].y1 = r.y1;
    }
    current.push_back(at);
  }
  return out;
}

}  // namespace

bool Deferred_ShadowReceiverRects(const kvMatrix4F& viewProjection, float spread, float bias,
                                  const float* receivers, const DeferredCamera& camera,
                                  std::vector<DeferredRect>* out,
                                  std::vector<DeferredRect>* background) {
  int width = 0, height = 0;
  Deferred_TargetSize(&width, &height);
  const DeferredRect full = DeferredRect_Full(width, height);
  // A negative bias lets the cleared map itself shadow the far end.
  if (!(bias >= 0.0f) || !(spread >= 0.0f)) return false;
  kvMatrix4F clipToWorld;
  kv_Matrix4_Invert(viewProjection, &clipToWorld);
  // Each caster's shadow-map u0, u1, v0, v1 and nearest depth; worked out
  // whole before anything is added, so that a caster that cannot be
  // bounded leaves the list as it was.
  std::vector<DeferredRect> rects, tiles;
  const auto addCaster = [&](const kvMatrix4F& localToWorld, const kvVector3F& lo,
                             const kvVector3F& hi) {
    float bounds[5] = {INFINITY, -INFINITY, INFINITY, -INFINITY, INFINITY};
    if (!AddCasterBox(localToWorld, lo, hi, viewProjection, bounds)) return false;
    const DeferredRect r = ReceiverRect(bounds, spread, receivers, viewProjection, clipToWorld,
                                        camera, width, height, background ? &tiles : nullptr);
    if (r.x0 <= full.x0 && r.y0 <= full.y0 && r.x1 >= full.x1 && r.y1 >= full.y1) return false;
    if (!DeferredRect_IsEmpty(r)) rects.push_back(r);
    return true;
  };
  const RenderBucket* bucket = Deferred_ShadowMeshesBucket;
  for (uint32_t i = 0; bucket && i < bucket->count; ++i) {
    const DrawRecord& r = bucket->records[i];
    const auto* constants = static_cast<const ShadowMeshConstants*>(r.vertexConstants.data);
    kvVector3F lo{}, hi{};
    if (!r.program) continue;  // not drawn
    if (!constants || !Deferred_VertexBounds(r.vertexBuffer, &lo, &hi)) return false;
    if (!addCaster(constants->LocalToWorld, lo, hi)) return false;
  }
  const DeferredSceneCalls& scene = DeferredScene();
  const int casters = scene.countShadowCasters();
  for (int j = 0; j < casters; ++j) {
    qxMatrix34 box{};
    if (!scene.getShadowCaster(j, 0, &box)) continue;
    kvMatrix4F m;
    kv_Matrix4_FromMatrix34(box, &m);
    if (!addCaster(m, {-1, -1, -1}, {1, 1, 1})) return false;
  }
  out->insert(out->end(), rects.begin(), rects.end());
  if (background) {
    const std::vector<DeferredRect> joined = JoinTilePieces(std::move(tiles), width, height);
    background->insert(background->end(), joined.begin(), joined.end());
  }
  return true;
}

bool Deferred_NoteCasterItems(uint64_t lightId, uint64_t seed, const kvMatrix4F& viewProjection,
                              float spread, float bias, const float* receivers,
                              const DeferredCamera& camera) {
  int width = 0, height = 0;
  Deferred_TargetSize(&width, &height);
  if (!(bias >= 0.0f) || !(spread >= 0.0f)) return false;
  kvMatrix4F clipToWorld;
  kv_Matrix4_Invert(viewProjection, &clipToWorld);
  const uint64_t light = (lightId & 0xffffffull) << 24;
  // What a caster's rectangle is worked out from besides the caster: the
  // light's shadow projection, filter, bias and receivers. What else the
  // light draws with is in the light's own items, whose rectangles hold
  // every pixel the light draws.
  uint64_t shadowPrint = Deferred_Hash(seed, &viewProjection, sizeof viewProjection);
  const float filter[6] = {spread,
                           bias,
                           receivers ? receivers[0] : -1.0f,
                           receivers ? receivers[1] : -1.0f,
                           receivers ? receivers[2] : -1.0f,
                           receivers ? receivers[3] : -1.0f};
  shadowPrint = Deferred_Hash(shadowPrint, filter, sizeof filter);
  // A caster off the map or beyond the light's reach changes nothing: an
  // empty rectangle, still noted with its print.
  const auto note = [&](uint64_t caster, uint64_t print, const kvMatrix4F& localToWorld,
                        const kvVector3F& lo, const kvVector3F& hi) {
    float bounds[5] = {INFINITY, -INFINITY, INFINITY, -INFINITY, INFINITY};
    if (!AddCasterBox(localToWorld, lo, hi, viewProjection, bounds)) return false;
    const DeferredRect r =
        ReceiverRect(bounds, spread, receivers, viewProjection, clipToWorld, camera, width, height);
    Deferred_NoteItem(DeferredItem_Caster | light | caster, print,
                      DeferredRect_IsEmpty(r) ? DeferredRect{0, 0, 0, 0} : r);
    return true;
  };
  const RenderBucket* bucket = Deferred_ShadowMeshesBucket;
  for (uint32_t i = 0; bucket && i < bucket->count; ++i) {
    const DrawRecord& r = bucket->records[i];
    const auto* constants = static_cast<const ShadowMeshConstants*>(r.vertexConstants.data);
    kvVector3F lo{}, hi{};
    if (!r.program) continue;  // not drawn
    if (!constants || !Deferred_VertexBounds(r.vertexBuffer, &lo, &hi)) return false;
    const uint64_t print = Deferred_RecordPrint(shadowPrint, r);
    if (!note(i, print, constants->LocalToWorld, lo, hi)) return false;
  }
  const DeferredSceneCalls& scene = DeferredScene();
  const int casters = scene.countShadowCasters();
  for (int j = 0; j < casters; ++j) {
    qxMatrix34 box{};
    if (!scene.getShadowCaster(j, 0, &box)) continue;
    kvMatrix4F m;
    kv_Matrix4_FromMatrix34(box, &m);
    uint64_t print = Deferred_Hash(shadowPrint, &m, sizeof m);
    if (print == 0) print = 1;
    if (!note(0x800000u | static_cast<uint32_t>(j), print, m, {-1, -1, -1}, {1, 1, 1})) {
      return false;
    }
  }
  return true;
}

void Deferred_ShadowViewProjection(const kvMatrix4F& lightFrame, uint32_t lightType, float width,
                                   float height, float nearDistance, float farDistance,
                                   kvMatrix4F* out) {
  // The light looks down its -Z axis from the centre of its box's +Z face.
  const kvVector3F eye = {lightFrame[3].x + lightFrame[2].x, lightFrame[3].y + lightFrame[2].y,
                          lightFrame[3].z + lightFrame[2].z};
  kvMatrix4F frame;
  kvVector4F_FromVector3(&frame[0], Normalized(lightFrame[0]), 0.0f);
  kvVector4F_FromVector3(&frame[1], Normalized(lightFrame[1]), 0.0f);
  kvVector4F_FromVector3(&frame[2], Normalized(lightFrame[2]), 0.0f);
  kvVector4F_FromVector3(&frame[3], eye, 1.0f);
  kvMatrix4F view, projection;
  kv_Matrix4_Invert(frame, &view);
  if (lightType == DeferredLight_Spot) {
    kv_Matrix4_Perspective(1.0f / std::tan(kSpotHalfAngle), 1.0f, nearDistance, farDistance,
                           &projection);
  } else {
    kv_Matrix4_Orthographic(width, height, nearDistance, farDistance, &projection);
  }
  kv_Matrix4_Multiply(view, projection, out);
}

void Deferred_CubeIndices(uint16_t out[36], int winding) {
  for (int t = 0; t < 12; ++t) {
    out[3 * t] = kCubeTriangles[t][0];
    out[3 * t + 1] = kCubeTriangles[t][winding ? 1 : 2];
    out[3 * t + 2] = kCubeTriangles[t][winding ? 2 : 1];
  }
}

int Deferred_MakeCubeMesh(kvVertexBuffer** vertices, kvIndexBuffer** indices, int winding) {
  *vertices = nullptr;
  *indices = nullptr;
  kvRenderContext* context = kv_RenderContext_Get();
  kvVertexBuffer* buffer = Deferred_AllocVertices<Vector3Vertex>(context, 8);
  kvIndexBuffer* index = kv_IndexBuffer_AllocateTransient(context, 36, 0);
  auto* corners = buffer ? static_cast<Vector3Vertex*>(kv_Buffer_Lock(buffer)) : nullptr;
  uint16_t* out = index ? kv_IndexBuffer_Lock(index) : nullptr;
  if (!corners || !out) {
    if (corners) kv_Buffer_Unlock(buffer);
    if (out) kv_IndexBuffer_Unlock(index);
    return 0;  // the frame's ring is full
  }
  for (int i = 0; i < 8; ++i) {
    corners[i].Position = {kCubeCorners[i][0], kCubeCorners[i][1], kCubeCorners[i][2]};
  }
  kv_Buffer_Unlock(buffer);
  Deferred_CubeIndices(out, winding);
  kv_IndexBuffer_Unlock(index);
  *vertices = buffer;
  *indices = index;
  return 36;
}

int Deferred_ShadowMap(uint64_t light, const kvMatrix4F& lightFrame, uint32_t lightType,
                       float width, float height, float nearDistance, float farDistance,
                       kvVertexBuffer* cubeVertices, kvIndexBuffer* cubeIndices, int cubeIndexCount,
                       kvMatrix4F* worldToShadowMap) {
  kvRenderContext* context = Deferred_PassContext();
  if (!context) return -1;
  kv_RenderContext_PushMarker(context, "Render shadow map");
  ProfileScope profile("Deferred_ShadowMap");

  kvMatrix4F viewProjection, bias;
  Deferred_ShadowViewProjection(lightFrame, lightType, width, height, nearDistance, farDistance,
                                &viewProjection);
  kv_Matrix4_TextureBias(&bias);
  if (worldToShadowMap) kv_Matrix4_Multiply(viewProjection, bias, worldToShadowMap);

  // Each light keeps its own map from frame to frame (two that cast
  // shadows, whichever a frame draws).
  g_currentMap = TakeMap(light);
  ShadowMapSlot& map = g_maps[g_currentMap];

  // The same light over the same casters: the map already holds it.
  static std::vector<uint8_t> inputs;
  const bool known =
      ShadowMapInputs(lightFrame, lightType, width, height, nearDistance, farDistance,
                      cubeVertices && cubeIndices ? cubeIndexCount : 0, &inputs);
  if (!known) inputs.clear();
  if (known && !map.inputs.empty() && inputs == map.inputs) {
    kv_RenderContext_PopMarker(context);
    return map.result;
  }
  map.inputs.clear();
  ++Deferred_ShadowMapsRendered;

  // The whole map, whatever rectangle of the screen the lights drawn before
  // this one kept to: the clip rectangle cuts clears and draws alike.
  kv_RenderContext_ClearClipRect(context);
  Deferred_BindTarget(context, *map.colour, map.depth->target);
  kv_RenderContext_SetDepthState(context, 0, 1);
  kv_RenderContext_Clear(context, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
  kv_RenderContext_SetCullMode(context, 1);
  kv_RenderContext_SetTextures(context, 0, nullptr);
  // Emptied by the last pass that needs it, or at the next frame begin.
  RenderBucket_Draw(Deferred_ShadowMeshesBucket, 0, ProjectShadowMesh, &viewProjection);

  int result = -1;
  const DeferredSceneCalls& scene = DeferredScene();
  const int casters = scene.countShadowCasters();
  if (casters > 0 && cubeVertices && cubeIndices && cubeIndexCount > 0) {
    kv_RenderContext_PushMarker(context, "Character Shadow Casters");
    kv_RenderContext_SetCullMode(context, 2);
    kv_RenderContext_SetColorMask(context, 1, 0, 0, 0);
    for (int j = 0; j < casters; ++j) {
      qxMatrix34 box{};
      if (!scene.getShadowCaster(j, 0, &box)) continue;
      DrawRecord record{};
      auto* block = Deferred_AllocConstants<ShadowMeshConstants>(context, &record.vertexConstants);
      if (!block) break;
      kv_Matrix4_FromMatrix34(box, &block->LocalToWorld);
      kv_Matrix4_Multiply(block->LocalToWorld, viewProjection, &block->LocalToScreen);
      record.primitiveKind = 4;
      record.program = Deferred_GetProgram(DeferredProgram_ShadowMesh);
      record.depthCompare = 1;
      record.depthWrite = 1;
      record.vertexBuffer = cubeVertices;
      record.indexBuffer = cubeIndices;
      record.count = cubeIndexCount;
      kv_RenderContext_SubmitDraw(&record);
      result = 0;
    }
    kv_RenderContext_PopMarker(context);
  }
  // The colour mask stays as it is: the callers turn every channel on again.
  kv_RenderContext_PopMarker(context);
  map.inputs.swap(inputs);
  map.result = result;
  return result;
}

int Deferred_DrawShadow(const qxVector3* points, int count, int colour) {
  if (!Deferred_IsActive() || !points || count < 3) return 0;
  const DeferredSceneCalls& scene = DeferredScene();
  // Sets with deferred lights get shadow maps instead.
  if (scene.countDeferredLights() > 0) return 0;
  kvRenderContext* context = Deferred_PassContext();
  if (!context) return 0;

  const int triangles = count - 2;
  kvVertexBuffer* buffer = Deferred_AllocVertices<ShadowVertex>(context, 3 * triangles);
  auto* vertices = buffer ? static_cast<ShadowVertex*>(kv_Buffer_Lock(buffer)) : nullptr;
  if (!vertices) return 0;
  const auto point = [points](int k) { return kvVector3F{points[k].x, points[k].y, points[k].z}; };
  for (int k = 1; k <= triangles; ++k) {
    vertices[3 * (k - 1)].Position = point(0);
    vertices[3 * (k - 1) + 1].Position = point(k);
    vertices[3 * (k - 1) + 2].Position = point(k + 1);
  }
  kv_Buffer_Unlock(buffer);

  DrawRecord record{};
  auto* block = Deferred_AllocConstants<ShadowConstants>(context, &record.vertexConstants);
  if (!block) return 0;
  const DeferredCamera camera = Deferred_GetCamera();
  block->ViewDistance.x = camera.focal;
  block->View = camera.view;
  kv_Color_FromRGB565(static_cast<uint32_t>(colour), &block->ShadowColor);
  record.pixelConstants = record.vertexConstants;
  record.primitiveKind = 4;
  record.program = Deferred_GetProgram(DeferredProgram_Shadow);
  record.depthCompare = 5;
  record.depthWrite = 1;
  record.count = -2;
  record.vertexBuffer = buffer;
  RenderBucket_Add(Deferred_ShadowBucket, &record);
  // For the kept picture of a set lit by its cutscene lights, whose resolve
  // follows the scene depth the shadow writes: the shadow's pixels.
  if (scene.countCutsceneLights() > 0) {
    std::vector<kvVector3F> seen(static_cast<size_t>(count));
    const kvMatrix4F& m = camera.view;
    for (int k = 0; k < count; ++k) {
      const kvVector3F p = point(k);
      seen[static_cast<size_t>(k)] = {p.x * m[0].x + p.y * m[1].x + p.z * m[2].x + m[3].x,
                                      p.x * m[0].y + p.y * m[1].y + p.z * m[2].y + m[3].y,
                                      p.x * m[0].z + p.y * m[1].z + p.z * m[2].z + m[3].z};
    }
    int width = 0, height = 0;
    Deferred_TargetSize(&width, &height);
    Deferred_NoteItem(DeferredItem_Shadow | (Deferred_ShadowBucket->count - 1),
                      Deferred_RecordPrint(0xcbf29ce484222325ull, record),
                      Deferred_ProjectRect(seen.data(), count, camera.focal, width, height));
  }

  const RenderHookTable* software = kv_RenderHooks_GetSoftwareTable();
  return software && software->active ? 0 : 1;
}
