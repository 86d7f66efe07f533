// The render module: the iris, the pixel conversion table and the named
// colours, gamma, the grey menu backdrop, region dimming, screenshots and
// screen captures, the save and load progress bar, the wait timer and the
// images the scripts hold.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/drevMain.h"
#include "engine/drevResource.h"
#include "engine/drevRoom.h"
#include "engine/drevTime.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_RenderHooks.h"
#include "presentation/drevPrimitive.h"
#include "presentation/drevRender_Internal.h"
#include "presentation/drevText.h"
#include "quadrix/qxCore.h"
#include "std/std.h"
#include "std/stdBitmap.h"
#include "std/stdFileUtil.h"
#include "vembra/drevTolve.h"

// Filled by drevRender_RebuildColorTables in NamedColour order; all zero before that call.
uint16_t drevRender_debugColours[kNamedColourCount];

namespace {

RenderState& S() {
  return drevRender_State();
}

// The pixel conversion table, identity until the buffers open. `identity`
// says that every entry is its own index (a 5-6-5 display without a curve),
// so that converting pixels through it can leave them as they are.
struct PixelTable {
  // One entry per 16-bit pixel value, indexed directly by the pixel.
  uint16_t entries[65536];
  bool identity = true;
  PixelTable() {
    for (int i = 0; i < 65536; ++i) entries[i] = static_cast<uint16_t>(i);
  }
};
PixelTable g_table;

// The fallback when no display raster exists, and the source format that drevRender_SetGamma
// passes for the named colours.
constexpr ColorFormat kFormat565 = {1, 16, 5, 6, 5, 11, 5, 0, 3, 2, 3, 0, 0, 0};

struct NamedRgb {
  int r, g, b;
};
// One 8-bit RGB triple per NamedColour, in the enum's order; the array length is tied to
// kNamedColourCount.
constexpr NamedRgb kNamedRgb[kNamedColourCount] = {
    {0, 0, 0},       {255, 255, 255}, {128, 128, 128}, {255, 255, 0},   {255, 0, 0},
    {0, 255, 0},     {0, 0, 255},     {128, 0, 128},   {128, 0, 0},     {0, 128, 0},
    {128, 128, 0},   {0, 0, 128},     {0, 128, 128},   {192, 192, 192}, {192, 220, 192},
    {166, 202, 240}, {180, 180, 180}, {100, 100, 100}, {255, 0, 255},   {0, 255, 255},
};

uint16_t Pack(const ColorFormat& f, int r, int g, int b) {
  // Drops each channel's loss bits and moves the channel to its shift. Example: redLoss 3 and
  // redShift 11 turn r 255 into 31 << 11.
  return static_cast<uint16_t>((r >> f.redLoss) << f.redShift | (g >> f.greenLoss) << f.greenShift |
                               (b >> f.blueLoss) << f.blueShift);
}

bool Is16(const DisplayBuffer* buffer) {
  return buffer && buffer->format.format.bitsPerPixel == 16;
}

// The rows of a locked 16-bit raster.
uint16_t* Row(DisplayBuffer* buffer, int y) {
  // Steps by bytesPerRow rather than width, so padded rows are indexed correctly; the multiply is
  // done in 64 bits.
  return reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(buffer->pixels) +
                                     static_cast<int64_t>(y) * buffer->format.bytesPerRow);
}

void MarkScreen(int zRestore) {
  const int rect[4] = {0, 0, kScreenWidth, kScreenHeight};
  drevRender_InvalidateRectAllBuffers(rect, zRestore);
}

}  // namespace

// ---- Iris ---------------------------------------------------------------------------

void drevRender_IrisDown(int x, int y, int duration) {
  RenderState& s = S();
  // A positive duration closes the iris; drevRender_IrisUp reuses this and negates the duration to
  // open it. kRenderIrisDownComplete is not cleared here but by the next drevRender_StepIris that
  // is still within the duration.
  s.irisStart = drevTime_GetTotalMs();
  s.renderFlags |= kRenderIrisRunning;
  s.irisDuration = static_cast<float>(duration);
  s.irisX = x;
  s.irisY = y;
}

void drevRender_IrisUp(int x, int y, int duration) {
  drevRender_IrisDown(x, y, duration);
  S().irisDuration = -static_cast<float>(duration);
}

int drevRender_IsIrisComplete(void) {
  const uint32_t flags = S().renderFlags;
  // Also true once an opening iris has finished, since finishing clears the running flag.
  return (flags & kRenderIrisDownComplete) || !(flags & kRenderIrisRunning) ? 1 : 0;
}

void drevRender_IrisClear(void) {
  RenderState& s = S();
  s.renderFlags &= ~(kRenderIrisRunning | kRenderIrisDownComplete);
  s.irisDuration = 0.0f;
  // Marks the whole screen dirty in every buffer so the flushes paint over the black borders.
  MarkScreen(0);
}

void drevRender_DrawIris(float percent, int x, int y) {
  // A percent that is out of range or NaN reports through assertFail and draws nothing.
  if (!(percent >= 0.0f && percent <= 1.0f)) {
    HostServices* hs = S().services ? S().services : std_pHS;
    hs->assertFail("(percent >= 0.0f) && (percent <= 1.0f)", "drevRender_Effects.cpp", __LINE__);
    return;
  }
  DisplayBuffer* raster = drevRender_pDisplayRaster;
  if (!Is16(raster)) return;
  // The borders, clamped to the screen: a centre off the screen neither
  // writes outside the rows nor gives a negative count.
  const auto border = [percent](int64_t span, int limit) {
    // Each black band is percent of the distance from the centre to its edge. Example: on a
    // 640x480 screen, centre (320, 240) and percent 0.5 give top and bottom 120 and left and right
    // 160; percent 1 blacks the whole screen.
    const double v = std::trunc(static_cast<double>(percent) * static_cast<double>(span));
    return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(limit)));
  };
  const int top = border(y, kScreenHeight);
  const int left = border(x, kScreenWidth);
  const int bottom = border(int64_t{kScreenHeight} - y, kScreenHeight);
  const int right = border(int64_t{kScreenWidth} - x, kScreenWidth);
  if (!stdDisplay_LockBuffer(raster)) return;
  if (raster->pixels) {
    // Limited to both the screen and the raster, so a smaller raster is never overrun.
    const int rows = std::min(kScreenHeight, raster->format.height);
    const int columns = std::min(kScreenWidth, raster->format.width);
    for (int row = 0; row < rows; ++row) {
      uint16_t* p = Row(raster, row);
      if (row < top || row >= kScreenHeight - bottom) {
        std::fill(p, p + columns, 0);
      } else {
        std::fill(p, p + std::min(left, columns), 0);
        const int from = std::max(0, columns - right);
        std::fill(p + from, p + columns, 0);
      }
    }
  }
  stdDisplay_UnlockBuffer(raster);
}

void drevRender_StepIris(void) {
  RenderState& s = S();
  if (!(s.renderFlags & kRenderIrisRunning)) return;
  const uint32_t elapsed = drevTime_GetTotalMs() - s.irisStart;
  if (elapsed == 0) return;
  const float duration = s.irisDuration;
  // f is the elapsed share of |duration|; a zero duration gives 2, which ends the iris at once.
  // Past 1, a closing iris stays running with kRenderIrisDownComplete set and keeps drawing full
  // black, while an opening one stops running. Example: over 1000 ms with 250 ms elapsed, a
  // closing iris gets percent 0.25 and an opening one 0.75.
  float f = duration != 0.0f ? std::fabs(static_cast<float>(elapsed) / duration) : 2.0f;
  if (f > 1.0f) {
    f = 1.0f;
    if (duration < 0.0f)
      s.renderFlags &= ~kRenderIrisRunning;
    else
      s.renderFlags |= kRenderIrisDownComplete;
  } else {
    s.renderFlags &= ~kRenderIrisDownComplete;
  }
  const float percent = duration > 0.0f ? f : (duration < 0.0f ? 1.0f - f : 0.0f);
  drevRender_DrawIris(percent, s.irisX, s.irisY);
  // An opening iris shrinks its borders, so the whole screen is marked dirty each step to repaint
  // what the previous step blacked out.
  if (duration < 0.0f) MarkScreen(0);
}

void drevRender_GetIrisState(float* fraction, float* centreX, float* centreY) {
  const RenderState& s = S();
  // The centre is reported relative to a 640x480 screen. The fraction comes from the time alone,
  // whether or not the iris is still running; it is clamped to 0..1 and mirrored for an opening
  // iris.
  if (centreX) *centreX = static_cast<float>(s.irisX) / 640.0f;
  if (centreY) *centreY = static_cast<float>(s.irisY) / 480.0f;
  if (!fraction) return;
  if (s.irisDuration == 0.0f) {
    *fraction = 0.0f;
    return;
  }
  const float f = static_cast<float>(drevTime_GetTotalMs() - s.irisStart) / s.irisDuration;
  *fraction = s.irisDuration < 0.0f ? std::clamp(1.0f - std::fabs(f), 0.0f, 1.0f)
                                    : std::clamp(std::fabs(f), 0.0f, 1.0f);
}

// ---- Pixel conversion and gamma ----------------------------------------------------------

void drevRender_BuildGammaTable(const ColorFormat* target, float exponent) {
  if (!target) return;
  const auto channel = [exponent](int value, int maximum, int bits) {
    const float unit = static_cast<float>(value) / static_cast<float>(maximum);
    const float curved = static_cast<float>(std::pow(static_cast<double>(unit), exponent));
    const float scaled = curved * static_cast<float>((1 << bits) - 1);
    return static_cast<int>(scaled);
  };
  bool identity = true;
  // Reads each index as 5-6-5 (red in bits 11-15, green in 5-10, blue in 0-4), raises each
  // channel's unit value to the exponent, scales it to the target channel width with truncation
  // and packs it at the target's shifts. Example: red 31 of 31 is 1.0, the full red of the target.
  // identity records whether every entry came out equal to its own index.
  for (int i = 0; i < 65536; ++i) {
    const int r = channel((i >> 11) & 31, 31, target->redBits);
    const int g = channel((i >> 5) & 63, 63, target->greenBits);
    const int b = channel(i & 31, 31, target->blueBits);
    g_table.entries[i] = static_cast<uint16_t>(r << target->redShift | g << target->greenShift |
                                               b << target->blueShift);
    identity = identity && g_table.entries[i] == i;
  }
  g_table.identity = identity;
}

const uint16_t* drevRender_GammaTable(void) {
  return g_table.entries;
}

uint16_t drevRender_ConvertPixel(uint16_t pixel) {
  return g_table.entries[pixel];
}

void drevRender_ApplyGammaToPixels(uint16_t* pixels, int count) {
  // Skipped outright when the table is the identity. Otherwise converts in place, eight pixels at
  // a time and then the remainder: 19 pixels are two groups and 3 more.
  if (!pixels || count <= 0 || g_table.identity) return;
  const int groups = count / 8;
  uint16_t* p = pixels;
  for (int g = 0; g < groups; ++g, p += 8) {
    for (int k = 0; k < 8; ++k) p[k] = g_table.entries[p[k]];
  }
  for (int k = 0; k < count % 8; ++k) p[k] = g_table.entries[p[k]];
}

void drevRender_RebuildColorTables(const ColorFormat* source) {
  // The conversion table is built for the display raster's format, or 5-6-5 without a raster,
  // always with exponent 1; the named colours are then packed in the source format (5-6-5 when
  // null) and passed through that table.
  const ColorFormat* display =
      drevRender_pDisplayRaster ? &drevRender_pDisplayRaster->format.format : &kFormat565;
  drevRender_BuildGammaTable(display, 1.0f);
  const ColorFormat& from = source ? *source : kFormat565;
  for (int i = 0; i < kNamedColourCount; ++i) {
    drevRender_debugColours[i] =
        drevRender_ConvertPixel(Pack(from, kNamedRgb[i].r, kNamedRgb[i].g, kNamedRgb[i].b));
  }
  drevResource_ReloadBackgrounds();
  drevResource_ReloadColormaps();
}

void drevRender_SetGamma(float gamma) {
  RenderState& s = S();
  // An unchanged value does nothing; otherwise the colour tables are rebuilt and the current
  // room's setup is prepared again.
  if (gamma == s.gamma) return;
  s.gamma = gamma;
  drevRender_RebuildColorTables(&kFormat565);
  if (Room* room = drevRoom_GetCurrent())
    drevRender_PrepareSetup(room, drevRender_CurrentSetupIndex(room));
}

float drevRender_GetGamma(void) {
  return S().gamma;
}

// ---- Dimming ------------------------------------------------------------------------------

void drevRender_DimScreen(int force, int shift) {
  DisplayBuffer* display = drevRender_pDisplayRaster;
  DisplayBuffer* clean = drevRender_pCleanBuffer;
  // In the user-paint state this needs force. A cutscene takes its frame from drevTolve; otherwise
  // one frame is drawn with zero frame time and with text and primitives suspended, so the dimmed
  // image holds neither. That frame is copied from the display into the clean buffer, turned to
  // grey, and the whole clean buffer is queued dirty in every buffer.
  if (GameState == kGameUserPaint && !force) return;
  if (GameState == kGameCutscene) {
    drevTolve_CreateFrameBuffer(1);
  } else {
    // One frame with everything frozen.
    drevText_SuspendDrawing();
    drevPrimitive_Suspend();
    drevTime_SetFrameMs(0);
    drevRender_DrawFrame();
    qxCore_FinishFrame();
    drevText_ResumeDrawing();
    drevPrimitive_Resume();
  }
  if (!display || !clean || !Is16(clean)) return;
  drevRender_BlitRect(clean, display, 0, 0, nullptr);
  if (!stdDisplay_LockBuffer(clean)) return;
  if (clean->pixels) {
    const ColorFormat& f = clean->format.format;
    const bool noSet = drevRoom_GetCurrent() == nullptr;
    const uint32_t greenMask = (1u << f.greenBits) - 1, blueMask = (1u << f.blueBits) - 1;
    // Shift is clamped to 0..31. Each pixel becomes a grey made from the largest of its channel
    // values shifted right by it and written back to all three channels, so shift 1 halves the
    // brightness. With no current room every pixel is set to black.
    const int s = std::clamp(shift, 0, 31);
    for (int y = 0; y < clean->format.height; ++y) {
      uint16_t* p = Row(clean, y);
      for (int x = 0; x < clean->format.width; ++x) {
        if (noSet) {
          p[x] = 0;
          continue;
        }
        const uint32_t v = p[x];
        const uint32_t r = (v >> f.redShift) << f.redLoss;
        const uint32_t g = ((v >> f.greenShift) & greenMask) << f.greenLoss;
        const uint32_t b = v & blueMask;
        const uint32_t m = std::max({r, g, b}) >> s;
        p[x] = static_cast<uint16_t>(((m >> f.greenLoss) << f.greenShift) |
                                     ((m >> f.redLoss) << f.redShift) | (m >> f.blueLoss));
      }
    }
    kv_RenderHooks_SurfaceChanged(clean->pixels);
  }
  stdDisplay_UnlockBuffer(clean);
  const int rect[4] = {0, 0, clean->format.width, clean->format.height};
  drevRender_InvalidateRectAllBuffers(rect, 0);
}

void drevRender_DimRegion(int x, int y, int width, int height, float factor) {
  // Scales the colour of a rectangle of the display raster, cut to the raster. Example: factor 0.5
  // turns a 5-bit 31 into 15, and factor 2 turns 20 into 31 rather than spilling into the next
  // field.
  DisplayBuffer* raster = drevRender_pDisplayRaster;
  if (!Is16(raster)) return;
  // Cut to the raster: nothing outside its pixels is touched.
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(int64_t{x} + width, raster->format.width);
  const int64_t bottom = std::min<int64_t>(int64_t{y} + height, raster->format.height);
  if (right <= left || bottom <= top) return;
  if (!stdDisplay_LockBuffer(raster)) return;
  if (raster->pixels) {
    const ColorFormat& f = raster->format.format;
    // Each field is scaled with truncation and kept inside its own bits.
    const auto scale = [factor](uint32_t field, int bits) {
      const double v = std::trunc(static_cast<double>(field) * factor);
      return static_cast<uint32_t>(std::clamp(v, 0.0, static_cast<double>((1 << bits) - 1)));
    };
    for (int64_t row = top; row < bottom; ++row) {
      uint16_t* p = Row(raster, static_cast<int>(row));
      for (int64_t col = left; col < right; ++col) {
        const uint32_t v = p[col];
        const uint32_t r = scale((v >> f.redShift) & ((1u << f.redBits) - 1), f.redBits);
        const uint32_t g = scale((v >> f.greenShift) & ((1u << f.greenBits) - 1), f.greenBits);
        const uint32_t b = scale((v >> f.blueShift) & ((1u << f.blueBits) - 1), f.blueBits);
        p[col] = static_cast<uint16_t>(r << f.redShift | g << f.greenShift | b << f.blueShift);
      }
    }
    kv_RenderHooks_SurfaceChanged(raster->pixels);
  }
  stdDisplay_UnlockBuffer(raster);
}

// ---- Screenshots and captures -------------------------------------------------------

DisplayBuffer* drevRender_ScreenShot(int width, int height) {
  RenderState& s = S();
  if (width < 1 || height < 1) return nullptr;
  // GameState is set to running only for the call, so drevRender_DimScreen captures a frame into
  // the clean buffer with shift 0, and it is then put back. The clean buffer is sampled
  // nearest-neighbour on a 640x480 grid: width 160 reads every fourth column, with reads clamped
  // to the buffer's size. forceRefresh is raised both before and after.
  const int kept = GameState;
  GameState = kGameRunning;
  s.forceRefresh = 1;
  drevRender_DimScreen(1, 0);
  GameState = kept;

  DisplayBuffer* clean = drevRender_pCleanBuffer;
  if (!Is16(clean)) return nullptr;
  BufferFormat format = clean->format;
  format.width = width;
  format.height = height;
  DisplayBuffer* shot = stdDisplay_NewBuffer(&format, 0, 0, nullptr);
  if (!shot) return nullptr;
  if (stdDisplay_LockBuffer(clean) && stdDisplay_LockBuffer(shot)) {
    if (clean->pixels && shot->pixels) {
      const float stepX = 640.0f / static_cast<float>(width);
      const float stepY = 480.0f / static_cast<float>(height);
      const int maxRow = clean->format.height - 1, maxColumn = clean->format.width - 1;
      float sy = 0.0f;
      for (int row = 0; row < height; ++row, sy += stepY) {
        const uint16_t* from = Row(clean, std::min(static_cast<int>(sy), maxRow));
        uint16_t* to = Row(shot, row);
        float sx = 0.0f;
        for (int column = 0; column < width; ++column, sx += stepX)
          to[column] = from[std::min(static_cast<int>(sx), maxColumn)];
      }
      kv_RenderHooks_SurfaceChanged(shot->pixels);
    }
    stdDisplay_UnlockBuffer(shot);
    stdDisplay_UnlockBuffer(clean);
  }
  s.forceRefresh = 1;
  return shot;
}

void drevRender_SaveScreen(const char* path) {
  if (path) drevRender_SaveScreenImage(path);
}

namespace {
// What an image of the buffer may take on disk, for the scripts' write budget:
// four bytes a pixel and room for a header and a palette.
uint64_t ScreenShotBytes(const DisplayBuffer* buffer) {
  // Example: 640x480 gives 4 * 307200 + 2048 = 1230848 bytes; negative sizes count as zero.
  return uint64_t{4} * static_cast<uint64_t>(std::max(buffer->format.width, 0)) *
             static_cast<uint64_t>(std::max(buffer->format.height, 0)) +
         2048;
}
}  // namespace

void drevRender_SaveScreenImage(const char* path) {
  // The bitmap is made from the display raster under lock and converted to 24-bit before saving.
  // The name is copied into a 512-byte buffer, truncated if longer, and the output is claimed
  // against the write budget first; a failed save logs and drops the empty output.
  DisplayBuffer* raster = drevRender_pDisplayRaster;
  if (!path || !raster) return;
  stdDisplay_LockBuffer(raster);
  Bitmap* bitmap = stdBitmap_NewFromBuffer(raster, 0, 0);
  stdDisplay_UnlockBuffer(raster);
  if (!bitmap) return;
  const ColorFormat rgb24 = {1, 24, 8, 8, 8, 16, 8, 0, 0, 0, 0, 0, 0, 0};
  stdBitmap_ConvertFormat(&rgb24, bitmap);
  char name[512];
  std::snprintf(name, sizeof name, "%s", path);
  // A name without an extension is saved as an LBM image: claim the name written.
  if (!stdFileName_GetExtension(name)) stdFileName_AddDefaultExtension(name, sizeof name, "lbm");
  if (!stdFileUtil_ClaimOutput(name, ScreenShotBytes(raster))) {
    // refused, with its log line
  } else if (!std_SaveImage(name, sizeof name, bitmap)) {
    kv_Log_Printf("[Render] - the screen could not be saved to %s", path);
    stdFileUtil_DropEmptyOutput(name);
  }
  stdBitmap_Free(bitmap);
}

void drevRender_SaveZBufferImage(const char* path) {
  // Works only while the buffers are open. Unlike the screen image, the path is used as given,
  // with no default extension, and the bitmap is saved without format conversion.
  DisplayBuffer* z = S().buffersOpen ? drevRender_pZRaster : nullptr;
  if (!path || !z) return;
  stdDisplay_LockBuffer(z);
  stdDisplay_UnlockBuffer(z);
  if (!stdFileUtil_ClaimOutput(path, ScreenShotBytes(z))) return;  // refused, with its log line
  Bitmap* bitmap = stdBitmap_NewFromBuffer(z, 0, 0);
  if (!bitmap) return;
  if (!stdBitmap_Save(path, bitmap)) {
    kv_Log_Printf("[Render] - the z-buffer could not be saved to %s", path);
    stdFileUtil_DropEmptyOutput(path);
  }
  stdBitmap_Free(bitmap);
}

// ---- Progress bar and wait timer ----------------------------------------------------------

void drevRender_DrawProgressBar(float fraction) {
  DisplayBuffer* front = &stdDisplay_frontBuffer;
  // A fixed box from (50, 455) to (589, 467) inclusive on the front buffer, which must be 16-bit
  // and large enough. The fraction is clamped to 0..1, with NaN counting as 0, and 540 is the box
  // width, so 1 fills the whole box and 0.5 fills 270 columns.
  constexpr int kLeft = 50, kRight = 589, kTop = 455, kBottom = 467;
  if (!Is16(front) || front->format.width <= kRight || front->format.height <= kBottom) return;
  const float f = fraction > 1.0f ? 1.0f : (fraction > 0.0f ? fraction : 0.0f);
  const int filled = static_cast<int>(f * 540.0f);
  const uint16_t colour = drevRender_ConvertPixel(0xffe0);
  if (!stdDisplay_LockBuffer(front)) return;
  if (front->pixels) {
    std::fill(Row(front, kTop) + kLeft, Row(front, kTop) + kRight + 1, colour);
    for (int y = kTop + 1; y <= kBottom; ++y) {
      uint16_t* p = Row(front, y);
      p[kLeft] = 0xffe0;
      p[kRight] = 0xffe0;
      std::fill(p + kLeft, p + kLeft + filled, colour);
    }
    std::fill(Row(front, kBottom) + kLeft, Row(front, kBottom) + kRight + 1, colour);
    kv_RenderHooks_SurfaceChanged(front->pixels);
  }
  stdDisplay_UnlockBuffer(front);
}

void drevRender_SetWaitTimerEnabled(int enabled) {
  S().waitTimerEnabled = enabled;
}

void drevRender_TickWaitTimer(void) {
  RenderState& s = S();
  // Each call ends the previous measurement and begins the next, so the first call only starts the
  // timing; the total resets to 0 once it passes 5000 ms.
  if (!s.waitTimerEnabled || !kv_Platform_WaitIconEnabled()) return;
  if (s.waitTimerRunning) s.waitAccumulatorMs += drevMain_PerfEnd(kPerfWaitIcon);
  drevMain_PerfBegin(kPerfWaitIcon);
  s.waitTimerRunning = 1;
  if (s.waitAccumulatorMs > 5000.0) s.waitAccumulatorMs = 0.0;
}

void drevRender_BlastRect(int x0, int y0, int x1, int y1, uint16_t colour, int filled) {
  DisplayBuffer* raster = drevRender_pDisplayRaster;
  if (!raster || raster->format.format.bitsPerPixel != 16) return;
  // Corners are inclusive and must lie inside both 640x480 and the raster, or nothing is drawn.
  // The top and bottom rows span x0..x1, and inner rows get the two edge pixels or, when filled,
  // x0..x1. A single row (y0 == y1) is drawn once.
  if (x1 < x0 || y1 < y0 || x0 < 0 || y0 < 0 || x1 > 639 || y1 > 479 ||
      x1 >= raster->format.width || y1 >= raster->format.height)
    return;
  if (!stdDisplay_LockBuffer(raster)) return;
  if (raster->pixels) {
    kv_RenderHooks_SurfaceChanged(raster->pixels);
    std::fill(Row(raster, y0) + x0, Row(raster, y0) + x1 + 1, colour);
    for (int y = y0 + 1; y < y1; ++y) {
      uint16_t* p = Row(raster, y);
      if (filled)
        std::fill(p + x0, p + x1, colour);
      else
        p[x0] = colour;
      p[x1] = colour;
    }
    if (y1 > y0) std::fill(Row(raster, y1) + x0, Row(raster, y1) + x1 + 1, colour);
  }
  stdDisplay_UnlockBuffer(raster);
}

// ---- Script images ------------------------------------------------------------------

uint32_t drevRender_AddScriptImage(DisplayBuffer* image) {
  RenderState& s = S();
  // A null image gives 0. The serial counter skips 0 after a wrap, so 0 stays free to mean
  // failure. The buffer is kept in the list, and drevRender_FreeScriptImage or
  // drevRender_FreeScriptImages free it.
  if (!image) return 0;
  const uint32_t serial = s.nextImageSerial++;
  if (s.nextImageSerial == 0) s.nextImageSerial = 1;
  s.images.emplace_back(serial, image);
  return serial;
}

DisplayBuffer* drevRender_FindScriptImage(uint32_t serial) {
  for (const auto& [id, image] : S().images)
    if (id == serial) return image;
  return nullptr;
}

void drevRender_FreeScriptImage(uint32_t serial) {
  auto& images = S().images;
  // Frees and removes only the first entry with this serial; an unknown serial does nothing.
  for (auto it = images.begin(); it != images.end(); ++it) {
    if (it->first != serial) continue;
    stdDisplay_FreeBuffer(it->second);
    images.erase(it);
    return;
  }
}

void drevRender_FreeScriptImages(void) {
  for (const auto& entry : S().images) stdDisplay_FreeBuffer(entry.second);
  S().images.clear();
}
