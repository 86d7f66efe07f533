// The deferred frame's post passes on a real GL 3.3 core context (Xvfb +
// Mesa; the context, window and staged shaders come from render_gl.cpp's
// environment). FXAA drawn in two steps (the blocks of pixels it changes
// found at a sixteenth of the pixels, the picture copied, then its program
// over those blocks only) gives the picture of its one pass bit for bit. Where the
// present's draw would change no pixel of the final target (texel for
// pixel, gamma 1), the target is copied to the back buffer as it is, whole
// or in part, and drawn through the present's program otherwise.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DeferredTestFrame.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_RenderTarget.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_RenderHooks.h"
#include "presentation/drevRender.h"
#include "render/Deferred.h"
#include "render/Deferred_Frame.h"
#include "render/HardwareOverlay.h"

namespace {

int g_programDraws = 0;  // draws of the present's program
int g_fxaaDraws = 0;     // draws of FXAA's two programs
// The pixels of the targets FXAA's blocks' program and FXAA's own were drawn
// into, each draw counted.
long long g_blocksTargetPixels = 0, g_fxaaTargetPixels = 0;
kvRenderTarget* g_colour = nullptr;  // the colour target bound
void NoteTarget(int index, kvRenderTarget* target) {
  if (index == 0) g_colour = target;
}
long long PixelsOf(const kvRenderTarget* target) {
  return target ? static_cast<long long>(target->width) * target->height : 0;
}
void CountDraw(const kvShader* program) {
  if (program == TexturedGammaQuadProgram) ++g_programDraws;
  if (program == Deferred_GetProgram(DeferredProgram_PostProcess)) {
    ++g_fxaaDraws;
    g_fxaaTargetPixels += PixelsOf(g_colour);
  }
  if (program == Deferred_GetProgram(DeferredProgram_PostProcessBlocks)) {
    ++g_fxaaDraws;
    g_blocksTargetPixels += PixelsOf(g_colour);
  }
}
const kvRenderContextTrace kTrace = {nullptr, NoteTarget, nullptr, nullptr, CountDraw};

// Every byte of a colour target of 8-bit channels, rows from the bottom.
std::vector<uint8_t> ReadAll(kvRenderTarget* target) {
  kvRenderContext* context = kv_RenderContext_Get();
  kv_RenderContext_SetDepthTarget(context, nullptr);
  kv_RenderContext_SetRenderTarget(context, 0, target);
  for (int slot = 1; slot < 4; ++slot) kv_RenderContext_SetRenderTarget(context, slot, nullptr);
  kv_RenderContext_RenderTargetSetup(context);
  std::vector<uint8_t> bytes(static_cast<size_t>(target->width) * target->height * 4);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glReadPixels(0, 0, target->width, target->height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  return bytes;
}

// The target's whole picture replaced by `picture` (RGBA, rows from the
// bottom).
void Upload(kvRenderTarget* target, const std::vector<uint8_t>& picture) {
  glBindTexture(GL_TEXTURE_2D, target->surface->texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, target->width, target->height, GL_RGBA, GL_UNSIGNED_BYTE,
                  picture.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  kv_RenderContext_NoteTextureBound();
}

// A picture of every shade in each channel (no two neighbours alike), put
// into the target.
std::vector<uint8_t> Paint(kvRenderTarget* target, unsigned seed) {
  std::vector<uint8_t> picture(static_cast<size_t>(target->width) * target->height * 4);
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < picture.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    picture[i] = static_cast<uint8_t>(state >> 24);
  }
  Upload(target, picture);
  return picture;
}

// A picture for FXAA: in blocks of 8 x 8 pixels, flat colours, noise, hard
// edges, and steps whose contrast lies about FXAA's edge thresholds; flat
// left of the column flatUpTo.
void PaintForFxaa(kvRenderTarget* target, int flatUpTo = 0) {
  std::vector<uint8_t> picture(static_cast<size_t>(target->width) * target->height * 4);
  uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
  };
  for (int y = 0; y < target->height; ++y) {
    for (int x = 0; x < target->width; ++x) {
      const int block = x < flatUpTo ? 0 : (x / 8 * 7 + y / 8 * 13) % 5;
      uint8_t* p = &picture[(static_cast<size_t>(y) * target->width + x) * 4];
      uint32_t v = 90;                                        // flat
      if (block == 1) v = next();                             // noise
      if (block == 2) v = (x + 2 * y) % 16 < 8 ? 230 : 20;    // hard edges
      if (block == 3) v = 100 + (x % 3) * 6 + (next() & 3);   // about the least threshold
      if (block == 4) v = 200 + (y % 2) * 26 + (next() & 1);  // about 1/8 of the brightest
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(block == 1 ? next() : v);
      p[2] = static_cast<uint8_t>(block == 1 ? next() : v);
      p[3] = 255;
    }
  }
  Upload(target, picture);
}

struct DeferredPostGL : ::testing::Test {
  kvRenderTarget* back = nullptr;
  DeferredTarget final = FinalTarget;
  float gamma = drevRender_GetGamma();
  std::vector<kvRenderTarget*> made;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BeginDeferredTestFrame());
    if (!drevRender_IsInitialized()) drevRender_Initialize(nullptr, nullptr);
    final = FinalTarget;
    Deferred_ResetFrameStateForTest();
    Deferred_GetHookTable()->active = 1;
    kv_RenderHooks_SetBackends(nullptr, nullptr, nullptr);
    Deferred_PresentFrontBuffer = 0;
    kv_Platform_GetBackBuffer(&back, nullptr);
    ASSERT_NE(back, nullptr);
  }
  void TearDown() override {
    kv_RenderContext_SetTraceForTest(nullptr);
    FinalTarget = final;
    for (kvRenderTarget* target : made) kv_RenderTarget_Free(target);
    drevRender_SetGamma(gamma);
    Deferred_FxaaInTwoPassesForTest = 1;
    Deferred_ResetFrameStateForTest();
    Deferred_GetHookTable()->active = 0;
    kv_Platform_EndFrame();
  }

  // A final target of width x height in place of the one made for the display.
  kvRenderTarget* UseFinalTarget(int width, int height) {
    kvRenderTarget* target = kv_RenderTarget_Create(width, height, kvFormat_8x4);
    made.push_back(target);
    FinalTarget = {target, kv_RenderTarget_GetSurface(target)};
    return target;
  }

  // The present of the frame, in a frame of its own (the back buffer keeps
  // the last one's picture where the present asked for it).
  void Present() {
    kv_Platform_EndFrame();
    ASSERT_EQ(kv_Platform_BeginFrame(), 1);
    kv_RenderContext_SetTraceForTest(&kTrace);
    Deferred_FramePhase(3);
    kv_RenderContext_SetTraceForTest(nullptr);
  }
};

// FXAA's two steps, whole and within rectangles, give every pixel what its
// one pass gives, at the deferred size and at one that is not a whole count
// of blocks.
TEST_F(DeferredPostGL, FxaaInTwoPassesGivesThePictureOfOnePass) {
  const DeferredTarget resolve = ResolveTarget;
  DeferredRectList rects{};
  DeferredRectList_Add(&rects, DeferredRect{3, 5, 70, 41});
  DeferredRectList_Add(&rects, DeferredRect{100, 90, 259, 198});
  for (const bool odd : {false, true}) {
    if (odd) {
      UseFinalTarget(333, 203);
      kvRenderTarget* target = kv_RenderTarget_Create(333, 203, kvFormat_8x4);
      ASSERT_NE(target, nullptr);
      made.push_back(target);
      ResolveTarget = {target, kv_RenderTarget_GetSurface(target)};
    }
    PaintForFxaa(ResolveTarget.target);
    for (const DeferredRectList* within : {static_cast<const DeferredRectList*>(nullptr),
                                           static_cast<const DeferredRectList*>(&rects)}) {
      std::vector<uint8_t> pictures[2];
      for (int two = 0; two < 2; ++two) {
        Paint(FinalTarget.target, 7);  // what lies outside the rectangles
        Deferred_FxaaInTwoPassesForTest = two;
        g_fxaaDraws = 0;
        kv_RenderContext_SetTraceForTest(&kTrace);
        Deferred_PostProcessPassIn(within);
        kv_RenderContext_SetTraceForTest(nullptr);
        const int pieces = within ? within->count : 1;
        EXPECT_EQ(g_fxaaDraws, (two ? 2 : 1) * pieces) << two;
        pictures[two] = ReadAll(FinalTarget.target);
      }
      EXPECT_TRUE(pictures[0] == pictures[1])
          << (within ? "within rectangles" : "whole") << (odd ? ", odd size" : "");
    }
  }
  ResolveTarget = resolve;
}

// FXAA finds the blocks it changes with a program over a target of a
// sixteenth of the picture's pixels, and its own program runs only over
// those: none of a flat half of the picture.
TEST_F(DeferredPostGL, FxaaShadesItsEdgesOnlyAndFindsThemAtASixteenthOfThePixels) {
  const int w = FinalTarget.target->width, h = FinalTarget.target->height;
  PaintForFxaa(ResolveTarget.target, w / 2);
  g_blocksTargetPixels = g_fxaaTargetPixels = 0;
  kv_RenderContext_SetTraceForTest(&kTrace);
  Deferred_PostProcessPassIn(nullptr);
  kv_RenderContext_SetTraceForTest(nullptr);
  EXPECT_EQ(g_fxaaTargetPixels, static_cast<long long>(w) * h);  // one full-screen draw
  EXPECT_EQ(g_blocksTargetPixels, static_cast<long long>((w + 3) / 4) * ((h + 3) / 4));
  // The flat half and the flat blocks of the other are left to the copy.
  EXPECT_GT(Deferred_FxaaEdgePixels, 0u);
  EXPECT_LE(Deferred_FxaaEdgePixels, static_cast<uint32_t>((w - w / 2 + 4) * h));
}

// A picture without an edge is the copy: FXAA's own program is not drawn
// at all, and the picture is what its one pass gives.
TEST_F(DeferredPostGL, APictureWithoutAnEdgeIsCopiedWithoutFxaasProgram) {
  const int w = FinalTarget.target->width, h = FinalTarget.target->height;
  PaintForFxaa(ResolveTarget.target, w);
  std::vector<uint8_t> pictures[2];
  for (int two = 0; two < 2; ++two) {
    Paint(FinalTarget.target, 7);
    Deferred_FxaaInTwoPassesForTest = two;
    g_fxaaTargetPixels = 0;
    kv_RenderContext_SetTraceForTest(&kTrace);
    Deferred_PostProcessPassIn(nullptr);
    kv_RenderContext_SetTraceForTest(nullptr);
    EXPECT_EQ(g_fxaaTargetPixels, two ? 0 : static_cast<long long>(w) * h) << two;
    pictures[two] = ReadAll(FinalTarget.target);
  }
  EXPECT_EQ(Deferred_FxaaEdgePixels, 0u);
  EXPECT_TRUE(pictures[0] == pictures[1]);
}

// Texel for pixel at gamma 1, the present's program would draw the final
// target unchanged: it is copied, bit for bit, with the bars beside it
// cleared; at another gamma, or scaled, the program draws it.
TEST_F(DeferredPostGL, APictureShownAsItIsIsCopiedNotDrawn) {
  const int w = back->width, h = back->height;
  const struct {
    const char* what;
    int width, height;
    float gamma;
    bool copied;
  } cases[] = {
      {"texel for pixel, bars beside", w - 40, h, 1.0f, true},
      {"texel for pixel, bars above and below", w, h - 20, 1.0f, true},
      {"gamma 1.5", w - 40, h, 1.5f, false},
      {"scaled twice", w / 2, h / 2, 1.0f, false},
  };
  for (const auto& c : cases) {
    kvRenderTarget* target = UseFinalTarget(c.width, c.height);
    ASSERT_NE(target, nullptr) << c.what;
    const std::vector<uint8_t> picture = Paint(target, 1);
    drevRender_SetGamma(c.gamma);
    g_programDraws = 0;
    const uint32_t copies = Deferred_CopiedPresents;
    Present();
    EXPECT_EQ(Deferred_CopiedPresents - copies, c.copied ? 1u : 0u) << c.what;
    EXPECT_EQ(g_programDraws, c.copied ? 0 : 1) << c.what;
    if (!c.copied) continue;
    const std::vector<uint8_t> shown = ReadAll(back);
    const int ox = (w - c.width) / 2, oy = (h - c.height) / 2;
    size_t wrong = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const bool inside = x >= ox && x < ox + c.width && y >= oy && y < oy + c.height;
        for (int k = 0; k < 4; ++k) {
          const uint8_t expected =
              inside ? picture[(static_cast<size_t>(y - oy) * c.width + (x - ox)) * 4 + k] : 0;
          if (shown[(static_cast<size_t>(y) * w + x) * 4 + k] != expected) ++wrong;
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << c.what;
  }
}

// A present over the kept picture copies only what the final target had
// drawn since (with the reach of the present's filter), and the rest of the
// back buffer keeps last frame's picture.
TEST_F(DeferredPostGL, APresentInPartCopiesOnlyWhatWasDrawnSince) {
  const int w = back->width, h = back->height;
  kvRenderTarget* target = UseFinalTarget(w - 40, h);
  ASSERT_NE(target, nullptr);
  drevRender_SetGamma(1.0f);
  const std::vector<uint8_t> first = Paint(target, 1);
  Present();
  const std::vector<uint8_t> second = Paint(target, 2);
  DeferredRectList drawn{};
  DeferredRectList_Add(&drawn, DeferredRect{100, 50, 200, 120});
  Deferred_NoteFinalDrawn(&drawn);
  const uint32_t partial = Deferred_PartialPresents, copies = Deferred_CopiedPresents;
  g_programDraws = 0;
  Present();
  EXPECT_EQ(Deferred_PartialPresents - partial, 1u);
  EXPECT_EQ(Deferred_CopiedPresents - copies, 1u);
  EXPECT_EQ(g_programDraws, 0);
  const std::vector<uint8_t> shown = ReadAll(back);
  const auto same = [&](const std::vector<uint8_t>& picture, int x, int y) {
    for (int k = 0; k < 4; ++k) {
      if (shown[(static_cast<size_t>(y) * w + x + 20) * 4 + k] !=
          picture[(static_cast<size_t>(y) * target->width + x) * 4 + k]) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(same(second, 150, 80));  // within what was drawn
  EXPECT_TRUE(same(second, 100, 50));
  EXPECT_TRUE(same(second, 199, 119));
  EXPECT_TRUE(same(first, 300, 300));  // far outside it
  EXPECT_TRUE(same(first, 10, 10));
}

}  // namespace
