// The face set-up both direct families share: the guards, the canvas, walk
// and colour state, the gradient vertices, mip choice and rounding biases,
// the perspective plane gradients, and the points and wireframes.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "platform/kv_Log.h"
#include "platform/kv_RenderHooks.h"
#include "quadrix/qxCamera.h"
#include "quadrix/qxCanvas.h"
#include "quadrix/qxColormap.h"
#include "quadrix/qxCore.h"
#include "quadrix/qxMaterial.h"
#include "raster/qxRaster_Internal.h"
#include "std/stdDisplay.h"

// One face state for each family, filled by BeginFace and then completed by the set-up steps
// below; being module-wide, it holds one face at a time.
qxRasterFaceState qxRaster_state;
qxRasterFaceState qxZRaster_state;

namespace qxraster {
namespace {

// Kinds of refusal: each value indexes kSkipText and g_reported, and kSkipKinds must stay last
// because it is their count.
enum Skip {
  kNoCanvas,
  kNoMaterial,
  kVertexCount,
  kNoArrays,
  kTooWide,
  kOutside,
  kNoDepthBuffer,
  kNoTables,
  kBadTexture,
  kSkipKinds
};

// The texts must keep the order of Skip, so a new kind needs its text at the same position.
const char* const kSkipText[kSkipKinds] = {
    "there is no current camera with a plain canvas to draw into",
    "a face has no material",
    "a face has fewer than 3 or more than 32 vertices",
    "a face lacks its vertex, texture or level array",
    "a face is 2048 pixels wide or more",
    "a face reaches outside its canvas",
    "the canvas has no plain 16-bit depth buffer of its size",
    "a face's colormap lacks a light, inverse or translucency table it needs",
    "a texture's mip level is missing, not 8-bit, or smaller than its size says",
};

// Only this file can reach the flags, and it only ever sets them, so each kind logs one line for
// the life of the process.
bool g_reported[kSkipKinds];

// Faces are drawn every frame: each kind of fault is logged once.
bool Refuse(Skip why) {
  // Refuse always returns false, so a guard can end its function with return Refuse(kind).
  if (!g_reported[why]) {
    g_reported[why] = true;
    kv_Log_Printf("[Raster] - %s; such faces are not drawn", kSkipText[why]);
  }
  return false;
}

bool PlainBuffer(const DisplayBuffer* b) {
  return b && b->pixels && b->storage == STDDISPLAY_PLAIN;
}

// The pixels the committed bounds cover, columns x0 .. x1 - 1 and rows
// y0 .. y1 - 1, lie inside the buffer (and in the 16.16 range).
bool BoundsInBuffer(const qxCacheFace* f, const DisplayBuffer* b) {
  // The bounds are half-open, so x1 and y1 may equal the buffer's width and height. The cap of
  // 32767 keeps x1 << 16 inside int32: 32767 << 16 is 0x7FFF0000.
  return f->x0 >= 0 && f->y0 >= 0 && f->x1 <= b->format.width && f->y1 <= b->format.height &&
         f->x1 <= 32767;
}

// Every vertex lies within the committed bounds, so that the edge walk
// stays on the rows and columns the guards checked.
bool VerticesInBounds(const qxCacheFace* f) {
  // Under the top-left rule a vertex whose ceiling equals x1 or y1 still adds no pixel beyond x1 -
  // 1 or y1 - 1, so both ends are allowed. For example, with x1 = 10 a vertex at x = 9.3 (ceiling
  // 10) passes. Non-finite coordinates fail at once.
  for (uint32_t i = 0; i < f->vertexCount; ++i) {
    const qxVector3& p = f->screenVerts[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    const float cx = std::ceil(p.x), cy = std::ceil(p.y);
    if (!(cx >= static_cast<float>(f->x0) && cx <= static_cast<float>(f->x1) &&
          cy >= static_cast<float>(f->y0) && cy <= static_cast<float>(f->y1))) {
      return false;
    }
  }
  return true;
}

// Null when there is no current camera.
const qxCanvas* CurrentCanvas() {
  const qxCamera* camera = qxCore_pCurrentCamera;
  return camera ? camera->canvas : nullptr;
}

// Points and wireframes: the cel's palette index, or its full-brightness
// 16-bit pixel. False when the face cannot be drawn.
bool PointColour(const qxCacheFace* face, const qxMaterialCel* cel, int bpp, uint32_t* colour) {
  if (!cel) return Refuse(kNoMaterial);
  const uint8_t c = static_cast<uint8_t>(cel->colour);
  if (bpp == 8) {
    *colour = c;
    return true;
  }
  // On 16-bit canvases the colour is the cel's index looked up in row 63, the brightest row of
  // lightTable16.
  if (!face->colormap || !face->colormap->lightTable16) return Refuse(kNoTables);
  *colour = face->colormap->lightTable16[63 * 256 + c];
  return true;
}

// With the bias, (u >> 16) rounds u to the nearest texel: an exact half
// rounds up where u grows along the span (or, flat along it, down the
// face) and down where it falls.
int32_t Bias(float dx, float dy) {
  // With u = 2.5 texels (0x28000), adding 0x8000 gives 0x30000, which is texel 3, while adding
  // 0x7FFF gives 0x2FFFF, which is texel 2.
  if (dx > 0.0f) return 0x8000;
  if (dx < 0.0f) return 0x7FFF;
  return dy >= 0.0f ? 0x8000 : 0x7FFF;
}

}  // namespace

// The guards run in a fixed order and only the first failure is logged. The state is written only
// after every guard has passed, so a refused face leaves st as the previous face left it.
bool BeginFace(qxRasterFaceState& st, qxCacheFace* face, qxMaterialCel* cel, float level, Variant v,
               bool depth) {
  const qxCanvas* canvas = CurrentCanvas();
  if (!canvas || !PlainBuffer(canvas->videoBuffer)) return Refuse(kNoCanvas);
  const DisplayBuffer* video = canvas->videoBuffer;
  const int bpp = video->format.format.bitsPerPixel;
  // Canvases of other depths are skipped without a log line.
  if (bpp != 8 && bpp != 16) return false;  // such canvases are left alone
  if (!cel) return Refuse(kNoMaterial);
  // Capping at 64 before the cast keeps a huge unsigned count from turning into a small or
  // negative int32.
  const int32_t n = static_cast<int32_t>(std::min<uint32_t>(face->vertexCount, 64));
  if (n < 3 || n > QXCACHE_MAX_FACE_VERTICES) return Refuse(kVertexCount);
  // Texture coordinates are needed only by textured kinds, and per-vertex levels only by Gouraud
  // shading.
  if (!face->screenVerts || (v.kind != Kind::kSolid && !face->texVerts) ||
      (v.shade == Shade::kGouraud && !face->levels)) {
    return Refuse(kNoArrays);
  }
  // Keeping the width below 2048 also keeps every span length below QXRASTER_RECIP_ENTRIES, the
  // size of the reciprocal tables.
  if (face->x1 - face->x0 >= 2048) return Refuse(kTooWide);
  // Empty bounds return false without a log line.
  if (face->x1 <= face->x0 || face->y1 <= face->y0) return false;  // covers no pixel
  // The canvas rectangle is inclusive, which is why x1 - 1 and y1 - 1 are compared with rectRight
  // and rectBottom.
  if (face->topVertex < 0 || face->topVertex >= n || face->bottomVertex < 0 ||
      face->bottomVertex >= n || face->x0 < canvas->rectLeft || face->x1 - 1 > canvas->rectRight ||
      face->y0 < canvas->rectTop || face->y1 - 1 > canvas->rectBottom ||
      !BoundsInBuffer(face, video) || !VerticesInBounds(face)) {
    return Refuse(kOutside);
  }
  const DisplayBuffer* zb = canvas->zBuffer;
  if (depth &&
      (!PlainBuffer(zb) || zb->format.format.bitsPerPixel != 16 || !BoundsInBuffer(face, zb))) {
    return Refuse(kNoDepthBuffer);
  }
  if (v.kind != Kind::kSolid && !cel->texture) return Refuse(kBadTexture);

  const qxColormap* cm = face->colormap;
  const qxColormap* display = qxCore_pDisplayColormap;
  if (!cm) return Refuse(kNoTables);
  // On 8-bit canvases unlit faces need no light table. On 16-bit canvases every shade reads
  // lightTable16 (unlit faces use row 63), and translucent faces also need inverseTable.
  if (bpp == 8 ? v.shade != Shade::kUnlit && !cm->lightTable
               : !cm->lightTable16 || (v.trans && !cm->inverseTable)) {
    return Refuse(kNoTables);
  }
  if (v.trans && (!display || !display->translucencyTable)) return Refuse(kNoTables);

  st.pixels = static_cast<uint8_t*>(video->pixels);
  st.stride = video->format.bytesPerRow;
  st.bitsPerPixel = bpp;
  if (depth) {
    st.zPixels = static_cast<uint8_t*>(zb->pixels);
    st.zStride = zb->format.bytesPerRow;
    // The clamp keeps zShift within 0..16.
    st.zShift = std::clamp(canvas->zShift, 0, 16);
  }
  // The left and right bounds are kept in 16.16 so spans can be held to them; int64 leaves room
  // for the shift.
  st.clipLeft = int64_t{face->x0} << 16;
  st.clipRight = int64_t{face->x1} << 16;
  st.clipTop = face->y0;
  st.clipBottom = face->y1;

  st.vertexCount = n;
  st.topVertex = face->topVertex;
  st.bottomVertex = face->bottomVertex;
  // reverseWinding reverses which way around the vertex list the left edge walks; the right edge
  // always walks the other way.
  st.leftStep = face->reverseWinding ? -1 : 1;
  st.rightStep = -st.leftStep;
  st.screenVerts = face->screenVerts;
  st.texVerts = face->texVerts;
  st.levels = face->levels;

  const uint8_t c = static_cast<uint8_t>(cel->colour);
  // The level is truncated and clamped, so 40.7 gives row 40, -3 gives 0 and NaN gives 0 through
  // qxRaster_ToInt. Unlit and Gouraud faces use row 63.
  const int32_t row = v.shade == Shade::kLit ? std::clamp(qxRaster_ToInt(level), 0, 63) : 63;
  st.colour = c;
  st.trans = v.trans ? display->translucencyTable : nullptr;
  // On 8-bit canvases an unlit face keeps lightRow null and draws the raw index. A lit face points
  // lightRow at its row and draws the lit index. A Gouraud face points lightRow at row 0 of the
  // table.
  if (bpp == 8) {
    st.lightRow = v.shade == Shade::kUnlit ? nullptr : cm->lightTable;
    if (v.shade == Shade::kLit) st.lightRow += row * 256;
    st.flat8 = v.shade == Shade::kLit ? st.lightRow[c] : c;
  } else {
    // transSource16 turns the face's 16-bit colour back into an index through inverseTable for
    // translucent faces.
    st.fullRow16 = cm->lightTable16 + 63 * 256;
    st.lightRow16 = v.shade == Shade::kGouraud ? cm->lightTable16 : cm->lightTable16 + row * 256;
    st.flat16 = cm->lightTable16[row * 256 + c];
    st.inverse = cm->inverseTable;
    st.transSource16 = v.trans ? st.inverse[st.flat16] : 0;
  }
  st.texture = cel->texture;
  if (st.texture) {
    const uint32_t mips = st.texture->mipCount;
    // A mip count outside 1..kMaterialMaxMips is treated as four levels, so lastMip becomes 3.
    st.lastMip = mips >= 1 && mips <= kMaterialMaxMips ? static_cast<int32_t>(mips) - 1 : 3;
  }
  return true;
}

// BindMip reads st.mipLevel, so SetupAffine or SetupPersp must run before it. shift is the log2 of
// the row length at that level. For example, log2Width 6 at level 2 gives shift 4, so rows are 16
// texels long.
bool BindMip(qxRasterFaceState& st) {
  const qxMaterialTexture* tex = st.texture;
  const int32_t m = st.mipLevel;
  const DisplayBuffer* mip = tex->mipLevels[m];
  const int32_t shift = tex->log2Width - m;
  if (!PlainBuffer(mip) || mip->format.format.bitsPerPixel != 8 || shift < 0 || shift > 16 ||
      tex->widthMask < 0 || tex->heightMask < 0) {
    return Refuse(kBadTexture);
  }
  const int32_t uMask = tex->widthMask >> m, vMask = tex->heightMask >> m;
  // The masks keep every texel read at or below this index.
  if ((int64_t{vMask} << shift) + uMask >= mip->format.byteSize) return Refuse(kBadTexture);
  st.texels = static_cast<const uint8_t*>(mip->pixels);
  st.mipShift = shift;
  st.uMask = uMask;
  st.vMask = vMask;
  return true;
}

// The function picks three vertices (top, bottom and a side vertex) to span the plane gradients; a
// triangle always uses 0, 1 and 2. The side vertex is searched for along the chain from top to
// bottom in direction d.
void GradientVertices(const qxRasterFaceState& st, bool depth, bool slopeFirst, int32_t* a,
                      int32_t* e, int32_t* s) {
  const int32_t n = st.vertexCount;
  if (n == 3) {
    *a = 0;
    *e = 1;
    *s = 2;
    return;
  }
  const qxVector3* v = st.screenVerts;
  const int32_t top = st.topVertex, bottom = st.bottomVertex;
  const qxVector3& t = v[top];
  const qxVector3& b = v[bottom];
  int32_t d, side;
  // If no chain vertex lies any distance from mid, side keeps this start value: top for depth
  // faces, bottom otherwise.
  if (Wrap(top + 1, n) == bottom) {
    d = -1;
    side = depth ? top : bottom;
  } else if (Wrap(top - 1, n) == bottom) {
    d = 1;
    side = depth ? top : bottom;
  } else {
    // slopeFirst changes only the order of the float operations, and so their rounding. When t.x
    // equals b.x the quotient is infinite or NaN, the test fails and d is 1.
    const int32_t next = Wrap(top + 1, n);
    const qxVector3& p = v[next];
    side = next;
    if (!depth && std::llabs(qxRaster_ToInt(p.x - b.x)) <= 1 &&
        std::llabs(qxRaster_ToInt(p.x - t.x)) <= 1) {
      d = -1;
    } else {
      // The side of the top-bottom line the next vertex lies on, unless it
      // lies within a pixel of it.
      const float onLine = slopeFirst ? t.y + (b.y - t.y) / (b.x - t.x) * (p.x - t.x)
                                      : t.y + (p.x - t.x) * (b.y - t.y) / (b.x - t.x);
      d = std::fabs(p.y - onLine) < 1.0f ? -1 : 1;
    }
  }
  // The vertex of the chain that lies farthest in x from the middle.
  const float mid = (b.x + t.x) * 0.5f;
  float best = 0.0f;
  for (int32_t k = Wrap(top + d, n); k != bottom; k = Wrap(k + d, n)) {
    const float distance = std::fabs(v[k].x - mid);
    if (distance > best) {
      best = distance;
      side = k;
    }
  }
  *a = top;
  *e = bottom;
  *s = side;
}

// If z is 0, 1/z is infinite and exceeds FLT_MAX. A negative z fails the test too. Either case
// switches every vertex to 1/(z + 1), so z = 0 gets the weight 1.
void DepthWeights(qxRasterFaceState& st) {
  const qxVector3* v = st.screenVerts;
  st.exactDepth = true;
  for (int32_t i = 0; i < st.vertexCount; ++i) {
    st.w[i] = 1.0f / v[i].z;
    // A vertex at or behind the eye: 1/z is no plane across the face.
    if (!(st.w[i] >= 0.0f && st.w[i] <= FLT_MAX)) st.exactDepth = false;
  }
  if (!st.exactDepth) {
    for (int32_t i = 0; i < st.vertexCount; ++i) st.w[i] = 1.0f / (v[i].z + 1.0f);
  }
}

// Only the mip distances the level count can use are compared. Two levels switch only at d[1], and
// any lastMip above 2 is handled as 3. For example, with four levels a depth between d[1] and d[2]
// gives level 2.
int32_t ChooseMip(int32_t lastMip, float depth) {
  const float* d = qxCore_GetMipmapDistances();
  switch (lastMip) {
    case 0:
      return 0;
    case 1:
      return depth > d[1] ? 1 : 0;  // the one switch lies at d1
    case 2:
      return depth <= d[0] ? 0 : (depth <= d[1] ? 1 : 2);
    default:
      return depth <= d[0] ? 0 : (depth <= d[1] ? 1 : (depth <= d[2] ? 2 : 3));
  }
}

// SetupAffine solves du and dv against the edge vectors m->t and m->b by Cramer's rule, giving
// du/dx and du/dy, and uses only their signs for the biases. A zero det makes them infinite or
// NaN; with NaN, Bias falls through to 0x7FFF.
void SetupAffine(qxRasterFaceState& st, bool depth, float minDepth) {
  const qxVector3* v = st.screenVerts;
  const qxVector2* uv = st.texVerts;
  if (depth) DepthWeights(st);
  int32_t t, b, m;
  GradientVertices(st, depth, false, &t, &b, &m);
  const float aT = v[t].x - v[m].x, bT = v[t].y - v[m].y;
  const float aB = v[b].x - v[m].x, bB = v[b].y - v[m].y;
  const float det = bT * aB - bB * aT;
  const float duT = uv[t].x - uv[m].x, duB = uv[b].x - uv[m].x;
  const float dvT = uv[t].y - uv[m].y, dvB = uv[b].y - uv[m].y;
  st.uBias = Bias((duB * bT - duT * bB) / det, (duT * aB - duB * aT) / det);
  st.vBias = Bias((dvB * bT - dvT * bB) / det, (dvT * aB - dvB * aT) / det);
  st.mipLevel = ChooseMip(st.lastMip, minDepth);
}

// Each vertex gets 1/z (1/(z + 1) with depth), u/z and v/z, and the gradient lambda solves the
// plane through a, e and s. In the depth case the weights are rebuilt afterwards and only their x
// gradient is kept.
void SetupPersp(qxRasterFaceState& st, bool depth, float minDepth) {
  const qxVector3* v = st.screenVerts;
  for (int32_t i = 0; i < st.vertexCount; ++i) {
    const float w = depth ? 1.0f / (v[i].z + 1.0f) : 1.0f / v[i].z;
    st.invZ[i] = w;
    st.uOverZ[i] = st.texVerts[i].x * w;
    st.vOverZ[i] = st.texVerts[i].y * w;
  }
  int32_t a, e, s;
  GradientVertices(st, depth, true, &a, &e, &s);
  const float dxA = v[a].x - v[s].x, dyA = v[a].y - v[s].y;
  const float dxE = v[e].x - v[s].x, dyE = v[e].y - v[s].y;
  const float k = 1.0f / (dxE * dyA - dxA * dyE);
  auto gradient = [&](const float* q, float* dx, float* dy) {
    const float qA = q[a] - q[s], qE = q[e] - q[s];
    *dx = (qE * dyA - qA * dyE) * k;
    *dy = (qE * dxA - qA * dxE) * -k;
  };
  gradient(st.invZ, &st.dInvZdX, &st.dInvZdY);
  gradient(st.uOverZ, &st.dUOverZdX, &st.dUOverZdY);
  gradient(st.vOverZ, &st.dVOverZdX, &st.dVOverZdY);
  if (depth) {
    DepthWeights(st);
    float dWdY;
    gradient(st.w, &st.dWdX, &dWdY);
  }
  st.mipLevel = ChooseMip(st.lastMip, minDepth);
  // Rounding biases by the signs of du/dx and dv/dx at vertex A (du/dy,
  // dv/dy when those are 0).
  const float w = st.invZ[a];
  st.uBias = Bias(w * st.dUOverZdX - st.uOverZ[a] * st.dInvZdX,
                  w * st.dUOverZdY - st.uOverZ[a] * st.dInvZdY);
  st.vBias = Bias(w * st.dVOverZdX - st.vOverZ[a] * st.dInvZdX,
                  w * st.dVOverZdY - st.vOverZ[a] * st.dInvZdY);
  // zStep is d(1/z)/dx in 16.16, and the 16-fold values are the changes across 16 columns.
  st.zStep = qxRaster_ToInt(st.dInvZdX * 65536.0f);
  st.dInvZdX16 = 16.0f * st.dInvZdX;
  st.dUOverZdX16 = 16.0f * st.dUOverZdX;
  st.dVOverZdX16 = 16.0f * st.dVOverZdX;
}

// Each vertex is truncated to a pixel, not ceiled. Vertices outside the intersection of the canvas
// rectangle and the buffer are skipped without a log line, and counts above
// QXCACHE_MAX_FACE_VERTICES are cut to it rather than refused.
void DrawPoints(qxCacheFace* face, qxMaterialCel* cel) {
  const qxCanvas* canvas = CurrentCanvas();
  if (!canvas || !PlainBuffer(canvas->videoBuffer)) {
    Refuse(kNoCanvas);
    return;
  }
  const DisplayBuffer* video = canvas->videoBuffer;
  const int bpp = video->format.format.bitsPerPixel;
  uint32_t colour;
  if ((bpp != 8 && bpp != 16) || !face->screenVerts || !PointColour(face, cel, bpp, &colour)) {
    return;
  }
  const int32_t right = std::min(canvas->rectRight, video->format.width - 1);
  const int32_t bottom = std::min(canvas->rectBottom, video->format.height - 1);
  const uint32_t n = std::min<uint32_t>(face->vertexCount, QXCACHE_MAX_FACE_VERTICES);
  auto* pixels = static_cast<uint8_t*>(video->pixels);
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t x = qxRaster_ToInt(face->screenVerts[i].x);
    const int32_t y = qxRaster_ToInt(face->screenVerts[i].y);
    if (x < std::max(canvas->rectLeft, 0) || x > right || y < std::max(canvas->rectTop, 0) ||
        y > bottom) {
      continue;  // outside the canvas
    }
    // The row offset is computed in 64 bits.
    uint8_t* row = pixels + static_cast<int64_t>(video->format.bytesPerRow) * y;
    if (bpp == 8) {
      row[x] = static_cast<uint8_t>(colour);
    } else {
      reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(colour);
    }
  }
}

// This needs only a video buffer, not a plain one, because drawing goes through
// kv_RenderHooks_DrawLine. It accepts a single vertex, which draws a line from that vertex to
// itself. camera is non-null whenever canvas is.
void DrawWireframe(qxCacheFace* face, qxMaterialCel* cel) {
  const qxCamera* camera = qxCore_pCurrentCamera;
  const qxCanvas* canvas = CurrentCanvas();
  if (!canvas || !canvas->videoBuffer) {
    Refuse(kNoCanvas);
    return;
  }
  const int bpp = canvas->videoBuffer->format.format.bitsPerPixel;
  uint32_t colour;
  if ((bpp != 8 && bpp != 16) || !PointColour(face, cel, bpp, &colour)) return;
  const int32_t n = static_cast<int32_t>(std::min<uint32_t>(face->vertexCount, 64));
  if (n < 1 || n > QXCACHE_MAX_FACE_VERTICES) {
    Refuse(kVertexCount);
    return;
  }
  if (!face->screenVerts) {
    Refuse(kNoArrays);
    return;
  }
  const qxVector3* v = face->screenVerts;
  // Line i joins vertex i and the next one, the last closing the outline.
  for (int32_t i = 0; i < n; ++i) {
    const qxVector3& a = v[i];
    const qxVector3& b = v[i + 1 < n ? i + 1 : 0];
    kv_RenderHooks_DrawLine(1, camera->canvas, qxRaster_ToInt(a.x), qxRaster_ToInt(a.y),
                            qxRaster_ToInt(b.x), qxRaster_ToInt(b.y), static_cast<int>(colour), -1);
  }
}

}  // namespace qxraster
