/*
 * Holds the overlay's shared state: the virtual-screen size, the two draw buckets, the four
 * programs and the two fonts. It also provides aspect fitting, bucket storage and drawing, and
 * presentation of a frame surface. RenderBucket_Add appends a copy of each record. For the two
 * overlay buckets it first notes the back-buffer rectangle the record covers, or marks the frame
 * unbounded. HardwareOverlay_BeginFrame empties the buckets and the bounds, so it has to run
 * before a frame's draws are added. HardwareOverlay_Init creates the buckets, programs and fonts,
 * and stops early if a quit is pending.
 */
#include "render/HardwareOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/kv_Buffer.h"
#include "gfx/kv_Layout.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_RenderTarget.h"
#include "gfx/kv_Shader.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_RenderHooks.h"
#include "render/Font.h"
#include "render/HardwareBackend.h"
#include "render/Quad.h"
#include "render/RenderHost.h"
#include "render/kv_Layouts.h"

// Defaults until Overlay_SetVirtualScreenAspect replaces them. The height is always 1080.
uint32_t VirtualScreenWidth = 1440;
uint32_t VirtualScreenHeight = 1080;
int VirtualScreenIsWide = 0;

RenderBucket* HardwareOverlayBucket = nullptr;
RenderBucket* DebugOverlayBucket = nullptr;
kvShader* TextProgram = nullptr;
kvShader* TexturedQuadProgram = nullptr;
kvShader* ColorQuadProgram = nullptr;
kvShader* TexturedGammaQuadProgram = nullptr;
HdFont* OverlayFont = nullptr;
HdFont* DebugFont = nullptr;

namespace {

// Starts equal to the default width, so setting an aspect that keeps 1440 triggers no relayout.
uint32_t g_previousWidth = 1440;

// Growth goes 16, 24, 36, 54 and so on, adding half of the current capacity each time.
constexpr uint32_t kFirstBucketCapacity = 16;

}  // namespace

// Aspect fit ---------------------------------------------------------------------

void kv_Platform_AspectFit(int stretch, uint32_t dstW, uint32_t dstH, uint32_t srcW, uint32_t srcH,
                           float* scaleX, float* scaleY, float* offsetX, float* offsetY) {
  // A zero source size divides by zero here; the target variant checks for that first. Fitting
  // 1440x1080 into 1920x1080 gives m=1, ox=240, oy=0. Stretching gives scales 1.333 and 1 with no
  // offset.
  const float sx = static_cast<float>(dstW) / static_cast<float>(srcW);
  const float sy = static_cast<float>(dstH) / static_cast<float>(srcH);
  float outX = sx, outY = sy, ox = 0.0f, oy = 0.0f;
  if (!stretch) {
    const float m = sx > sy ? sy : sx;
    outX = outY = m;
    ox = (static_cast<float>(dstW) - static_cast<float>(srcW) * m) * 0.5f;
    oy = (static_cast<float>(dstH) - static_cast<float>(srcH) * m) * 0.5f;
  }
  // Null outputs are skipped; FillRect passes a null scaleY.
  if (scaleX) *scaleX = outX;
  if (scaleY) *scaleY = outY;
  if (offsetX) *offsetX = ox;
  if (offsetY) *offsetY = oy;
}

void kv_Platform_AspectFitToTarget(int stretch, const kvRenderTarget* target, uint32_t srcW,
                                   uint32_t srcH, float* scaleX, float* scaleY, float* offsetX,
                                   float* offsetY) {
  int w = 0, h = 0;
  if (target) kv_RenderTarget_GetInfo(target, &w, &h, nullptr);
  // Returns the identity (scale 1, offset 0) when there is no target or any size is zero.
  if (w <= 0 || h <= 0 || srcW == 0 || srcH == 0) {
    // Nothing to fit into (or nothing to fit): the identity.
    if (scaleX) *scaleX = 1.0f;
    if (scaleY) *scaleY = 1.0f;
    if (offsetX) *offsetX = 0.0f;
    if (offsetY) *offsetY = 0.0f;
    return;
  }
  kv_Platform_AspectFit(stretch, static_cast<uint32_t>(w), static_cast<uint32_t>(h), srcW, srcH,
                        scaleX, scaleY, offsetX, offsetY);
}

void kv_Platform_AspectFitToBackBuffer(int stretch, uint32_t srcW, uint32_t srcH, float* scaleX,
                                       float* scaleY, float* offsetX, float* offsetY) {
  kvRenderTarget* colour = nullptr;
  kv_Platform_GetBackBuffer(&colour, nullptr);
  kv_Platform_AspectFitToTarget(stretch, colour, srcW, srcH, scaleX, scaleY, offsetX, offsetY);
}

// Virtual screen -------------------------------------------------------------------

void Overlay_SetVirtualScreenAspect(float aspect) {
  // A non-finite, zero or negative aspect falls back to 4:3.
  if (!std::isfinite(aspect) || aspect <= 0.0f) {
    kv_Log_Printf("[Overlay] - virtual screen aspect %f refused; 4:3 is used", aspect);
    aspect = 4.0f / 3.0f;
  }
  VirtualScreenHeight = 1080;
  VirtualScreenIsWide = 1;
  // Wider than 32:1 is no screen; the bound keeps the width a 32-bit value.
  const double width = std::fmin(static_cast<double>(aspect) * 1080.0, 1080.0 * 32.0);
  VirtualScreenWidth = width < 1.0 ? 1u : static_cast<uint32_t>(width);
  if (!(static_cast<double>(aspect) > 1.7)) VirtualScreenIsWide = 0;
  // Fonts are laid out again and cached text dropped only when the width really changes.
  if (VirtualScreenWidth != g_previousWidth) {
    Font_RelayoutAll();
    Hardware_DisplayChanged();
  }
  g_previousWidth = VirtualScreenWidth;
}

float Overlay_VirtualScreenShift(void) {
  // Width 1440 gives 240; 1920 or wider gives 0.
  if (VirtualScreenWidth >= 1920) return 0.0f;
  return static_cast<float>(1920 - VirtualScreenWidth) * 0.5f;
}

// Buckets ----------------------------------------------------------------------------

RenderBucket* RenderBucket_Create(const char* name) {
  // calloc leaves count, capacity and records at zero. The name pointer is stored, not copied, so
  // the string must outlive the bucket.
  auto* bucket = static_cast<RenderBucket*>(std::calloc(1, sizeof(RenderBucket)));
  if (!bucket) {
    kv_Log_Printf("[Overlay] - unable to create the bucket '%s'", name ? name : "");
    return nullptr;
  }
  bucket->name = name;
  return bucket;
}

namespace {

// The back-buffer pixels the overlay buckets' records of this frame cover,
// worked out as each is added (its per-frame vertices and constants are
// fresh then), and whether one could not be bounded.
std::vector<HardwareOverlayBounds> g_overlayBounds;
bool g_overlayUnbounded = false;

// Quads in clip space; text in back-buffer pixels from its origin.
void NoteOverlayBounds(const DrawRecord& r) {
  int width = 0, height = 0;
  kv_Platform_GetBackBufferSize(&width, &height);
  const kvVertexBuffer* vertices = r.vertexBuffer;
  // Records drawn with indices, without vertex data or layout, with a stride below three floats,
  // or with no back buffer cannot be bounded.
  if (r.indexBuffer || !vertices || !vertices->data || !vertices->layout ||
      vertices->layout->size < static_cast<int>(sizeof(kvVector3F)) || width <= 0 ||
      height <= 0) {
    g_overlayUnbounded = true;
    return;
  }
  const size_t stride = static_cast<size_t>(vertices->layout->size);
  const size_t total = vertices->size / stride;
  size_t first = 0, count = total;
  // A negative count means the whole buffer, and a negative first is clamped to 0. With 40
  // vertices, first 36 and count 8 run past the end and leave the frame unbounded.
  if (r.count >= 0) {
    first = static_cast<size_t>(std::max(r.first, 0));
    count = static_cast<size_t>(r.count);
    if (first + count > total) {
      g_overlayUnbounded = true;
      return;
    }
  }
  if (count == 0) return;
  float ox = 0.0f, oy = 0.0f, sx = 1.0f, sy = 1.0f, bx = 0.0f, by = 0.0f;
  // Text vertices are offset by Origin, scaled by PixelSize and biased by (-1, +1) into clip
  // space. Quad vertices are already in clip space. Clip -1 maps to pixel 0 and +1 to the full
  // width or height.
  if (r.program == TextProgram) {
    const auto* c = static_cast<const TextConstants*>(r.vertexConstants.data);
    if (!c || r.vertexConstants.size < sizeof(TextConstants)) {
      g_overlayUnbounded = true;
      return;
    }
    ox = c->Origin.x;
    oy = c->Origin.y;
    sx = c->PixelSize.x;
    sy = c->PixelSize.y;
    bx = -1.0f;
    by = 1.0f;
  } else if (r.program != TexturedQuadProgram && r.program != ColorQuadProgram &&
             r.program != TexturedGammaQuadProgram) {
    g_overlayUnbounded = true;
    return;
  }
  // The bounds start inverted so the first vertex sets them. Any non-finite vertex marks the frame
  // unbounded and discards this record's bounds.
  HardwareOverlayBounds b = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (size_t k = first; k < first + count; ++k) {
    kvVector3F p;
    std::memcpy(&p, vertices->data + k * stride, sizeof p);
    const float px = ((p.x + ox) * sx + bx) * 0.5f + 0.5f;
    const float py = ((p.y + oy) * sy + by) * 0.5f + 0.5f;
    if (!std::isfinite(px) || !std::isfinite(py)) {
      g_overlayUnbounded = true;
      return;
    }
    b.x0 = std::min(b.x0, px * static_cast<float>(width));
    b.x1 = std::max(b.x1, px * static_cast<float>(width));
    b.y0 = std::min(b.y0, py * static_cast<float>(height));
    b.y1 = std::max(b.y1, py * static_cast<float>(height));
  }
  g_overlayBounds.push_back(b);
}

}  // namespace

// The pointer is valid only until the next noted record or HardwareOverlay_BeginFrame. The result
// is true only while every noted record has been bounded.
bool HardwareOverlay_DrawnBounds(const HardwareOverlayBounds** bounds, int* count) {
  *bounds = g_overlayBounds.data();
  *count = static_cast<int>(g_overlayBounds.size());
  return !g_overlayUnbounded;
}

void RenderBucket_Add(RenderBucket* bucket, const DrawRecord* record) {
  if (!bucket || !record) return;
  // Bounds are noted before the append, so a record dropped when the bucket cannot grow still
  // counts.
  if (bucket == HardwareOverlayBucket || bucket == DebugOverlayBucket) NoteOverlayBounds(*record);
  if (bucket->count == bucket->capacity) {
    const uint32_t capacity =
        bucket->capacity ? bucket->capacity + bucket->capacity / 2 : kFirstBucketCapacity;
    auto* records =
        static_cast<DrawRecord*>(std::realloc(bucket->records, capacity * sizeof(DrawRecord)));
    if (!records) {
      kv_Log_Printf("[Overlay] - bucket '%s' cannot grow; a draw is dropped", bucket->name);
      return;
    }
    bucket->records = records;
    bucket->capacity = capacity;
  }
  // Stored by value; the caller's record can be reused at once.
  bucket->records[bucket->count++] = *record;
}

void RenderBucket_Draw(RenderBucket* bucket, int clear, void (*callback)(DrawRecord*, void*),
                       void* userData) {
  if (!bucket) return;
  // Records a callback adds are not part of this pass. A callback may also
  // make the bucket grow (and move), so each record is handed over as a copy
  // that is written back afterwards.
  const uint32_t count = bucket->count;
  for (uint32_t i = 0; i < count; ++i) {
    DrawRecord record = bucket->records[i];
    if (callback) {
      callback(&record, userData);
      bucket->records[i] = record;
    }
    // Records without a program are skipped. clear resets only the count and keeps the storage.
    if (record.program) kv_RenderContext_SubmitDraw(&record);
  }
  if (clear) bucket->count = 0;
}

void RenderBucket_Reset(RenderBucket* bucket) {
  if (bucket) bucket->count = 0;
}

// The overlay ----------------------------------------------------------------------------

int HardwareOverlay_Init(void) {
  // ok collects failures, so every program is attempted and each failure is logged. Only a pending
  // quit returns early.
  int ok = 1;
  // Buckets live until the process ends: a second set-up keeps them.
  if (!HardwareOverlayBucket) HardwareOverlayBucket = RenderBucket_Create("hardware overlay");
  if (!DebugOverlayBucket) DebugOverlayBucket = RenderBucket_Create("debug overlay");
  if (!HardwareOverlayBucket || !DebugOverlayBucket) ok = 0;

  const struct {
    kvShader** program;
    const char* name;
  } programs[] = {{&TextProgram, "text"},
                  {&TexturedQuadProgram, "textured_quad"},
                  {&ColorQuadProgram, "color_quad"},
                  {&TexturedGammaQuadProgram, "textured_gamma_quad"}};
  for (const auto& p : programs) {
    // Each takes long on a slow driver or a loaded machine: a quit asked for
    // meanwhile ends the set-up (the start-up then ends too).
    if (kv_Platform_QuitPending()) {
      kv_Log_Printf("[Overlay] - building the programs was abandoned: the program is quitting");
      return 0;
    }
    *p.program = kv_Shader_Load(p.name);
    if (!*p.program) {
      kv_Log_Printf("[Overlay] - the program '%s' could not be built", p.name);
      ok = 0;
    }
  }

  // The buffer is sized from the length the first call reports, plus one byte for the terminator.
  std::vector<char> directory(static_cast<size_t>(kv_Platform_GetCurrentDirectory(0, nullptr)) + 1);
  kv_Platform_GetCurrentDirectory(static_cast<int>(directory.size()), directory.data());
  const std::string fontPath = std::string(directory.data()) + "/FontsHD/FuturaStd-Heavy.ttf";
  OverlayFont = FontCache_Acquire(fontPath.c_str(), 44.0f, 16);
  DebugFont = FontCache_Acquire(fontPath.c_str(), 1.0f, 14);
  if (!OverlayFont || !DebugFont) {
    // A load cut short at a quit said so itself: the fonts are not at fault.
    if (!kv_Platform_QuitPending())
      kv_Log_Printf("[Overlay] - the overlay fonts could not be loaded from %s", fontPath.c_str());
    ok = 0;
  }
  return ok;
}

void HardwareOverlay_BeginFrame(void) {
  // Must run before a frame's draws are added, since bounds accumulate until cleared here.
  RenderBucket_Reset(HardwareOverlayBucket);
  RenderBucket_Reset(DebugOverlayBucket);
  g_overlayBounds.clear();
  g_overlayUnbounded = false;
}

void HardwareOverlay_FillBlack(void) {
  int w = 0, h = 0;
  // With no back buffer the quad has zero size.
  kv_Platform_GetBackBufferSize(&w, &h);
  DrawRecord record;
  Quad_BuildColorDrawForBackBuffer(&record, 0, 0, 0, 1, 0, 0, 0, 0, static_cast<float>(w),
                                   static_cast<float>(h));
  if (record.program) RenderBucket_Add(HardwareOverlayBucket, &record);
}

void kv_Platform_PresentSurface(kvRenderContext* context, kvSurface* surface, float opacity) {
  DrawRecord record;
  // Submitted immediately, bypassing the buckets, so no bounds are noted.
  if (kv_Platform_BuildPresentRecord(context, surface, opacity, &record)) {
    kv_RenderContext_SubmitDraw(&record);
  }
}

int kv_Platform_BuildPresentRecord(kvRenderContext* context, kvSurface* surface, float opacity,
                                   DrawRecord* out) {
  *out = DrawRecord{};
  // *out stays cleared on every early return, so callers can test record.program.
  if (!context || !surface) return 0;  // no frame surface yet: nothing to show
  const bool linear =
      surface == kv_RenderHooks_GetFrontSurface() || RenderHost_Calls().resolutionScaling() < 2.0f;
  kvRenderTarget* target = nullptr;
  kv_RenderContext_GetRenderTargets(context, &target, nullptr);
  int targetW = 0, targetH = 0, surfaceW = 0, surfaceH = 0;
  if (target) kv_RenderTarget_GetInfo(target, &targetW, &targetH, nullptr);
  kv_Surface_GetInfo(surface, &surfaceW, &surfaceH, nullptr);
  // A missing target or any zero size builds nothing.
  if (targetW <= 0 || targetH <= 0 || surfaceW <= 0 || surfaceH <= 0) return 0;

  float sx = 1, sy = 1, ox = 0, oy = 0;
  // Surface 1440x1080 on a 1920x1080 target, not widescreen: the quad is 1440x1080 at x=240 and
  // samples the whole surface.
  kv_Platform_AspectFit(kv_RenderHooks_IsWidescreen(), static_cast<uint32_t>(targetW),
                        static_cast<uint32_t>(targetH), static_cast<uint32_t>(surfaceW),
                        static_cast<uint32_t>(surfaceH), &sx, &sy, &ox, &oy);
  const float w = static_cast<float>(surfaceW), h = static_cast<float>(surfaceH);
  DrawRecord record;
  Quad_BuildTexturedDrawForTarget(&record, surface, ox, oy, 0, 0, w * sx, h * sy, 0, 0, w, h,
                                  target, opacity, 0);
  // Blending is enabled only when opacity is below full.
  record.blendEnabled = opacity < 0.999999f ? 1 : 0;
  record.blendMode = 0;
  const int l = linear ? 1 : 0;
  record.samplerStates[0] = {2, l, l, 1};
  // Always the gamma program, whatever the gamma: the shader skips its curve
  // (and the desaturation, which the present leaves at 0) where they change
  // nothing.
  record.program = TexturedGammaQuadProgram;
  // A missing gamma program or quad vertex buffer means nothing is presented.
  if (!record.program || !record.vertexBuffer) return 0;
  *out = record;
  return 1;
}
