// The present: the frame's picture on the window's back buffer, then the
// hardware back end's overlays. The back buffer keeps last frame's picture
// and overlays from one frame to the next while the present draws the final
// target through the same quad and the overlays can be bounded: then only
// the pixels of what the final target had drawn since, and of last frame's
// and this frame's overlays, are drawn again within them: the bars of a
// window wider or taller than the picture cleared, the picture, then the
// overlays over it. Where the present's draw would show the final target
// texel for pixel and unchanged, its pixels are copied instead of drawn.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/kv_Buffer.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_RenderTarget.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_RenderHooks.h"
#include "render/Deferred.h"
#include "render/Deferred_Frame.h"
#include "render/HardwareOverlay.h"
#include "render/kv_Layouts.h"

uint32_t Deferred_CopiedPresents = 0;

namespace {

// What the back buffer holds after a present: the final target drawn
// through the present's quad (the fingerprint of that draw, 0 when nothing
// is kept) and the overlays drawn over it (their rectangles in the back
// buffer's pixels).
struct KeptPresent {
  uint64_t key = 0;
  DeferredRectList overlays;
};
KeptPresent g_present;

// The final target's pixels drawn since the last present (GL coordinates),
// or all of them.
struct FinalDrawn {
  bool whole = true;
  DeferredRectList rects;
};
FinalDrawn g_finalDrawn;

bool SoftwareActive(void) {
  const RenderHookTable* software = kv_RenderHooks_GetSoftwareTable();
  return software != nullptr && software->active != 0;
}

// The fingerprint of the present's draw: its program, states, surface,
// constants and vertices, and the size of the back buffer it is drawn on.
uint64_t PresentKey(const DrawRecord& r, kvRenderTarget* colour) {
  uint64_t h = Deferred_TargetSeed(DeferredTarget{colour, nullptr});
  const int header[] = {r.primitiveKind, r.blendEnabled, r.blendMode, r.count, r.first};
  h = Deferred_HashValue(h, header);
  h = Deferred_HashValue(h, r.program);
  h = Deferred_HashValue(h, r.textures[0]);
  h = Deferred_HashValue(h, r.samplerStates[0]);
  h = Deferred_HashBlock(h, r.vertexConstants);
  h = Deferred_HashBlock(h, r.pixelConstants);
  const kvVertexBuffer* vertices = r.vertexBuffer;
  if (!vertices || !vertices->data || vertices->size < 6 * sizeof(QuadVertex)) return 0;
  h = Deferred_Hash(h, vertices->data, 6 * sizeof(QuadVertex));
  return h == 0 ? 1 : h;
}

// The back-buffer pixels the present's quad draws from the final target's
// rectangles (with the reach of its linear filter); false when the quad's
// mapping cannot be read.
bool PresentedRects(const DrawRecord& r, const DeferredRectList& drawn, int width, int height,
                    DeferredRectList* out) {
  int surfaceW = 0, surfaceH = 0;
  kv_Surface_GetInfo(FinalTarget.surface, &surfaceW, &surfaceH, nullptr);
  if (surfaceW <= 0 || surfaceH <= 0) return false;
  // Two opposite corners of the quad: the clip position is linear in the
  // texture coordinate along each axis.
  QuadVertex a, b;
  std::memcpy(&a, r.vertexBuffer->data, sizeof a);
  std::memcpy(&b, r.vertexBuffer->data + 4 * sizeof(QuadVertex), sizeof b);
  const float ds = b.TexCoord.x - a.TexCoord.x, dt = b.TexCoord.y - a.TexCoord.y;
  if (!(std::fabs(ds) > 0.0f) || !(std::fabs(dt) > 0.0f)) return false;
  const float kx = (b.Position.x - a.Position.x) / ds, ky = (b.Position.y - a.Position.y) / dt;
  const auto pixelX = [&](float texel) {
    const float clip = a.Position.x + (texel / static_cast<float>(surfaceW) - a.TexCoord.x) * kx;
    return (clip * 0.5f + 0.5f) * static_cast<float>(width);
  };
  const auto pixelY = [&](float texel) {
    const float clip = a.Position.y + (texel / static_cast<float>(surfaceH) - a.TexCoord.y) * ky;
    return (clip * 0.5f + 0.5f) * static_cast<float>(height);
  };
  // A texel reaches the pixels within one texel of it (linear filtering),
  // and a pixel more for rounding.
  const float texelW =
      std::fabs(kx) * 0.5f * static_cast<float>(width) / static_cast<float>(surfaceW);
  const float texelH =
      std::fabs(ky) * 0.5f * static_cast<float>(height) / static_cast<float>(surfaceH);
  if (!std::isfinite(texelW) || !std::isfinite(texelH)) return false;
  const int margin = static_cast<int>(std::ceil(std::max(texelW, texelH))) + 1;
  for (int i = 0; i < drawn.count; ++i) {
    const DeferredRect& d = drawn.rects[i];
    DeferredRectList_Add(
        out, DeferredRect_Around(pixelX(static_cast<float>(d.x0)), pixelY(static_cast<float>(d.y0)),
                                 pixelX(static_cast<float>(d.x1)), pixelY(static_cast<float>(d.y1)),
                                 margin, width, height));
  }
  return true;
}

// The back-buffer pixels the present's opaque quad draws over whatever
// else, whichever way its edges round: those its corners reach, less two
// on every side (the pixels cut by an edge, and one for rounding).
DeferredRect QuadInterior(const DrawRecord& r, int width, int height) {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (int k = 0; k < 6; ++k) {
    QuadVertex v;
    std::memcpy(&v, r.vertexBuffer->data + k * sizeof(QuadVertex), sizeof v);
    const float px = (v.Position.x * 0.5f + 0.5f) * static_cast<float>(width);
    const float py = (v.Position.y * 0.5f + 0.5f) * static_cast<float>(height);
    if (!std::isfinite(px) || !std::isfinite(py)) return {0, 0, 0, 0};
    x0 = std::min(x0, px);
    x1 = std::max(x1, px);
    y0 = std::min(y0, py);
    y1 = std::max(y1, py);
  }
  return DeferredRect_Around(x0, y0, x1, y1, -2, width, height);
}

// The back-buffer pixels of this frame's overlays; false when they cannot
// all be bounded.
bool OverlayRects(int width, int height, DeferredRectList* out) {
  const HardwareOverlayBounds* bounds = nullptr;
  int count = 0;
  if (!HardwareOverlay_DrawnBounds(&bounds, &count)) return false;
  for (int i = 0; i < count; ++i) {
    const HardwareOverlayBounds& b = bounds[i];
    DeferredRectList_Add(out, DeferredRect_Around(b.x0, b.y0, b.x1, b.y1, 2, width, height));
  }
  return true;
}

// Draws a bucket once within each rectangle (none for an empty list), then
// empties it.
void DrawBucketIn(kvRenderContext* context, const char* marker, RenderBucket* bucket,
                  const DeferredRectList& rects) {
  kv_RenderContext_PushMarker(context, marker);
  for (int r = 0; r < rects.count; ++r) {
    const DeferredRect& c = rects.rects[r];
    kv_RenderContext_SetClipRect(context, c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0);
    RenderBucket_Draw(bucket, 0, nullptr, nullptr);
  }
  kv_RenderContext_ClearClipRect(context);
  RenderBucket_Reset(bucket);
  kv_RenderContext_PopMarker(context);
}

// Where the present's draw shows the final target as it is: the quad maps
// the whole surface texel for pixel (each pixel's centre on a texel's
// centre, neither scaled nor mirrored) and the draw changes no texel (gamma
// 1 or none, no desaturation, full opacity, no blending). Then a copy of
// the target's pixels is the same picture, bit for bit, and far cheaper to
// a software GL than a pass of the program over every pixel.
struct PlainPresent {
  bool copy = false;
  int x = 0, y = 0;  // the back-buffer pixel of the target's texel (0, 0)
};

PlainPresent PlainPresentOf(const DrawRecord& r, const kvSurface* surface, int width, int height) {
  PlainPresent plain;
  if (!r.program || r.program != TexturedGammaQuadProgram || r.blendEnabled || r.first != 0 ||
      surface != FinalTarget.surface || !r.vertexBuffer || !r.vertexBuffer->data ||
      r.vertexBuffer->size < 6 * sizeof(QuadVertex)) {
    return plain;
  }
  const auto* constants = static_cast<const QuadConstants*>(r.pixelConstants.data);
  if (!constants || r.pixelConstants.size < sizeof(QuadConstants)) return plain;
  const kvVector4F m = constants->MultiplyColor, e = constants->TexelSizeDesaturateGamma;
  const bool gammaCurve = e.w > 0.0f && e.w != 1.0f;  // as the program decides
  if (m.x != 1.0f || m.y != 1.0f || m.z != 1.0f || m.w != 1.0f || e.z != 0.0f || gammaCurve) {
    return plain;
  }
  int surfaceW = 0, surfaceH = 0, backW = 0, backH = 0;
  uint32_t format = 0, backFormat = 0;
  kv_RenderTarget_GetInfo(FinalTarget.target, &surfaceW, &surfaceH, &format);
  kvRenderTarget* colour = nullptr;
  kv_Platform_GetBackBuffer(&colour, nullptr);
  if (colour) kv_RenderTarget_GetInfo(colour, &backW, &backH, &backFormat);
  if (surfaceW <= 0 || surfaceH <= 0 || backW != width || backH != height || format != backFormat)
    return plain;
  // Two opposite corners of the quad, each at a corner of the surface, and
  // the same whole offset from texel to pixel at both.
  QuadVertex a, b;
  std::memcpy(&a, r.vertexBuffer->data, sizeof a);
  std::memcpy(&b, r.vertexBuffer->data + 4 * sizeof(QuadVertex), sizeof b);
  const auto offset = [](float clip, float texCoord, int pixels, int texels, float* out) {
    *out =
        (clip * 0.5f + 0.5f) * static_cast<float>(pixels) - texCoord * static_cast<float>(texels);
    return std::isfinite(*out);
  };
  const auto whole = [](float v, int* out) {
    const float r = std::round(v);
    if (!(std::fabs(v - r) < 1e-3f) || std::fabs(r) > 1e6f) return false;
    *out = static_cast<int>(r);
    return true;
  };
  const auto edge = [](float texCoord, int texels, int edgeTexel) {
    return std::fabs(texCoord * static_cast<float>(texels) - static_cast<float>(edgeTexel)) < 1e-3f;
  };
  float ax = 0, ay = 0, bx = 0, by = 0;
  int x = 0, y = 0, otherX = 0, otherY = 0;
  if (!offset(a.Position.x, a.TexCoord.x, width, surfaceW, &ax) ||
      !offset(a.Position.y, a.TexCoord.y, height, surfaceH, &ay) ||
      !offset(b.Position.x, b.TexCoord.x, width, surfaceW, &bx) ||
      !offset(b.Position.y, b.TexCoord.y, height, surfaceH, &by) || !whole(ax, &x) ||
      !whole(ay, &y) || !whole(bx, &otherX) || !whole(by, &otherY) || x != otherX || y != otherY) {
    return plain;
  }
  const bool coversX =
      (edge(a.TexCoord.x, surfaceW, 0) && edge(b.TexCoord.x, surfaceW, surfaceW)) ||
      (edge(b.TexCoord.x, surfaceW, 0) && edge(a.TexCoord.x, surfaceW, surfaceW));
  const bool coversY =
      (edge(a.TexCoord.y, surfaceH, 0) && edge(b.TexCoord.y, surfaceH, surfaceH)) ||
      (edge(b.TexCoord.y, surfaceH, 0) && edge(a.TexCoord.y, surfaceH, surfaceH));
  if (!coversX || !coversY) return plain;
  plain.copy = true;
  plain.x = x;
  plain.y = y;
  return plain;
}

// The present's picture within the back-buffer rectangle clip (whole for
// null): the record drawn, or the final target copied as it is.
void ShowPicture(kvRenderContext* context, const DrawRecord& record, const PlainPresent& plain,
                 const DeferredRect* clip) {
  if (!plain.copy) {
    kv_RenderContext_SubmitDraw(&record);
    return;
  }
  int width = 0, height = 0;
  kv_RenderTarget_GetInfo(FinalTarget.target, &width, &height, nullptr);
  DeferredRect r = {plain.x, plain.y, plain.x + width, plain.y + height};
  if (clip) r = DeferredRect_Intersect(r, *clip);
  if (DeferredRect_IsEmpty(r)) return;
  kv_RenderContext_CopyFromTarget(context, FinalTarget.target, r.x0 - plain.x, r.y0 - plain.y,
                                  r.x1 - r.x0, r.y1 - r.y0, r.x0, r.y0);
}

// How this frame's present draws: the fingerprint of its draw (0: the
// back buffer keeps nothing after it), this frame's overlays, and whether it
// draws only within redo over the picture the back buffer kept; then the
// quad covers the pixels of interior, and the rest of redo is cleared first.
struct PresentDecision {
  uint64_t key = 0;
  DeferredRectList overlays;
  bool partial = false;
  DeferredRectList redo;
  DeferredRect interior = {0, 0, 0, 0};
};

// The present draws in part when the back buffer kept last frame's picture
// (kept), the frame is not cleared first (clear: the forward path's), the
// software back end leaves the overlays to this one, the final target is
// presented through a program, the overlays can be bounded, last frame's
// present drew through the same quad, the final target was drawn only in
// part since, the reference switch is off, the quad's mapping can be read,
// and what is to be drawn again is not the whole back buffer. The overlays
// of both frames are drawn again with the picture.
PresentDecision DecidePresent(const DrawRecord& record, kvSurface* surface, kvRenderTarget* colour,
                              bool clear, bool kept, bool software, int width, int height) {
  PresentDecision d;
  if (!clear && !software && record.program && surface == FinalTarget.surface &&
      OverlayRects(width, height, &d.overlays)) {
    d.key = PresentKey(record, colour);
  }
  d.partial = kept && d.key != 0 && d.key == g_present.key && !g_finalDrawn.whole &&
              !Deferred_KeepNothingForTest &&
              PresentedRects(record, g_finalDrawn.rects, width, height, &d.redo);
  if (d.partial) {
    for (int r = 0; r < g_present.overlays.count; ++r) {
      DeferredRectList_Add(&d.redo, g_present.overlays.rects[r]);
    }
    for (int r = 0; r < d.overlays.count; ++r) DeferredRectList_Add(&d.redo, d.overlays.rects[r]);
    d.partial = !DeferredRectList_Covers(d.redo, DeferredRect_Full(width, height));
    d.interior = QuadInterior(record, width, height);
  }
  return d;
}

}  // namespace

void Deferred_Present(kvRenderContext* context, bool clear) {
  DeferredPassRegion region(context, "Deferred_Done");
  kvRenderTarget* colour = nullptr;
  kvRenderTarget* depth = nullptr;
  kv_Platform_GetBackBuffer(&colour, &depth);
  kv_RenderContext_SetDepthTarget(context, depth);
  kv_RenderContext_SetRenderTarget(context, 0, colour);
  for (int slot = 1; slot < 4; ++slot) kv_RenderContext_SetRenderTarget(context, slot, nullptr);
  // Bound now, not at the first draw: a frame that draws nothing over the
  // kept picture still ends with the back buffer bound, which the frame's
  // end copies to the window.
  kv_RenderContext_RenderTargetSetup(context);
  int width = 0, height = 0;
  kv_Platform_GetBackBufferSize(&width, &height);
  const bool software = SoftwareActive();
  const bool kept = kv_Platform_BackBufferColourKept() != 0;

  DrawRecord record{};
  kvSurface* surface = nullptr;
  if (Deferred_IsReady()) {
    surface = Deferred_PresentFrontBuffer ? kv_RenderHooks_GetFrontSurface() : FinalTarget.surface;
    kv_Platform_BuildPresentRecord(context, surface, 1.0f, &record);
  }
  const PresentDecision d =
      DecidePresent(record, surface, colour, clear, kept, software, width, height);

  if (clear || (kept && !d.partial)) {
    // Over a kept picture, the whole present starts as on a cleared buffer.
    kv_RenderContext_SetDepthState(context, 0, 1);
    kv_RenderContext_Clear(context, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  }
  const PlainPresent plain = PlainPresentOf(record, surface, width, height);
  if (record.program) {
    if (d.partial) {
      for (int r = 0; r < d.redo.count; ++r) {
        const DeferredRect& c = d.redo.rects[r];
        // A whole present shows the clear colour where the quad does not
        // reach (the bars of a window wider or taller than the picture):
        // there last frame's overlays are cleared away, not drawn over.
        DeferredRect outside[4];
        const int pieces = DeferredRect_Subtract(c, d.interior, outside);
        for (int p = 0; p < pieces; ++p) {
          const DeferredRect& o = outside[p];
          kv_RenderContext_SetClipRect(context, o.x0, o.y0, o.x1 - o.x0, o.y1 - o.y0);
          kv_RenderContext_ClearColourInClip(context, 0.0f, 0.0f, 0.0f, 0.0f);
        }
        kv_RenderContext_SetClipRect(context, c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0);
        ShowPicture(context, record, plain, &c);
      }
      kv_RenderContext_ClearClipRect(context);
      Deferred_PartialPresents += 1;
    } else {
      ShowPicture(context, record, plain, nullptr);
    }
    if (plain.copy) Deferred_CopiedPresents += 1;
  }
  // The overlays are drawn even when the picture cannot be, so that they
  // never pile up; the software back end draws them during the
  // rendering-mode cross-fade.
  if (!software) {
    if (d.partial) {
      DrawBucketIn(context, "Hardware overlay", HardwareOverlayBucket, d.redo);
      DrawBucketIn(context, "Debug overlay", DebugOverlayBucket, d.redo);
    } else {
      Deferred_DrawBucket(context, "Hardware overlay", HardwareOverlayBucket);
      Deferred_DrawBucket(context, "Debug overlay", DebugOverlayBucket);
    }
  }
  g_present.key = d.key;
  g_present.overlays = d.overlays;
  g_finalDrawn = FinalDrawn{false, {}};
  kv_Platform_KeepBackBufferColour(d.key != 0 ? 1 : 0);
}

void Deferred_NoteFinalDrawn(const DeferredRectList* rects) {
  if (!rects) {
    g_finalDrawn.whole = true;
    return;
  }
  for (int r = 0; r < rects->count; ++r) DeferredRectList_Add(&g_finalDrawn.rects, rects->rects[r]);
}

void Deferred_ForgetPresent(void) {
  g_present = KeptPresent{};
  g_finalDrawn = FinalDrawn{};
}
