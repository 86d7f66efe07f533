// The deferred frame on a real GL 3.3 core context (Xvfb + Mesa; the context,
// window and staged shaders come from render_gl.cpp's environment) against a
// fake set: the order of the passes as a recording trace sees them, the
// texture, submesh and replacement caches, and pictures read back with
// glReadPixels and compared with values computed here: a point light's
// falloff, a spot light's cone, a shadow, FXAA, the resolve with and without
// its settings and the iris, and the forward path's probe lighting.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DeferredTestFrame.h"
#include "DeferredSizeRestore.h"
#include "FakeDeferredScene.h"
#include "engine/drevTime.h"
#include "gfx/kv_Buffer.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_RenderTarget.h"
#include "gfx/kv_Shader.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_RenderHooks.h"
#include "presentation/drevRender.h"
#include "quadrix/qxMatrix.h"
#include "render/Deferred.h"
#include "render/HardwareOverlay.h"
#include "render/Lightprobe.h"
#include "render/kv_Layouts.h"
#include "std/std.h"
#include "std/stdDisplay.h"

namespace {

// The trace ----------------------------------------------------------------------------------

std::vector<std::string> g_markers;
std::vector<kvRenderTarget*> g_slot0;  // colour targets bound in slot 0, in order

const kvRenderContextTrace kTrace = {
    [](const char* text) { g_markers.emplace_back(text); },
    [](int index, kvRenderTarget* target) {
      if (index == 0) g_slot0.push_back(target);
    },
    nullptr,
    nullptr,
    nullptr,
};

// Pixels ---------------------------------------------------------------------------------------

// The four channels of a pixel of a colour target, as floats; rows counted
// from the bottom (GL's order), as the deferred targets hold them.
std::vector<float> ReadPixel(kvRenderTarget* target, int x, int y) {
  kvRenderContext* context = kv_RenderContext_Get();
  kv_RenderContext_SetDepthTarget(context, nullptr);
  kv_RenderContext_SetRenderTarget(context, 0, target);
  for (int slot = 1; slot < 4; ++slot) kv_RenderContext_SetRenderTarget(context, slot, nullptr);
  kv_RenderContext_RenderTargetSetup(context);
  std::vector<float> rgba(4, -1.0f);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, rgba.data());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  return rgba;
}

// Clears one target to a colour.
void Fill(kvRenderTarget* target, float r, float g, float b, float a) {
  kvRenderContext* context = kv_RenderContext_Get();
  kv_RenderContext_SetDepthTarget(context, nullptr);
  kv_RenderContext_SetRenderTarget(context, 0, target);
  for (int slot = 1; slot < 4; ++slot) kv_RenderContext_SetRenderTarget(context, slot, nullptr);
  kv_RenderContext_Clear(context, r, g, b, a, 0.0f);
}

// clamp(pow(clamp((v - r) x inverse), power)), pow(0, p > 0) = 0: the
// shaders' and the light probes' falloff.
float Ramp(float v, float r, float inverse, float power) {
  const float b = std::clamp((v - r) * inverse, 0.0f, 1.0f);
  if (b <= 0.0f) return power > 0.0f ? 0.0f : 1.0f;
  return std::clamp(std::pow(b, power), 0.0f, 1.0f);
}

kvVector3F Normalized(kvVector3F v) {
  kvVector3F out;
  kv_Vector3_Normalize(v, &out);
  return out;
}

float Dot(const kvVector3F& a, const kvVector3F& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The fixture ------------------------------------------------------------------------------------

// Every test runs inside a frame with the deferred set-up made and the back
// end active, against a fake set whose camera sits at the origin looking
// along +y with a focal factor of 320 pixels of the 640 x 480 frame (a
// 90-degree view across): a point (x, y, z) shows at ndc (x / y, 4/3 z / y).
struct DeferredFrameGL : ::testing::Test {
  kvRenderContext* context = kv_RenderContext_Get();
  FakeDeferredScene scene;
  int width = 0, height = 0;

  // The file services that ".mcb" containers are read through.
  static void SetUpTestSuite() {
    if (!std_IsStarted()) {
      static HostServices hs;
      HostServices_CopyDefaults(&hs);
      std_DefaultServices(&hs);
      std_Startup(&hs);
    }
  }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BeginDeferredTestFrame());
    if (!drevRender_IsInitialized()) drevRender_Initialize(nullptr, nullptr);
    kv_RenderTarget_GetInfo(FinalTarget.target, &width, &height, nullptr);
    Lightprobe_ResetForTest();
    Deferred_ResetFrameStateForTest();
    Deferred_GetHookTable()->active = 1;
    kv_RenderHooks_SetBackends(nullptr, nullptr, nullptr);
    scene.camera.focal = 320.0f;
    scene.UseCamera(&scene.camera);
    scene.invSet = 1;  // no smooth lighting unless a test asks for it
    g_markers.clear();
    g_slot0.clear();
  }
  void TearDown() override {
    for (kvVertexBuffer* buffer : kept) kv_Buffer_Release(buffer);
    kv_RenderContext_SetTraceForTest(nullptr);
    kv_RenderHooks_SetBackends(nullptr, nullptr, nullptr);
    drevRender_SetAdvancedLighting(1);
    kv_RenderContext_ResetColorMask(context);
    kvRenderTarget* colour = nullptr;
    kvRenderTarget* depth = nullptr;
    kv_Platform_GetBackBuffer(&colour, &depth);
    kv_RenderContext_SetRenderTarget(context, 0, colour);
    for (int slot = 1; slot < 4; ++slot) kv_RenderContext_SetRenderTarget(context, slot, nullptr);
    kv_RenderContext_SetDepthTarget(context, depth);
    Deferred_ResetFrameStateForTest();
    Deferred_GetHookTable()->active = 0;
    Lightprobe_ResetForTest();
    kv_Platform_EndFrame();
  }

  // Runs one phase and answers the markers it pushed.
  std::vector<std::string> Phase(int phase) {
    g_markers.clear();
    kv_RenderContext_SetTraceForTest(&kTrace);
    Deferred_FramePhase(phase);
    kv_RenderContext_SetTraceForTest(nullptr);
    return g_markers;
  }

  // The pixel of the deferred targets at ndc (x, y).
  int PixelX(float ndcX) const {
    return std::clamp(static_cast<int>((ndcX * 0.5f + 0.5f) * static_cast<float>(width)), 0,
                      width - 1);
  }
  int PixelY(float ndcY) const {
    return std::clamp(static_cast<int>((ndcY * 0.5f + 0.5f) * static_cast<float>(height)), 0,
                      height - 1);
  }
  // The ndc of a pixel's centre.
  float NdcX(int x) const { return (static_cast<float>(x) + 0.5f) / static_cast<float>(width) * 2 - 1; }
  float NdcY(int y) const {
    return (static_cast<float>(y) + 0.5f) / static_cast<float>(height) * 2 - 1;
  }

  // A flat quad of two triangles (both windings when twoSided) at y = depth
  // spanning x0..x1 and z0..z1, facing the camera.
  kvVertexBuffer* Wall(float depth, float x0, float x1, float z0, float z1, bool twoSided = false) {
    const int n = twoSided ? 12 : 6;
    kvVertexBuffer* buffer = Deferred_AllocVertices<TexturedVertex>(context, n);
    auto* v = static_cast<TexturedVertex*>(kv_Buffer_Lock(buffer));
    const kvVector3F corners[6] = {{x0, depth, z0}, {x1, depth, z0}, {x1, depth, z1},
                                   {x1, depth, z1}, {x0, depth, z1}, {x0, depth, z0}};
    for (int i = 0; i < n; ++i) {
      const int k = i < 6 ? i : 11 - i;
      v[i].Position = corners[k];
      v[i].Normal = {0.0f, -1.0f, 0.0f};
      v[i].TexCoord = {0.0f, 0.0f};
    }
    kv_Buffer_Unlock(buffer);
    return buffer;
  }

  // The same quad in a buffer of its own (as the submesh cache keeps them),
  // whose vertices stay readable: the passes can bound it on screen.
  kvVertexBuffer* KeptWall(float depth, float x0, float x1, float z0, float z1,
                           bool twoSided = false) {
    kvVertexBuffer* transient = Wall(depth, x0, x1, z0, z1, twoSided);
    const size_t bytes = transient->size;
    kvVertexBuffer* buffer =
        kv_VertexBuffer_Allocate(bytes, kv_Layout_GetDescriptor<TexturedVertex>());
    kv_VertexBuffer_BindLayout<TexturedVertex>(buffer);
    std::memcpy(kv_Buffer_Lock(buffer), transient->data, bytes);
    kv_Buffer_Unlock(buffer);
    kept.push_back(buffer);
    return buffer;
  }
  std::vector<kvVertexBuffer*> kept;

  // A light whose local z axis points towards the camera (-y): a spot's
  // apex at (0, 0, 1) then lies nearer the camera and it shines along +y.
  static FakeDeferredScene::Light FacingLight(uint32_t type, kvVector3F p, float half) {
    FakeDeferredScene::Light light = FakeDeferredScene::MakeLight(type, p, half, half, half);
    light.info.transform[1] = {0.0f, 0.0f, half, 0.0f};
    light.info.transform[2] = {0.0f, -half, 0.0f, 0.0f};
    return light;
  }

  // A spot light at (0, 4, 0) facing the camera (its apex at (0, 2, 0)) that
  // casts shadows onto the meshes, and the meshes drawn from now on cast.
  void AddCastingSpot() {
    FakeDeferredScene::Light light = FacingLight(2, {0.0f, 4.0f, 0.0f}, 2.0f);
    light.info.innerRadius = 0.9f;
    light.info.castsShadow = 1;
    light.info.shadowBias = 0.2f;  // 0.001 of depth: above the shadow map's steps
    scene.lights.push_back(light);
    scene.flaggedDeferredLights = 1;
    ModelDetailFlag = 1;
  }
};

// Pass order ------------------------------------------------------------------------------------

TEST_F(DeferredFrameGL, PhasesRunTheirPassesInOrder) {
  using Markers = std::vector<std::string>;
  const Markers done = {"Deferred_Done", "Hardware overlay", "Debug overlay"};
  const struct {
    const char* what;
    bool deferredLight;
    bool cutsceneLight;
    kvRenderTarget* immediate;
    Markers phase2;
  } cases[] = {
      {"deferred lights", true, false, ImmediateTarget.target,
       {"Deferred_PostProcess", "Bitmap underlays", "Deferred_VirtualDepth", "Virtual depth",
        "Mesh albedo", "Deferred lights", "Point light", "Deferred resolve",
        "Deferred Post Process", "Bitmap overlays"}},
      {"cutscene lights only", false, true, ResolveTarget.target,
       {"Deferred_PostProcess", "Bitmap underlays", "Deferred_VirtualDepth", "Virtual depth",
        "Mesh albedo", "Rasterize cutscene light sources", "Clear light buffer", "Shadows",
        "Deferred resolve", "Deferred Post Process", "Bitmap overlays"}},
      {"no lights", false, false, ImmediateTarget.target,
       {"Deferred_PostProcess", "Bitmap underlays", "Deferred_VirtualDepth", "Virtual depth",
        "Mesh albedo", "Clear light buffer", "Deferred resolve", "Deferred Post Process",
        "Bitmap overlays"}},
  };
  for (const auto& c : cases) {
    scene.lights.clear();
    scene.cutsceneLights.clear();
    if (c.deferredLight) scene.lights.push_back(FacingLight(1, {0, 5, 0}, 1.0f));
    if (c.cutsceneLight) {
      DeferredCutsceneLight sun{};
      sun.type = 0;
      sun.direction = {0, 1, 0};
      sun.colour = {1, 1, 1};
      scene.cutsceneLights.push_back(sun);
    }
    Deferred_ForgetAllViews();  // each case a set of its own: nothing kept from the last
    g_slot0.clear();
    EXPECT_EQ(Phase(0), Markers{"Deferred_Immediate"}) << c.what;
    ASSERT_FALSE(g_slot0.empty()) << c.what;
    EXPECT_EQ(g_slot0.back(), c.immediate) << c.what;
    EXPECT_EQ(Phase(1), Markers{}) << c.what;
    // A mesh for the lights to light: without one they draw nothing.
    Deferred_DrawSubmesh(context, nullptr, Wall(5.0f, -6, 6, -6, 6), nullptr, 1, 1, 1, 1);
    EXPECT_EQ(Phase(2), c.phase2) << c.what;
    EXPECT_EQ(Phase(3), done) << c.what;
    EXPECT_EQ(Phase(4), Markers{}) << c.what;
  }
}

// Smooth lighting runs after the albedo, once the frame knows which pixels
// it redoes, and before the resolve reads the normals.
TEST_F(DeferredFrameGL, SmoothLightingRunsAfterTheAlbedoOutsideInventorySets) {
  scene.invSet = 0;
  Phase(0);
  ASSERT_EQ(Deferred_SmoothLightingOn, 1);
  const std::vector<std::string> markers = Phase(2);
  const auto albedo = std::find(markers.begin(), markers.end(), "Mesh albedo");
  const auto copy = std::find(markers.begin(), markers.end(), "Copy normal");
  const auto resolve = std::find(markers.begin(), markers.end(), "Deferred resolve");
  ASSERT_NE(albedo, markers.end());
  ASSERT_NE(resolve, markers.end());
  ASSERT_TRUE(albedo < copy && copy + 3 <= resolve);
  EXPECT_EQ(std::vector<std::string>(copy, copy + 3),
            (std::vector<std::string>{"Copy normal", "Generate smooth lighting data",
                                      "Smooth lighting resolve"}));
}

TEST_F(DeferredFrameGL, AdvancedLightingOffTakesTheForwardPathFromPhaseTwo) {
  // The setting changes before the frame: phase 0 still runs as the
  // deferred path (it latches the change inside), phase 2 and 3 forward.
  drevRender_SetAdvancedLighting(0);
  g_slot0.clear();
  EXPECT_EQ(Phase(0), std::vector<std::string>{"Deferred_Immediate"});
  EXPECT_EQ(Deferred_AdvancedLightingOff, 1);
  EXPECT_EQ(Phase(2), (std::vector<std::string>{"Deferred_PostProcess", "Bitmap underlays",
                                                "Albedo", "Deferred_VirtualDepth", "Virtual depth",
                                                "Deferred resolve", "Bitmap overlays"}));
  EXPECT_EQ(Phase(3),
            (std::vector<std::string>{"Deferred_Done", "Hardware overlay", "Debug overlay"}));
  // The next frame is forward from phase 0 on: the immediate target even in
  // a set lit only by cutscene lights, since the forward resolve redraws
  // the whole final target and takes the background from there.
  DeferredCutsceneLight sun{};
  scene.cutsceneLights.push_back(sun);
  g_slot0.clear();
  Phase(0);
  ASSERT_FALSE(g_slot0.empty());
  EXPECT_EQ(g_slot0.back(), ImmediateTarget.target);
}

TEST_F(DeferredFrameGL, OverlaysAreLeftToAnActiveSoftwareBackEnd) {
  RenderHookTable software{};
  software.active = 1;
  kv_RenderHooks_SetBackends(nullptr, Deferred_GetHookTable(), &software);
  EXPECT_EQ(Phase(3), std::vector<std::string>{"Deferred_Done"});
  software.active = 0;
  EXPECT_EQ(Phase(3),
            (std::vector<std::string>{"Deferred_Done", "Hardware overlay", "Debug overlay"}));
}

TEST_F(DeferredFrameGL, InactiveBackEndNeitherDrawsNorPresents) {
  Deferred_GetHookTable()->active = 0;
  for (int phase = 0; phase < 4; ++phase) EXPECT_TRUE(Phase(phase).empty()) << phase;
  // Its blits still keep the front-buffer flag.
  kvSurface* front = kv_Surface_Allocate(4, 4, kvFormat_565, 0);
  kvSurface* back = kv_Surface_Allocate(4, 4, kvFormat_565, 0);
  kv_RenderHooks_SetSoftwareSurfaces(front, back);
  Deferred_PresentFrontBuffer = 1;
  Deferred_Blit(nullptr, front, nullptr, back, 0, 0, nullptr, 0);
  EXPECT_EQ(Deferred_PresentFrontBuffer, 0);
  Deferred_Blit(nullptr, front, nullptr, nullptr, 0, 0, nullptr, 0);
  EXPECT_EQ(Deferred_PresentFrontBuffer, 1);
  kv_RenderHooks_SetSoftwareSurfaces(nullptr, nullptr);
  kv_Surface_Release(front);
  kv_Surface_Release(back);
}

// Caches ---------------------------------------------------------------------------------------------

// The blue, green, red, alpha bytes of a converted texel.
std::vector<int> Texel(const kvSurface* surface, int i) {
  const uint8_t* p = surface->pixels + 4 * i;
  return {p[0], p[1], p[2], p[3]};
}

struct Palette {
  uint8_t rgb[768] = {};
  explicit Palette(uint8_t base) {
    for (int i = 0; i < 256; ++i) {
      rgb[3 * i] = static_cast<uint8_t>(base + i);
      rgb[3 * i + 1] = static_cast<uint8_t>(i);
      rgb[3 * i + 2] = 7;
    }
  }
};

TEST_F(DeferredFrameGL, TextureCacheKeepsConversionsPerPaletteAndKey) {
  std::vector<uint8_t> pixels = {1, 2, 3, 4};
  const auto key = reinterpret_cast<uintptr_t>(pixels.data());
  const Palette a(10), b(100);
  kvSurface* primary = TextureCache_Get(key, 2, 2, 8, a.rgb, 0, 0, 0, 0, 0);
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(TextureCache_Size(), 1u);
  EXPECT_EQ(Texel(primary, 2), (std::vector<int>{7, 3, 13, 255}));

  // A hit is not converted again (the changed source stays unseen)...
  pixels[2] = 9;
  EXPECT_EQ(TextureCache_Get(key, 2, 2, 8, a.rgb, 0, 0, 0, 0, 0), primary);
  EXPECT_EQ(Texel(primary, 2), (std::vector<int>{7, 3, 13, 255}));
  // ... until the pixels are reported changed: converted into the primary
  // again while nothing drew it.
  Deferred_SurfaceChanged(pixels.data());
  EXPECT_EQ(TextureCache_Get(key, 2, 2, 8, a.rgb, 0, 0, 0, 0, 0), primary);
  EXPECT_EQ(Texel(primary, 2), (std::vector<int>{7, 9, 19, 255}));
  // A colour key converts again: the keyed index becomes transparent black.
  EXPECT_EQ(TextureCache_Get(key, 2, 2, 8, a.rgb, 1, 9, 0, 0, 0), primary);
  EXPECT_EQ(Texel(primary, 2), (std::vector<int>{0, 0, 0, 0}));

  // Once drawn, another palette goes to a variant; both stay alive.
  kv_RenderContext_SetTextures(context, 1, &primary);
  kvSurface* variant = TextureCache_Get(key, 2, 2, 8, b.rgb, 1, 9, 0, 0, 0);
  ASSERT_NE(variant, nullptr);
  EXPECT_NE(variant, primary);
  EXPECT_EQ(Texel(variant, 0), (std::vector<int>{7, 1, 101, 255}));
  EXPECT_EQ(TextureCache_Get(key, 2, 2, 8, a.rgb, 1, 9, 0, 0, 0), primary);
  EXPECT_EQ(TextureCache_Get(key, 2, 2, 8, b.rgb, 1, 9, 0, 0, 0), variant);
  EXPECT_EQ(TextureCache_Size(), 1u);

  // Freed: the entry goes, and a buffer at the same address starts afresh.
  EXPECT_EQ(Deferred_SurfaceFreed(pixels.data()), 1);
  EXPECT_EQ(TextureCache_Size(), 0u);
  TextureCacheEntry* entry = nullptr;
  EXPECT_FALSE(TextureCache_Query(key, &entry));
  EXPECT_EQ(Deferred_SurfaceFreed(pixels.data()), 0);
  kvSurface* fresh = TextureCache_Get(key, 2, 2, 8, b.rgb, 0, 0, 0, 0, 0);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(Texel(fresh, 2), (std::vector<int>{7, 9, 109, 255}));
}

// A source changed after its texture was drawn is converted into a variant
// (a record of this frame may still read the old pixels), once: the frames
// after it draw that variant as it is, until the source changes again.
TEST_F(DeferredFrameGL, TextureCacheConvertsADrawnSourceOncePerChange) {
  std::vector<uint8_t> pixels = {1, 2, 3, 4};
  const auto key = reinterpret_cast<uintptr_t>(pixels.data());
  const Palette a(10);
  kvSurface* primary = TextureCache_Get(key, 2, 2, 8, a.rgb, 0, 0, 0, 0, 0);
  ASSERT_NE(primary, nullptr);
  kv_RenderContext_SetTextures(context, 1, &primary);

  pixels[2] = 9;
  Deferred_SurfaceChanged(pixels.data());
  kvSurface* variant = TextureCache_Get(key, 2, 2, 8, a.rgb, 0, 0, 0, 0, 0);
  ASSERT_NE(variant, nullptr);
  EXPECT_NE(variant, primary);
  EXPECT_EQ(Texel(variant, 2), (std::vector<int>{7, 9, 19, 255}));
  const uint64_t converted = variant->contentSerial;
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(TextureCache_Get(key, 2, 2, 8, a.rgb, 0, 0, 0, 0, 0), variant);
    EXPECT_EQ(variant->contentSerial, converted) << "converted again on frame " << frame;
  }

  // Changed again (by a blit into it, or reported): converted again.
  pixels[2] = 5;
  Deferred_SurfaceChanged(pixels.data());
  kvSurface* again = TextureCache_Get(key, 2, 2, 8, a.rgb, 0, 0, 0, 0, 0);
  EXPECT_EQ(Texel(again, 2), (std::vector<int>{7, 5, 15, 255}));
  EXPECT_NE(again->contentSerial, converted);
  // A colour key converts again too.
  kvSurface* keyed = TextureCache_Get(key, 2, 2, 8, a.rgb, 1, 5, 0, 0, 0);
  EXPECT_EQ(Texel(keyed, 2), (std::vector<int>{0, 0, 0, 0}));
}

// One drawn 8-bit texture under seven palettes: the primary and five
// variants hold six conversions and the seventh palette takes over the last
// variant. After the pixels change, every palette asked for, in turn and
// again, gets its own colours: the last variant is known by the palette it
// was last converted with.
TEST_F(DeferredFrameGL, TextureCacheShowsEachOfSevenPalettesAfterAChange) {
  std::vector<uint8_t> pixels = {1, 2, 3, 4};
  const auto key = reinterpret_cast<uintptr_t>(pixels.data());
  std::vector<Palette> palettes;
  for (int i = 0; i < 7; ++i) palettes.emplace_back(static_cast<uint8_t>(10 + 20 * i));
  kvSurface* primary = TextureCache_Get(key, 2, 2, 8, palettes[0].rgb, 0, 0, 0, 0, 0);
  ASSERT_NE(primary, nullptr);
  kv_RenderContext_SetTextures(context, 1, &primary);
  for (const Palette& palette : palettes) {
    ASSERT_NE(TextureCache_Get(key, 2, 2, 8, palette.rgb, 0, 0, 0, 0, 0), nullptr);
  }

  pixels[2] = 9;
  Deferred_SurfaceChanged(pixels.data());
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 7; ++i) {
      kvSurface* surface = TextureCache_Get(key, 2, 2, 8, palettes[i].rgb, 0, 0, 0, 0, 0);
      ASSERT_NE(surface, nullptr);
      EXPECT_EQ(Texel(surface, 2), (std::vector<int>{7, 9, 10 + 20 * i + 9, 255}))
          << "palette " << i << ", round " << round;
    }
  }
  Deferred_SurfaceFreed(pixels.data());
}

TEST_F(DeferredFrameGL, TextureCacheStoresRawAndDepthPixels) {
  const uint16_t raw[2] = {0xF800, 0x07E0};
  kvSurface* colour =
      TextureCache_Get(reinterpret_cast<uintptr_t>(raw), 2, 1, 16, nullptr, 0, 0, 0, 0, 0);
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->format, kvFormat_U16x1);
  EXPECT_EQ(std::memcmp(colour->pixels, raw, sizeof raw), 0);
  // Depth values: one float each, four bytes a pixel; keyed ones far away.
  const uint16_t depth[2] = {65535, 7};
  kvSurface* floats = TextureCache_Get(reinterpret_cast<uintptr_t>(depth), 2, 1,
                                       Deferred_SourceDepth, nullptr, 1, 7, 0, 0, 0);
  ASSERT_NE(floats, nullptr);
  EXPECT_EQ(floats->format, kvFormat_Fx1);
  float values[2];
  std::memcpy(values, floats->pixels, sizeof values);
  EXPECT_FLOAT_EQ(values[0], 1.0f);
  EXPECT_FLOAT_EQ(values[1], Deferred_KeyedDepth);
  Deferred_SurfaceFreed(const_cast<uint16_t*>(raw));
  Deferred_SurfaceFreed(const_cast<uint16_t*>(depth));
}

TEST_F(DeferredFrameGL, SubmeshCacheHoldsOneBufferPerMeshMaterialAndCel) {
  int meshA = 0, meshB = 0, materialA = 0, materialB = 0;
  const auto a = reinterpret_cast<uintptr_t>(&meshA);
  kvVertexBuffer* aa0 = SubmeshCache_Add(6, a, &materialA, 0);
  kvVertexBuffer* ab0 = SubmeshCache_Add(3, a, &materialB, 0);
  kvVertexBuffer* aa1 = SubmeshCache_Add(9, a, &materialA, 1);
  ASSERT_TRUE(aa0 && ab0 && aa1);
  EXPECT_EQ(SubmeshCache_Size(), 1u);
  const struct {
    const void* material;
    int cel;
    kvVertexBuffer* buffer;
    uint32_t count;
  } cases[] = {{&materialA, 0, aa0, 6}, {&materialB, 0, ab0, 3}, {&materialA, 1, aa1, 9}};
  for (const auto& c : cases) {
    kvVertexBuffer* buffer = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(SubmeshCache_Find(a, c.material, c.cel, &buffer, &count)) << c.cel;
    EXPECT_EQ(buffer, c.buffer);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(kv_VertexBuffer_GetSize(buffer), c.count * sizeof(TexturedVertex));
  }
  EXPECT_FALSE(SubmeshCache_Find(a, &materialB, 1, nullptr, nullptr));
  EXPECT_FALSE(SubmeshCache_Find(reinterpret_cast<uintptr_t>(&meshB), &materialA, 0, nullptr,
                                 nullptr));
  EXPECT_EQ(Deferred_SurfaceFreed(&meshA), 1);
  EXPECT_EQ(SubmeshCache_Size(), 0u);
  EXPECT_FALSE(SubmeshCache_Find(a, &materialA, 0, nullptr, nullptr));
}

// A 24-bit BMP of w x h pixels of one colour.
std::vector<uint8_t> Bmp(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  const int row = (w * 3 + 3) & ~3;
  std::vector<uint8_t> out(54 + static_cast<size_t>(row) * h, 0);
  const auto put = [&out](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put(2, static_cast<uint32_t>(out.size()), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, static_cast<uint32_t>(w), 4);
  put(22, static_cast<uint32_t>(h), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &out[54 + static_cast<size_t>(y) * row + 3 * x];
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  }
  return out;
}

// A ".mcb" container of one image record.
void WriteMcb(const std::string& path, const std::vector<uint8_t>& image, size_t keep) {
  std::vector<uint8_t> file;
  const auto put = [&file](uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(0);
  put(0);
  put(0);
  put(1);
  put(0);
  put(0);
  put(static_cast<uint32_t>(image.size()));
  file.insert(file.end(), image.begin(), image.end());
  file.resize(std::min(file.size(), keep));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
}

TEST_F(DeferredFrameGL, ReplacementTexturesWinOverConversions) {
  WriteMcb("crate.mat.2.mcb", Bmp(4, 4, 200, 100, 50), SIZE_MAX);
  WriteMcb("broken.mat.0.mcb", Bmp(4, 4, 200, 100, 50), 40);  // cut inside the image
  WriteMcb("dflt.mat.0.mcb", Bmp(4, 4, 200, 100, 50), SIZE_MAX);
  std::vector<uint8_t> crate(16, 1), broken(16, 1), dflt(16, 1);
  const Palette palette(10);

  Deferred_MaterialLoaded(crate.data(), "crate.mat", 2);
  Deferred_MaterialLoaded(broken.data(), "broken.mat", 0);
  Deferred_MaterialLoaded(dflt.data(), "dflt.mat", 0);
  EXPECT_EQ(ReplacementCache_Size(), 1u);

  const auto key = reinterpret_cast<uintptr_t>(crate.data());
  kvSurface* replacement = TextureCache_Get(key, 4, 4, 8, palette.rgb, 0, 0, 0, 0, 0);
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(replacement->width, 4);
  EXPECT_EQ(TextureCache_Size(), 0u);  // never converted
  Deferred_SurfaceChanged(crate.data());
  EXPECT_EQ(TextureCache_Get(key, 4, 4, 8, palette.rgb, 0, 0, 1, 0, 0), replacement);

  // The refused containers leave their materials their own textures.
  for (std::vector<uint8_t>* pixels : {&broken, &dflt}) {
    kvSurface* own = TextureCache_Get(reinterpret_cast<uintptr_t>(pixels->data()), 4, 4, 8,
                                      palette.rgb, 0, 0, 0, 0, 0);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->format, kvFormat_8x4);
    Deferred_SurfaceFreed(pixels->data());
  }
  EXPECT_EQ(Deferred_SurfaceFreed(crate.data()), 1);
  EXPECT_EQ(ReplacementCache_Size(), 0u);
}

// Pictures ----------------------------------------------------------------------------------------

// A white wall at y = 5 filling the view, lit by one point light in front of
// it: the light target holds the light's falloff and shading.
TEST_F(DeferredFrameGL, PointLightFallsOffWithDistance) {
  FakeDeferredScene::Light light = FacingLight(1, {0.5f, 4.0f, 0.0f}, 2.0f);
  light.info.innerRadius = 0.25f;
  light.info.falloffPower = 1.5f;
  light.info.innerColour = {1.0f, 0.5f, 0.25f};
  light.info.outerColour = {0.25f, 0.5f, 1.0f};
  scene.lights.push_back(light);

  Deferred_DrawSubmesh(context, nullptr, Wall(5.0f, -6, 6, -6, 6), nullptr, 1, 1, 1, 1);
  ASSERT_EQ(Deferred_Flush(), 1);
  Deferred_Lights();

  for (const float nx : {-0.6f, -0.1f, 0.1f, 0.3f, 0.45f, 0.8f}) {
    for (const float nz : {0.0f, 0.2f, -0.5f}) {
      const int px = PixelX(nx), py = PixelY(nz);
      const kvVector3F world = {NdcX(px) * 5.0f, 5.0f, NdcY(py) * 0.75f * 5.0f};
      const kvVector3F l = {(world.x - 0.5f) / 2.0f, (world.z - 0.0f) / 2.0f,
                            -(world.y - 4.0f) / 2.0f};
      kvVector3F expected = {0, 0, 0};
      if (std::fabs(l.x) <= 1 && std::fabs(l.y) <= 1 && std::fabs(l.z) <= 1) {
        const float f = Ramp(std::sqrt(Dot(l, l)), 0.25f, 1.0f / 0.75f, 1.5f);
        const kvVector3F toLight = Normalized({0.5f - world.x, 4.0f - world.y, -world.z});
        const float s = std::clamp(Dot({0, -1, 0}, toLight), 0.0f, 1.0f);
        const float k = s * (1.0f - f);
        expected = {(1.0f - f) * 1.0f + f * 0.25f, 0.5f, (1.0f - f) * 0.25f + f * 1.0f};
        expected = {expected.x * k, expected.y * k, expected.z * k};
      }
      const std::vector<float> got = ReadPixel(LightTarget.target, px, py);
      EXPECT_NEAR(got[0], expected.x, 2.0f / 255) << nx << " " << nz;
      EXPECT_NEAR(got[1], expected.y, 2.0f / 255) << nx << " " << nz;
      EXPECT_NEAR(got[2], expected.z, 2.0f / 255) << nx << " " << nz;
    }
  }
}

// The same wall under a spot light shining along +y from its apex at
// (0, 2, 0): full inside the inner part of its 22.5-degree cone, falling off
// to the edge, dark beyond it.
TEST_F(DeferredFrameGL, SpotLightHasACone) {
  FakeDeferredScene::Light light = FacingLight(2, {0.0f, 4.0f, 0.0f}, 2.0f);
  light.info.innerRadius = 0.75f;
  scene.lights.push_back(light);
  Deferred_DrawSubmesh(context, nullptr, Wall(5.0f, -6, 6, -6, 6), nullptr, 1, 1, 1, 1);
  ASSERT_EQ(Deferred_Flush(), 1);
  Deferred_Lights();

  int inside = 0, fading = 0, outside = 0;
  for (int px = width / 2; px < width; px += 7) {
    const int py = height / 2;
    const kvVector3F world = {NdcX(px) * 5.0f, 5.0f, NdcY(py) * 0.75f * 5.0f};
    const kvVector3F l = {world.x / 2.0f, world.z / 2.0f, -(world.y - 4.0f) / 2.0f};
    const kvVector3F q = Normalized({l.x, l.y, l.z - 1.0f});
    const float a = 1.0f - std::clamp((-0.92387953251f - q.z) * 13.13707118432f, 0.0f, 1.0f);
    const float atten = 1.0f - Ramp(a, 0.75f, 4.0f, 1.0f);
    // The wall faces the apex: its normal in light space is (0, 0, 1).
    const float s = std::clamp(-Dot({0, 0, 1}, q), 0.0f, 1.0f);
    const float expected = s * atten;
    const float got = ReadPixel(LightTarget.target, px, py)[0];
    EXPECT_NEAR(got, expected, 2.0f / 255) << px;
    if (atten >= 1.0f) ++inside;
    else if (atten > 0.0f) ++fading;
    else ++outside;
  }
  EXPECT_GT(inside, 0);
  EXPECT_GT(fading, 0);
  EXPECT_GT(outside, 0);
}

// A small two-sided card between a casting spot light and the wall throws
// its shadow on the wall: the shadowed wall gets no light, the mirrored
// point on the other side all of it. So too when a light drawn before the
// spot kept to its own rectangle of the screen (a point light at the wall's
// left end, away from the card and its shadow): the shadow map is still
// rendered whole.
TEST_F(DeferredFrameGL, ShadowMapDarkensTheWallBehindACaster) {
  for (const bool pointLightFirst : {false, true}) {
    scene.lights.clear();
    if (pointLightFirst) scene.lights.push_back(FacingLight(1, {-3.0f, 5.0f, 0.0f}, 1.0f));
    AddCastingSpot();
    Deferred_DrawSubmesh(context, nullptr, Wall(5.0f, -6, 6, -6, 6), nullptr, 1, 1, 1, 1);
    Deferred_DrawSubmesh(context, nullptr, Wall(3.5f, 0.3f, 0.6f, -0.15f, 0.15f, true), nullptr,
                         1, 1, 1, 1);
    ASSERT_EQ(Deferred_ShadowMeshesBucket->count, 2u);
    ASSERT_EQ(Deferred_Flush(), 1);
    g_markers.clear();
    kv_RenderContext_SetTraceForTest(&kTrace);
    Deferred_Lights();
    kv_RenderContext_SetTraceForTest(nullptr);
    EXPECT_NE(std::find(g_markers.begin(), g_markers.end(), "Render shadow map"),
              g_markers.end());
    EXPECT_EQ(Deferred_ShadowMeshesBucket->count, 0u);  // emptied by the lights

    // The card spans x 0.3..0.6 at y 3.5; from the apex (0, 2, 0) its shadow
    // reaches the wall at x 0.6..1.2, seen at ndc 0.12..0.24 (the card itself
    // covers ndc 0.086..0.171).
    const int shadowed = PixelX(0.2f), lit = PixelX(-0.2f), row = PixelY(0.0f);
    const float inShadow = ReadPixel(LightTarget.target, shadowed, row)[0];
    const float inLight = ReadPixel(LightTarget.target, lit, row)[0];
    EXPECT_GT(inLight, 0.5f) << pointLightFirst;
    EXPECT_NEAR(inShadow / inLight, 0.0f, 0.01f) << pointLightFirst;
  }
}

// A directional light that also shadows the environment (mode 2) over a
// background with no mesh behind the card: the background's point, from the
// virtual depth (a backdrop at y = 5), gets the card's shadow as occlusion
// in the light target's alpha, the backdrop beside the shadow none. The
// parallel light throws the card (x 0.9..1.2, seen at ndc 0.26..0.34)
// straight back, to ndc 0.18..0.24 on the backdrop.
TEST_F(DeferredFrameGL, DirectionalLightShadowsTheBackgroundThroughItsVirtualDepth) {
  FakeDeferredScene::Light sun = FacingLight(3, {0.0f, 4.0f, 0.0f}, 2.0f);
  sun.info.innerRadius = 1.0f;  // the whole box in full light
  sun.info.castsShadow = 2;
  sun.info.shadowBias = 0.2f;
  scene.lights.push_back(sun);
  scene.flaggedDeferredLights = 1;
  ModelDetailFlag = 1;

  Deferred_DrawSubmesh(context, nullptr, Wall(3.5f, 0.9f, 1.2f, -0.15f, 0.15f, true), nullptr, 1,
                       1, 1, 1);
  ASSERT_EQ(Deferred_Flush(), 1);
  Fill(VirtualDepthTarget.target, 1.0f / (5.0f + 1.0f), 0, 0, 0);
  Deferred_Lights();
  const int row = PixelY(0.0f);
  EXPECT_NEAR(ReadPixel(LightTarget.target, PixelX(0.21f), row)[3], 1.0f, 0.01f);
  EXPECT_NEAR(ReadPixel(LightTarget.target, PixelX(-0.2f), row)[3], 0.0f, 0.01f);
}

// A wall the lights can bound on screen: a light whose volume misses it is
// not drawn, and the one that lights it leaves the same light target as
// when the wall cannot be bounded (every pixel drawn).
TEST_F(DeferredFrameGL, LightsKeepToTheMeshesTheyCanLight) {
  FakeDeferredScene::Light near = FacingLight(1, {0.5f, 4.0f, 0.0f}, 2.0f);
  near.info.innerRadius = 0.25f;
  near.info.falloffPower = 1.5f;
  scene.lights.push_back(near);
  scene.lights.push_back(FacingLight(1, {4.0f, 5.0f, 0.0f}, 1.0f));  // beside the wall

  // The wall spans ndc -0.2..0.2 across and -0.27..0.27 up. Bounded first:
  // the meshes' rectangle only grows until the next frame begins.
  std::vector<std::vector<float>> pictures;
  for (const bool bounded : {true, false}) {
    kvVertexBuffer* wall =
        bounded ? KeptWall(5.0f, -1, 1, -1, 1) : Wall(5.0f, -1, 1, -1, 1);
    Deferred_DrawSubmesh(context, nullptr, wall, nullptr, 1, 1, 1, 1);
    ASSERT_EQ(Deferred_Flush(), 1);
    const std::vector<std::string> markers = [&] {
      g_markers.clear();
      kv_RenderContext_SetTraceForTest(&kTrace);
      Deferred_Lights();
      kv_RenderContext_SetTraceForTest(nullptr);
      return g_markers;
    }();
    EXPECT_EQ(std::count(markers.begin(), markers.end(), "Point light"), bounded ? 1 : 2);
    std::vector<float> picture;
    for (int y = PixelY(-0.3f); y <= PixelY(0.3f); y += 3) {
      for (int x = PixelX(-0.25f); x <= PixelX(0.25f); x += 3) {
        picture.push_back(ReadPixel(LightTarget.target, x, y)[0]);
      }
    }
    pictures.push_back(picture);
  }
  ASSERT_EQ(pictures[0].size(), pictures[1].size());
  EXPECT_GT(*std::max_element(pictures[0].begin(), pictures[0].end()), 0.1f);
  for (size_t i = 0; i < pictures[0].size(); ++i) {
    EXPECT_EQ(pictures[0][i], pictures[1][i]) << i;
  }
}

// The shadow map of a light over the same casters is kept from frame to
// frame and still shadows; it is drawn again when a caster moves, or after
// it was cleared.
TEST_F(DeferredFrameGL, ShadowMapIsDrawnAgainOnlyWhenItsInputsChange) {
  AddCastingSpot();
  kvVertexBuffer* wall = KeptWall(5.0f, -6, 6, -6, 6);
  kvVertexBuffer* card = KeptWall(3.5f, 0.3f, 0.6f, -0.15f, 0.15f, true);

  // One frame: whether it drew the shadow map, and the light on the wall
  // in the card's shadow (ndc 0.2) over that outside it (ndc -0.2).
  qxMatrix34 placement = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  const auto frame = [&](float* shadowOverLight) {
    Deferred_DrawSubmesh(context, nullptr, wall, nullptr, 1, 1, 1, 1);
    Deferred_DrawSubmesh(context, &placement, card, nullptr, 1, 1, 1, 1);
    EXPECT_EQ(Deferred_Flush(), 1);
    g_slot0.clear();
    kv_RenderContext_SetTraceForTest(&kTrace);
    Deferred_Lights();
    kv_RenderContext_SetTraceForTest(nullptr);
    const int row = PixelY(0.0f);
    *shadowOverLight = ReadPixel(LightTarget.target, PixelX(0.2f), row)[0] /
                       ReadPixel(LightTarget.target, PixelX(-0.2f), row)[0];
    return std::count(g_slot0.begin(), g_slot0.end(), ShadowMapTarget.target) > 0;
  };
  float ratio = 1.0f;
  EXPECT_TRUE(frame(&ratio));
  EXPECT_NEAR(ratio, 0.0f, 0.01f);
  EXPECT_FALSE(frame(&ratio));
  EXPECT_NEAR(ratio, 0.0f, 0.01f);

  placement.t.x = -0.4f;  // the card moves: its shadow leaves the pixel
  EXPECT_TRUE(frame(&ratio));
  EXPECT_GT(ratio, 0.5f);
  EXPECT_FALSE(frame(&ratio));

  Deferred_ClearShadowMap();
  EXPECT_TRUE(frame(&ratio));
}

// A mesh is known to the shadow map by its vertices, not by the buffer that
// holds them: the same card made again in another buffer (as a load or a
// set shown again makes its meshes) keeps the map, and a card whose
// vertices differ draws it again.
TEST_F(DeferredFrameGL, ShadowMapIsKeptForTheSameVerticesInAnotherBuffer) {
  AddCastingSpot();
  kvVertexBuffer* wall = KeptWall(5.0f, -6, 6, -6, 6);
  // One frame with the card from caster: the maps it rendered, and the
  // light on the wall at ndc 0.2 over that at ndc -0.2.
  const auto frame = [&](kvVertexBuffer* caster, float* shadowOverLight) {
    const uint32_t before = Deferred_ShadowMapsRendered;
    Deferred_DrawSubmesh(context, nullptr, wall, nullptr, 1, 1, 1, 1);
    Deferred_DrawSubmesh(context, nullptr, caster, nullptr, 1, 1, 1, 1);
    EXPECT_EQ(Deferred_Flush(), 1);
    Deferred_Lights();
    const int row = PixelY(0.0f);
    *shadowOverLight = ReadPixel(LightTarget.target, PixelX(0.2f), row)[0] /
                       ReadPixel(LightTarget.target, PixelX(-0.2f), row)[0];
    return Deferred_ShadowMapsRendered - before;
  };
  float ratio = 1.0f;
  EXPECT_EQ(frame(KeptWall(3.5f, 0.3f, 0.6f, -0.15f, 0.15f, true), &ratio), 1u);
  EXPECT_NEAR(ratio, 0.0f, 0.01f);
  EXPECT_EQ(frame(KeptWall(3.5f, 0.3f, 0.6f, -0.15f, 0.15f, true), &ratio), 0u);
  EXPECT_NEAR(ratio, 0.0f, 0.01f);
  // Other vertices in another buffer: the card's shadow moves to the left.
  EXPECT_EQ(frame(KeptWall(3.5f, -0.6f, -0.3f, -0.15f, 0.15f, true), &ratio), 1u);
  EXPECT_GT(ratio, 2.0f);
}

// Two lights that cast shadows each keep their own map: over casters that
// stay where they were neither map is drawn again, and each light still
// samples its own (the light on the wall as when both were drawn afresh).
TEST_F(DeferredFrameGL, TwoCastingLightsEachKeepTheirShadowMap) {
  AddCastingSpot();
  FakeDeferredScene::Light second = FacingLight(2, {1.2f, 4.0f, 0.4f}, 2.0f);
  second.info.innerRadius = 0.9f;
  second.info.castsShadow = 1;
  second.info.shadowBias = 0.2f;
  scene.lights.push_back(second);
  kvVertexBuffer* wall = KeptWall(5.0f, -6, 6, -6, 6);
  kvVertexBuffer* card = KeptWall(3.5f, 0.3f, 0.6f, -0.15f, 0.15f, true);
  qxMatrix34 placement = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  // One frame: the maps it rendered, and the light over the card's shadows.
  const auto frame = [&](std::vector<float>* picture) {
    const uint32_t before = Deferred_ShadowMapsRendered;
    Deferred_DrawSubmesh(context, nullptr, wall, nullptr, 1, 1, 1, 1);
    Deferred_DrawSubmesh(context, &placement, card, nullptr, 1, 1, 1, 1);
    EXPECT_EQ(Deferred_Flush(), 1);
    Deferred_Lights();
    picture->clear();
    for (int y = PixelY(-0.4f); y <= PixelY(0.4f); y += 2) {
      for (int x = PixelX(-0.1f); x <= PixelX(0.9f); x += 2) {
        picture->push_back(ReadPixel(LightTarget.target, x, y)[0]);
      }
    }
    return Deferred_ShadowMapsRendered - before;
  };
  std::vector<float> fresh, kept;
  EXPECT_EQ(frame(&fresh), 2u);
  // Both lights shine on the wall and the card shades some of it.
  ASSERT_FALSE(fresh.empty());
  EXPECT_GT(*std::max_element(fresh.begin(), fresh.end()), 0.3f);
  EXPECT_LT(*std::min_element(fresh.begin(), fresh.end()), 0.05f);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(frame(&kept), 0u);
    EXPECT_EQ(kept, fresh);
  }
  // The card moves: both maps are drawn again, then kept again.
  placement.t.x = -0.4f;
  EXPECT_EQ(frame(&fresh), 2u);
  EXPECT_EQ(frame(&kept), 0u);
  EXPECT_EQ(kept, fresh);
  Deferred_ForgetShadowMap();
  EXPECT_EQ(frame(&kept), 2u);
  EXPECT_EQ(kept, fresh);
}

// FXAA over a one-pixel staircase between black and white: the pixels along
// the edge become greys, flat areas keep their colour.
TEST_F(DeferredFrameGL, FxaaSoftensAStaircaseAndKeepsFlatAreas) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t v = x > y ? 255 : 0;
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  glBindTexture(GL_TEXTURE_2D, ResolveTarget.surface->texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  kv_RenderContext_NoteTextureBound();  // behind the render context's back
  Deferred_PostProcessPass();

  int softened = 0, edges = 0;
  for (int y = 40; y < 200; y += 11) {
    for (const int x : {y, y + 1}) {
      const float v = ReadPixel(FinalTarget.target, x, y)[0];
      ++edges;
      if (v > 0.02f && v < 0.98f) ++softened;
    }
    EXPECT_FLOAT_EQ(ReadPixel(FinalTarget.target, y + 12, y)[0], 1.0f) << y;
    EXPECT_FLOAT_EQ(ReadPixel(FinalTarget.target, y - 12, y)[0], 0.0f) << y;
  }
  EXPECT_GE(softened, edges * 3 / 4);
}

// FXAA computed on the CPU from its settings, over an RGBA8 picture whose
// rows count from the bottom, as the pass reads the resolve target (sampled
// linearly, clamped at the borders). Luma is Rec. 601. The four corners one
// half texel away (FXAAPosOffset; the north-east one raised by 1/384) and
// the centre decide the edge: a contrast below max(FXAAEdgeThresholdMin,
// brightest corner x FXAAEdgeThreshold) keeps the centre. Along the edge
// the pair of samples across its direction at FXAARcpFrameOpt1 is averaged
// (a), then the pair at FXAARcpFrameOpt2 along the direction stretched by
// FXAAEdgeSharpness (clamped to 2) is added: b = (a + wide pair) / 4, kept
// unless its luma leaves the corners' range, where a stays.
struct CpuFxaa {
  const std::vector<uint8_t>& rgba;
  int w, h;

  std::array<double, 4> Sample(double u, double v) const {
    const double s = u * w - 0.5, t = v * h - 0.5;
    const double fs = std::floor(s), ft = std::floor(t);
    const double ws = s - fs, wt = t - ft;
    std::array<double, 4> out{};
    for (int k = 0; k < 4; ++k) {
      const int x = std::clamp(static_cast<int>(fs) + (k & 1), 0, w - 1);
      const int y = std::clamp(static_cast<int>(ft) + (k >> 1), 0, h - 1);
      const double weight = ((k & 1) ? ws : 1 - ws) * ((k >> 1) ? wt : 1 - wt);
      for (int c = 0; c < 4; ++c) {
        out[c] += weight * rgba[(static_cast<size_t>(y) * w + x) * 4 + c] / 255.0;
      }
    }
    return out;
  }
  static double Luma(const std::array<double, 4>& c) {
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
  }

  // The pixel (x, y), with `nudge` added to the corners' lumas (north-west,
  // south-west, north-east, south-east). `margin` answers how near its
  // decisions came to going the other way.
  std::array<double, 4> Pixel(int x, int y, const std::array<double, 4>& nudge,
                              double* margin) const {
    const double u = (x + 0.5) / w, v = (y + 0.5) / h;
    const double hx = 0.5 / w, hy = 0.5 / h;
    const double nw = Luma(Sample(u - hx, v - hy)) + nudge[0];
    const double sw = Luma(Sample(u - hx, v + hy)) + nudge[1];
    const double ne = Luma(Sample(u + hx, v - hy)) + 1.0 / 384.0 + nudge[2];
    const double se = Luma(Sample(u + hx, v + hy)) + nudge[3];
    const std::array<double, 4> centre = Sample(u, v);
    const double m = Luma(centre);
    const double lumaMax = std::max({nw, sw, ne, se}), lumaMin = std::min({nw, sw, ne, se});
    const double range = std::max(lumaMax, m) - std::min(lumaMin, m);
    const double edge = std::max(0.05, lumaMax * 0.125);
    *margin = std::abs(range - edge);
    if (range < edge) return centre;
    const double dx = (sw - ne) + (se - nw), dy = (sw - ne) - (se - nw);
    const double length = std::hypot(dx, dy);
    *margin = std::min(*margin, length);
    if (length <= 0) return centre;
    const double d1x = dx / length, d1y = dy / length;
    const double smallest = std::max(std::min(std::abs(d1x), std::abs(d1y)) * 8.0, 1e-6);
    const double d2x = std::clamp(d1x / smallest, -2.0, 2.0);
    const double d2y = std::clamp(d1y / smallest, -2.0, 2.0);
    const auto n1 = Sample(u - d1x * 0.5 / w, v - d1y * 0.5 / h);
    const auto p1 = Sample(u + d1x * 0.5 / w, v + d1y * 0.5 / h);
    const auto n2 = Sample(u - d2x * 2.0 / w, v - d2y * 2.0 / h);
    const auto p2 = Sample(u + d2x * 2.0 / w, v + d2y * 2.0 / h);
    std::array<double, 4> a{}, b{};
    for (int c = 0; c < 4; ++c) {
      a[c] = (n1[c] + p1[c]) * 0.5;
      b[c] = (n2[c] + p2[c]) * 0.25 + (n1[c] + p1[c]) * 0.25;
    }
    const double lumaB = Luma(b);
    *margin = std::min({*margin, std::abs(lumaB - lumaMin), std::abs(lumaB - lumaMax)});
    return lumaB < lumaMin || lumaB > lumaMax ? a : b;
  }
};

// The pass over a picture of coloured regions with edges at many slopes
// (shallow ones stretch the wide pair furthest) and soft gradients below the
// edge threshold, against the CPU's FXAA. A GL may round each filtered
// sample to the texture's 8 bits, and the edge's direction comes from small
// differences of the corners' lumas: pixels whose result moves by more than
// a level when the corners move by that rounding, or whose decisions lie
// within it, are left out. The rest differ by rounding only.
TEST_F(DeferredFrameGL, FxaaMatchesTheAlgorithmComputedOnTheCpu) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      const int shallow = (x + 9 * y) / 97 % 2, steep = (7 * x - y) / 131 % 2;
      const int ring = (static_cast<int>(std::hypot(x - width / 2, y - height / 3)) / 45) % 3;
      p[0] = static_cast<uint8_t>(30 + 180 * shallow + (x * 40) / width);
      p[1] = static_cast<uint8_t>(20 + 90 * steep + 60 * ring);
      p[2] = static_cast<uint8_t>(ring == 1 ? 220 : 40 + (y * 30) / height);
      p[3] = 255;
    }
  }
  glBindTexture(GL_TEXTURE_2D, ResolveTarget.surface->texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  kv_RenderContext_NoteTextureBound();  // behind the render context's back
  Deferred_PostProcessPass();

  std::vector<uint8_t> out(rgba.size());
  ReadPixel(FinalTarget.target, 0, 0);  // binds the target for reading
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());

  const CpuFxaa cpu{rgba, width, height};
  constexpr double e = 0.6 / 255;  // a sample's rounding, and a little more
  const std::array<double, 4> nudges[] = {{e, -e, e, -e}, {-e, e, -e, e}, {e, e, -e, -e},
                                          {-e, -e, e, e}, {e, e, e, e},   {-e, -e, -e, -e}};
  int compared = 0, blended = 0, off = 0, worst = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double margin = 0;
      const std::array<double, 4> expected = cpu.Pixel(x, y, {}, &margin);
      if (margin < 1.5 / 255) continue;
      const uint8_t* was = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      const bool blend = std::abs(was[0] - expected[0] * 255) +
                             std::abs(was[1] - expected[1] * 255) +
                             std::abs(was[2] - expected[2] * 255) >
                         0.01;
      bool steady = true;
      for (size_t k = 0; blend && steady && k < std::size(nudges); ++k) {
        double ignored = 0;
        const std::array<double, 4> moved = cpu.Pixel(x, y, nudges[k], &ignored);
        for (int c = 0; c < 3; ++c) steady = steady && std::abs(moved[c] - expected[c]) * 255 < 1;
      }
      if (!steady) continue;
      ++compared;
      if (blend) ++blended;
      const uint8_t* got = &out[(static_cast<size_t>(y) * width + x) * 4];
      int most = 0;
      for (int c = 0; c < 3; ++c) {
        most = std::max(most, std::abs(got[c] - static_cast<int>(std::lround(expected[c] * 255))));
      }
      if (most > 2 && off++ < 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") off by " << most;
      }
      worst = std::max(worst, most);
    }
  }
  EXPECT_EQ(off, 0) << "of " << compared << " pixels compared; worst difference " << worst;
  EXPECT_GT(compared, width * height / 2);
  EXPECT_GT(blended, width * height / 50);  // edges enough to tell the blends apart
}

TEST_F(DeferredFrameGL, FxaaConstantsFollowTheTargetSize) {
  DeferredPostProcessConstants c{};
  Deferred_FillPostProcessConstants(&c, 800, 400);
  EXPECT_FLOAT_EQ(c.FXAAPosOffset.x, -0.5f / 800);
  EXPECT_FLOAT_EQ(c.FXAAPosOffset.w, 0.5f / 400);
  EXPECT_FLOAT_EQ(c.FXAARcpFrameOpt1.z, 0.5f / 800);
  EXPECT_FLOAT_EQ(c.FXAARcpFrameOpt2.y, -2.0f / 400);
  EXPECT_FLOAT_EQ(c.FXAAEdgeSharpness, 8.0f);
  EXPECT_FLOAT_EQ(c.FXAAEdgeThreshold, 0.125f);
  EXPECT_FLOAT_EQ(c.FXAAEdgeThresholdMin, 0.05f);
}

// The resolve without a resolve point: a mesh shows albedo x light; the
// background under the environment's occlusion (the light target's alpha)
// darkens by occlusion x 2 x 0.5 (the default strength) x its luminance.
TEST_F(DeferredFrameGL, ResolveUsesTheDefaultsWithoutAResolvePoint) {
  scene.lights.push_back(FacingLight(1, {0, 5, 0}, 1.0f));
  // The albedo's alpha: 1 a lit mesh, 0.75 an unlit one, 0 no mesh.
  const struct {
    float mesh;
    float expected[3];
  } cases[] = {
      {1.0f, {0.8f * 0.5f, 0.4f * 1.0f, 0.2f * 0.25f}},
      {0.75f, {0.8f, 0.4f, 0.2f}},
      {0.0f, {0.6f * (1.0f - 0.25f * 0.6f), 0.6f * (1.0f - 0.25f * 0.6f),
              0.6f * (1.0f - 0.25f * 0.6f)}},
  };
  for (const auto& c : cases) {
    Fill(AlbedoTarget.target, 0.8f, 0.4f, 0.2f, c.mesh);
    Fill(NormalTarget.target, 0.5f, 0.5f, 1.0f, 1.0f);
    Fill(DistanceTarget.target, 3.0f, 0, 0, 0);
    Fill(LightTarget.target, 0.5f, 1.0f, 0.25f, 0.25f);
    Fill(VirtualDepthTarget.target, 0, 0, 0, 0);
    Fill(ImmediateTarget.target, 0.6f, 0.6f, 0.6f, 1.0f);
    Deferred_Resolve();
    const std::vector<float> got = ReadPixel(ResolveTarget.target, width / 3, height / 2);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.expected[i], 1.5f / 255) << c.mesh << i;
  }
  // A mesh behind the background's virtual depth gives way to the background.
  Fill(AlbedoTarget.target, 0.8f, 0.4f, 0.2f, 1.0f);
  Fill(LightTarget.target, 1, 1, 1, 0);
  Fill(VirtualDepthTarget.target, 1.0f / (2.0f + 1.0f), 0, 0, 0);  // nearer than y = 3
  Deferred_Resolve();
  EXPECT_NEAR(ReadPixel(ResolveTarget.target, 5, 5)[0], 0.6f, 1.5f / 255);
}

// A mesh drawn with a negated colour is unlit: the G-buffer marks it so
// and the resolve shows its colour as it is, while the lit mesh beside it
// shows albedo x light.
TEST_F(DeferredFrameGL, UnlitMeshShowsItsColourThroughTheResolve) {
  scene.lights.push_back(FacingLight(1, {0, 4, 0}, 8.0f));
  Deferred_DrawSubmesh(context, nullptr, Wall(5.0f, -6, 0, -6, 6), nullptr, 1, 1, 1, 1);
  Deferred_DrawSubmesh(context, nullptr, Wall(5.0f, 0, 6, -6, 6), nullptr, -0.8f, 0.4f, 0.2f, 1);
  ASSERT_EQ(Deferred_Flush(), 1);
  Fill(VirtualDepthTarget.target, 0, 0, 0, 0);
  Deferred_Lights();
  Deferred_Resolve();
  const int y = PixelY(0.0f), lit = PixelX(-0.5f), unlit = PixelX(0.5f);
  const std::vector<float> light = ReadPixel(LightTarget.target, lit, y);
  ASSERT_GT(light[0], 0.05f);
  const std::vector<float> shown = ReadPixel(ResolveTarget.target, lit, y);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(shown[i], std::min(light[i], 1.0f), 1.5f / 255) << i;
  const std::vector<float> plain = ReadPixel(ResolveTarget.target, unlit, y);
  EXPECT_NEAR(plain[0], 0.8f, 1.5f / 255);
  EXPECT_NEAR(plain[1], 0.4f, 1.5f / 255);
  EXPECT_NEAR(plain[2], 0.2f, 1.5f / 255);
}

// A set with neither deferred nor cutscene lights draws its meshes black:
// the log says so once for each setup so drawn, and again after a lit frame.
TEST_F(DeferredFrameGL, ASetupDrawnWithNoLightIsSaidOnce) {
  // The program's log is open (the test environment's "Vosk.log"), and each
  // line reaches the file as it is written.
  ASSERT_EQ(kv_Log_IsOpen(), 1);
  const auto before = static_cast<std::streamoff>(std::filesystem::file_size("Vosk.log"));
  DeferredCutsceneLight lamp{};
  lamp.type = 2;
  lamp.colour = {1.0f, 1.0f, 1.0f};
  lamp.attenuation2 = 10.0f;
  const struct {
    const char* setup;
    bool lit;
  } frames[] = {{"front", true}, {"front", false}, {"front", false}, {"back", false},
                {"back", false}, {"back", true},   {"back", false}};
  for (const auto& frame : frames) {
    scene.setupName = frame.setup;
    scene.cutsceneLights.clear();
    if (frame.lit) scene.cutsceneLights.push_back(lamp);
    Deferred_DrawSubmesh(context, nullptr, Wall(5.0f, -6, 6, -6, 6), nullptr, 1, 1, 1, 1);
    ASSERT_EQ(Deferred_Flush(), 1);
    Deferred_Lights();
  }
  std::ifstream in("Vosk.log");
  in.seekg(before);
  std::vector<std::string> said;
  for (std::string line; std::getline(in, line);) {
    if (line.find("is drawn with no light") != std::string::npos) said.push_back(line);
  }
  ASSERT_EQ(said.size(), 3u);
  EXPECT_NE(said[0].find("[Deferred] - the setup \"front\" is drawn with no light: its set has "
                         "neither a .setx companion nor _lca.l3d cutscene lights, so its actors "
                         "show black"),
            std::string::npos)
      << said[0];
  EXPECT_NE(said[1].find("\"back\""), std::string::npos) << said[1];
  EXPECT_NE(said[2].find("\"back\""), std::string::npos) << said[2];
}

// The iris half closed around the picture's top-left corner: the picture
// shows inside a circle of 480 / s pixels of the 640 x 480 frame.
TEST_F(DeferredFrameGL, ResolveMasksThePictureWithTheIris) {
  drevRender_IrisDown(0, 0, 1000);
  drevTime_SetFrameMs(300);  // the frame clock takes at most 300 ms a step
  drevTime_SetFrameMs(200);
  float fraction = 0;
  drevRender_GetIrisState(&fraction, nullptr, nullptr);
  ASSERT_FLOAT_EQ(fraction, 0.5f);

  scene.lights.push_back(FacingLight(1, {0, 5, 0}, 1.0f));
  Fill(AlbedoTarget.target, 1, 1, 1, 0.75f);  // an unlit mesh: albedo as it is
  Fill(NormalTarget.target, 0.5f, 0.5f, 1.0f, 0.0f);
  Fill(VirtualDepthTarget.target, 0, 0, 0, 0);
  Deferred_Resolve();
  const float s = 1.0f / (1.0f - 0.5f + 0.00001f) - 1.0f;
  const float radius = 480.0f / s;  // in pixels of the 640 x 480 frame
  for (const auto& [fx, fy] : {std::pair{0.05f, 0.05f}, {0.5f, 0.5f}, {0.95f, 0.95f}, {0.9f, 0.1f}}) {
    // (fx, fy) of the frame from its top-left corner.
    const float distance = std::hypot(fx * 640.0f, fy * 480.0f);
    const int px = static_cast<int>(fx * static_cast<float>(width));
    const int py = static_cast<int>((1.0f - fy) * static_cast<float>(height));
    const float got = ReadPixel(ResolveTarget.target, px, std::min(py, height - 1))[0];
    EXPECT_FLOAT_EQ(got, distance <= radius ? 1.0f : 0.0f) << fx << " " << fy;
  }
  drevRender_IrisClear();
}

// The forward path lights a mesh from its probes: a small model's seven
// lattice points carry the centre's light, and a surface facing -y takes
// the -y direction's irradiance.
TEST_F(DeferredFrameGL, ForwardPathLightsFromTheProbes) {
  drevRender_SetAdvancedLighting(0);
  FakeDeferredScene::Light gradient = FakeDeferredScene::MakeLight(0, {0, 5, 0}, 3, 3, 3);
  gradient.info.innerColour = {0.3f, 0.2f, 0.1f};
  gradient.info.outerColour = {0.3f, 0.2f, 0.1f};
  scene.lights.push_back(gradient);
  Deferred_BeginFrame();
  ASSERT_EQ(Deferred_AdvancedLightingOff, 1);
  Lightprobe_BeginLattice("wall", {0, 5, 0}, 0.01f, nullptr);
  LightProbeSlot* slot = Lightprobe_GetCurrent();
  ASSERT_NE(slot, nullptr);
  ASSERT_TRUE(slot->flags & Lightprobe_SmallOnScreen);
  const kvVector3F probe = slot->irradiance[0][3];  // the -y direction
  EXPECT_GT(probe.x, 0.0f);

  Deferred_DrawSubmeshForward(context, nullptr, Wall(5.0f, -6, 6, -6, 6), nullptr, 0.5f, 1.0f,
                              0.75f, 1.0f);
  Lightprobe_EndLattice();
  ASSERT_EQ(Deferred_Flush(), 1);
  const std::vector<float> got = ReadPixel(LightTarget.target, width / 2, height / 2);
  EXPECT_NEAR(got[0], 0.5f * probe.x, 2.0f / 255);
  EXPECT_NEAR(got[1], 1.0f * probe.y, 2.0f / 255);
  EXPECT_NEAR(got[2], 0.75f * probe.z, 2.0f / 255);
  EXPECT_NEAR(got[3], 1.0f / (5.0f + 1.0f), 1e-3);  // the mesh's depth for the resolve
}

// The forward drawer's programs: the vertex shader by the model's "small on
// screen" flag, the pixel shader by the texture, the in-reach byte and the
// program kind that the model's fragment block answered (1 with a spot as
// the shadow light, 2 with a directional one, 0 with none). An untextured
// submesh, or one with a negative red, carries its colour in ViewDistance.
TEST_F(DeferredFrameGL, ForwardDrawerTakesItsProgramsFromTheTable) {
  constexpr uint32_t kNone = Lightprobe_NoLight;
  const struct {
    bool textured;
    uint8_t inReach;
    uint32_t shadowLight;  // its type, or none
    bool small;
    int pixel;
    float red = 0.5f;
  } cases[] = {
      {true, 0, 2, false, DeferredForward_Textured},
      {false, 0, 3, true, DeferredForward_Untextured},
      {true, 1, kNone, true, DeferredForward_Textured},
      {false, 1, kNone, false, DeferredForward_Untextured},
      {true, 1, 2, false, DeferredForward_TexturedSpot},
      {false, 1, 2, true, DeferredForward_UntexturedSpot},
      {true, 1, 3, true, DeferredForward_TexturedDirectional},
      {false, 1, 4, false, DeferredForward_UntexturedDirectional},
      {true, 1, 2, false, DeferredForward_TexturedSpot, -0.5f},  // unlit: colour carried
  };
  drevRender_SetAdvancedLighting(0);
  Deferred_BeginFrame();
  int n = 0;
  for (const auto& c : cases) {
    const std::string what = "case " + std::to_string(n);
    scene.lights.clear();
    ShadowLightRecord* light = Lightprobe_GetShadowLight();
    light->lightIndex = light->lightType = kNone;
    if (c.shadowLight != kNone) {
      scene.lights.push_back(FacingLight(c.shadowLight, {0, 5, 0}, 2.0f));
      light->lightIndex = 0;
      light->lightType = c.shadowLight;
    }
    Lightprobe_BeginLattice(("model" + std::to_string(n++)).c_str(), {0, 5, 0}, 0.5f, nullptr);
    LightProbeSlot* slot = Lightprobe_GetCurrent();
    ASSERT_NE(slot, nullptr) << what;
    slot->inReach = c.inReach;
    slot->flags = c.small ? uint32_t{Lightprobe_SmallOnScreen} : 0u;
    const int before = static_cast<int>(Deferred_AlbedoBucket->count);
    Deferred_DrawSubmeshForward(context, nullptr, Wall(5.0f, -1, 1, -1, 1),
                                c.textured ? AlbedoTarget.surface : nullptr, c.red, 0.25f, 0.75f,
                                1.0f);
    Lightprobe_EndLattice();
    ASSERT_EQ(static_cast<int>(Deferred_AlbedoBucket->count), before + 1) << what;
    const DrawRecord& record = Deferred_AlbedoBucket->records[before];
    EXPECT_EQ(record.program, Deferred_GetForwardProgram(c.small ? 1 : 0, c.pixel)) << what;
    const int kind = c.shadowLight == kNone ? 0 : c.shadowLight == 2 ? 1 : 2;
    EXPECT_EQ(slot->forwardProgramKind, kind) << what;
    EXPECT_EQ(record.pixelConstants.data, slot->constants.data) << what;
    EXPECT_EQ(record.textures[0], c.textured ? AlbedoTarget.surface : nullptr) << what;
    EXPECT_EQ(record.textures[1], ShadowMapTarget.surface) << what;
    const auto* vertex =
        static_cast<const ForwardLitMeshVertexConstants*>(record.vertexConstants.data);
    ASSERT_NE(vertex, nullptr) << what;
    const bool coloured = !c.textured || c.red < 0.0f;
    EXPECT_FLOAT_EQ(vertex->ViewDistance.x, 320.0f) << what;
    EXPECT_FLOAT_EQ(vertex->ViewDistance.y, coloured ? c.red : 1.0f) << what;
    EXPECT_FLOAT_EQ(vertex->ViewDistance.z, coloured ? 0.25f : 1.0f) << what;
    EXPECT_FLOAT_EQ(vertex->ViewDistance.w, coloured ? 0.75f : 1.0f) << what;
  }
  // A model's later submeshes share its fragment block and kind, though
  // the shadow light changed since the first.
  scene.lights = {FacingLight(3, {0, 5, 0}, 2.0f)};
  Lightprobe_GetShadowLight()->lightIndex = 0;
  Lightprobe_GetShadowLight()->lightType = 3;
  Lightprobe_BeginLattice("two submeshes", {0, 5, 0}, 0.5f, nullptr);
  LightProbeSlot* slot = Lightprobe_GetCurrent();
  ASSERT_NE(slot, nullptr);
  slot->inReach = 1;
  const int before = static_cast<int>(Deferred_AlbedoBucket->count);
  Deferred_DrawSubmeshForward(context, nullptr, Wall(5.0f, -1, 0, -1, 1), nullptr, 1, 1, 1, 1);
  Lightprobe_GetShadowLight()->lightIndex = Lightprobe_NoLight;
  Deferred_DrawSubmeshForward(context, nullptr, Wall(5.0f, 0, 1, -1, 1), nullptr, 1, 1, 1, 1);
  Lightprobe_EndLattice();
  ASSERT_EQ(static_cast<int>(Deferred_AlbedoBucket->count), before + 2);
  const DrawRecord* records = Deferred_AlbedoBucket->records;
  EXPECT_EQ(records[before + 1].pixelConstants.data, records[before].pixelConstants.data);
  for (int i = before; i < before + 2; ++i) {
    EXPECT_EQ(records[i].program,
              Deferred_GetForwardProgram(0, DeferredForward_UntexturedDirectional));
  }
}

// A submesh casts a shadow mesh in the forward path only when its model is
// within the shadow light's reach, is not tiny on screen, and the set has a
// light flagged for shadows.
TEST_F(DeferredFrameGL, ForwardDrawerQueuesAShadowMeshOnlyInReachOfAFlaggedLight) {
  const struct {
    uint8_t inReach;
    bool tiny;
    int flaggedLights;
    uint32_t shadowMeshes;
  } cases[] = {
      {1, false, 1, 1},
      {0, false, 1, 0},
      {1, true, 1, 0},
      {1, false, 0, 0},
  };
  drevRender_SetAdvancedLighting(0);
  Deferred_BeginFrame();
  qxMatrix34 placement = FakeDeferredScene::Identity();
  placement.t = {0.5f, 1.0f, -0.25f};
  int n = 0;
  for (const auto& c : cases) {
    const std::string what = "case " + std::to_string(n);
    RenderBucket_Reset(Deferred_ShadowMeshesBucket);
    scene.flaggedDeferredLights = c.flaggedLights;
    Lightprobe_BeginLattice(("model" + std::to_string(n++)).c_str(), {0, 5, 0}, 0.5f, nullptr);
    LightProbeSlot* slot = Lightprobe_GetCurrent();
    ASSERT_NE(slot, nullptr) << what;
    slot->inReach = c.inReach;
    slot->flags = c.tiny ? uint32_t{Lightprobe_SmallOnScreen | Lightprobe_TinyOnScreen} : 0u;
    kvVertexBuffer* mesh = Wall(5.0f, -1, 1, -1, 1);
    Deferred_DrawSubmeshForward(context, &placement, mesh, nullptr, 1, 1, 1, 1);
    Lightprobe_EndLattice();
    ASSERT_EQ(Deferred_ShadowMeshesBucket->count, c.shadowMeshes) << what;
    if (c.shadowMeshes == 0) continue;
    const DrawRecord& record = Deferred_ShadowMeshesBucket->records[0];
    EXPECT_EQ(record.program, Deferred_GetProgram(DeferredProgram_ShadowMesh)) << what;
    EXPECT_EQ(record.vertexBuffer, mesh) << what;
    EXPECT_EQ(record.pixelConstants.data, nullptr) << what;
    const auto* constants = static_cast<const ShadowMeshConstants*>(record.vertexConstants.data);
    ASSERT_NE(constants, nullptr) << what;
    EXPECT_FLOAT_EQ(constants->LocalToWorld[3].x, 0.5f) << what;
    EXPECT_FLOAT_EQ(constants->LocalToWorld[3].y, 1.0f) << what;
    EXPECT_FLOAT_EQ(constants->LocalToWorld[3].z, -0.25f) << what;
  }
}

// The forward shadow map: with a usable shadow light it rewrites the light's
// shadow parameters every frame (bias x 0.005, softness / 1024, quality),
// enabled only while the dynamic-shadow test holds, when it renders the map;
// without one it renders nothing and leaves them as they were.
TEST_F(DeferredFrameGL, ForwardShadowMapIsEnabledOnlyWhenRendered) {
  const struct {
    const char* what;
    uint32_t index;
    bool black;
    uint32_t shadowMapFrames;  // two or more: the map is still good
    int shadowCasters;
    bool rendered;
  } cases[] = {
      {"no shadow light", Lightprobe_NoLight, false, 0, 0, false},
      {"an index past the set's lights", 1, false, 0, 0, false},
      {"a light that cannot be read", 0, true, 0, 0, false},
      {"a fresh map", 0, false, 0, 0, true},
      {"a map still good", 0, false, 2, 0, false},
      {"shadow casters", 0, false, 2, 1, true},
  };
  const kvVector4F untouched = {-1.0f, -2.0f, -3.0f, -4.0f};
  for (const auto& c : cases) {
    FakeDeferredScene::Light spot = FacingLight(2, {0, 4, 0}, 2.0f);
    spot.info.shadowBias = 2.0f;
    spot.info.shadowSoftness = 3.0f;
    spot.info.shadowQuality = 1;
    spot.black = c.black;
    scene.lights = {spot};
    scene.shadowCasters = c.shadowCasters;
    scene.casterBoxes.assign(static_cast<size_t>(c.shadowCasters), FakeDeferredScene::Identity());
    ShadowMapFrameCount = c.shadowMapFrames;
    ShadowLightRecord* record = Lightprobe_GetShadowLight();
    record->lightIndex = c.index;
    record->lightType = 2;
    record->shadowParameters = untouched;
    const bool usable = c.index == 0 && !c.black;
    EXPECT_EQ(Deferred_ForwardShadowMap(), c.rendered) << c.what;
    const kvVector4F& p = record->shadowParameters;
    if (!usable) {
      EXPECT_EQ(std::memcmp(&p, &untouched, sizeof p), 0) << c.what;
      continue;
    }
    EXPECT_FLOAT_EQ(p.x, 2.0f * 0.005f) << c.what;
    EXPECT_FLOAT_EQ(p.y, 3.0f / 1024.0f) << c.what;
    EXPECT_FLOAT_EQ(p.z, 1.0f) << c.what;
    EXPECT_FLOAT_EQ(p.w, c.rendered ? 1.0f : 0.0f) << c.what;
  }
}

// The forward resolve takes the shadow light's members as the lit meshes
// do, but a tenth of the bias, and the shadow only in a frame where some
// probe lay within the light's reach; its light type says whether the
// light is not a spot.
TEST_F(DeferredFrameGL, ForwardResolveTakesATenthOfTheBiasAndNeedsAProbeInReach) {
  const struct {
    uint32_t type;
    uint32_t probesInReach;
    float enabled;
    float notSpot;
  } cases[] = {
      {2, 1, 1.0f, 0.0f},
      {2, 0, 0.0f, 0.0f},
      {3, 3, 1.0f, 1.0f},
      {4, 0, 0.0f, 1.0f},
  };
  drevRender_SetAdvancedLighting(0);
  Deferred_BeginFrame();
  for (const auto& c : cases) {
    const std::string what =
        "type " + std::to_string(c.type) + ", " + std::to_string(c.probesInReach) + " in reach";
    scene.lights = {FacingLight(c.type, {0, 4, 0}, 2.0f)};
    ShadowLightRecord* record = Lightprobe_GetShadowLight();
    record->lightIndex = 0;
    record->lightType = c.type;
    record->probesInReach = c.probesInReach;
    record->shadowParameters = {0.02f, 0.5f, 2.0f, 1.0f};
    Deferred_ForwardResolve(FinalTarget.target, SceneDepthTarget.target);
    const auto* block =
        static_cast<const CharacterForwardLightResolveConstants*>(context->pixelConstants.data);
    ASSERT_NE(block, nullptr) << what;
    ASSERT_EQ(context->pixelConstants.size, sizeof(CharacterForwardLightResolveConstants)) << what;
    const kvVector4F& shadow = block->Shadow_Bias_Softness_Quality_Enabled;
    EXPECT_FLOAT_EQ(shadow.x, 0.002f) << what;
    EXPECT_FLOAT_EQ(shadow.y, 0.5f) << what;
    EXPECT_FLOAT_EQ(shadow.z, 2.0f) << what;
    EXPECT_FLOAT_EQ(shadow.w, c.enabled) << what;
    EXPECT_FLOAT_EQ(block->Shadow_White_LightType.w, c.notSpot) << what;
  }
}

// Record building ---------------------------------------------------------------------------

TEST_F(DeferredFrameGL, ActorShadowsBecomeShadowRecordsOutsideDeferredLightSets) {
  const qxVector3 points[4] = {{0, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  EXPECT_EQ(Deferred_DrawShadow(points, 2, 0xF800), 0);
  EXPECT_EQ(Deferred_ShadowBucket->count, 0u);
  scene.lights.push_back(FacingLight(1, {0, 5, 0}, 1.0f));
  EXPECT_EQ(Deferred_DrawShadow(points, 4, 0xF800), 0);  // shadow maps there instead
  EXPECT_EQ(Deferred_ShadowBucket->count, 0u);
  scene.lights.clear();

  ASSERT_EQ(Deferred_DrawShadow(points, 4, 0xF800), 1);
  ASSERT_EQ(Deferred_ShadowBucket->count, 1u);
  const DrawRecord& record = Deferred_ShadowBucket->records[0];
  EXPECT_EQ(record.program, Deferred_GetProgram(DeferredProgram_Shadow));
  EXPECT_EQ(record.depthCompare, 5);
  EXPECT_EQ(record.depthWrite, 1);
  EXPECT_EQ(record.blendEnabled, 0);
  ASSERT_EQ(kv_VertexBuffer_GetSize(record.vertexBuffer), 6 * sizeof(ShadowVertex));
  // The quad as the fan (p0, p1, p2) and (p0, p2, p3).
  const auto* v = reinterpret_cast<const ShadowVertex*>(record.vertexBuffer->data);
  const int order[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(v[i].Position.x, points[order[i]].x) << i;
    EXPECT_EQ(v[i].Position.y, points[order[i]].y) << i;
  }
  const auto* c = static_cast<const ShadowConstants*>(record.vertexConstants.data);
  EXPECT_FLOAT_EQ(c->ViewDistance.x, 320.0f);
  EXPECT_FLOAT_EQ(c->ShadowColor.x, 1.0f);
  EXPECT_FLOAT_EQ(c->ShadowColor.y, 0.0f);
  // While the software back end draws too, the classic path fills it as well.
  RenderHookTable software{};
  software.active = 1;
  kv_RenderHooks_SetBackends(nullptr, Deferred_GetHookTable(), &software);
  EXPECT_EQ(Deferred_DrawShadow(points, 3, 0), 0);
  EXPECT_EQ(Deferred_ShadowBucket->count, 2u);
}

TEST_F(DeferredFrameGL, CubeAndGridMeshes) {
  uint16_t outward[36], inward[36];
  Deferred_CubeIndices(outward, 0);
  Deferred_CubeIndices(inward, 1);
  EXPECT_EQ((std::vector<uint16_t>(inward, inward + 6)), (std::vector<uint16_t>{0, 1, 2, 2, 3, 0}));
  EXPECT_EQ((std::vector<uint16_t>(outward, outward + 6)),
            (std::vector<uint16_t>{0, 2, 1, 2, 0, 3}));
  kvVertexBuffer* vertices = nullptr;
  kvIndexBuffer* indices = nullptr;
  ASSERT_EQ(Deferred_MakeGridMesh(&vertices, &indices, 2), 24);
  const auto* points = reinterpret_cast<const Vector3Vertex*>(vertices->data);
  EXPECT_EQ(points[0].Position.x, -1.0f);
  EXPECT_EQ(points[4].Position.x, 0.0f);  // the middle of the grid
  EXPECT_EQ(points[8].Position.y, 1.0f);
  EXPECT_EQ((std::vector<uint16_t>(indices->data, indices->data + 6)),
            (std::vector<uint16_t>{0, 1, 4, 4, 3, 0}));
  EXPECT_EQ(Deferred_MakeGridMesh(&vertices, &indices, 0), 0);
}

// A plain 16-bit picture of w x h pixels.
struct Picture565 {
  DisplayBuffer* buffer = nullptr;
  Picture565(int w, int h) {
    BufferFormat format{};
    format.width = w;
    format.height = h;
    format.format = {1, 16, 5, 6, 5, 11, 5, 0, 3, 2, 3, 0, 0, 0};
    buffer = stdDisplay_NewBuffer(&format, 0, 0, nullptr);
  }
  // The texture cache forgets the picture (a later buffer may take its
  // address) before it is freed.
  ~Picture565() {
    if (buffer && stdDisplay_LockBuffer(buffer)) {
      Deferred_SurfaceFreed(buffer->pixels);
      stdDisplay_UnlockBuffer(buffer);
    }
    stdDisplay_FreeBuffer(buffer);
  }
  Picture565(const Picture565&) = delete;
  Picture565& operator=(const Picture565&) = delete;
  // Every pixel one 5-6-5 value; false when the buffer cannot be locked.
  bool Paint(uint16_t value) {
    if (!buffer || !stdDisplay_LockBuffer(buffer)) return false;
    auto* p = static_cast<uint16_t*>(buffer->pixels);
    std::fill(p, p + buffer->format.width * buffer->format.height, value);
    stdDisplay_UnlockBuffer(buffer);
    return true;
  }
  // Each row (from the top) one value of its own.
  bool PaintRows(const std::vector<uint16_t>& rows) {
    if (!buffer || static_cast<int>(rows.size()) != buffer->format.height ||
        !stdDisplay_LockBuffer(buffer)) {
      return false;
    }
    auto* p = static_cast<uint16_t*>(buffer->pixels);
    const int w = buffer->format.width;
    for (size_t r = 0; r < rows.size(); ++r) std::fill(p + r * w, p + (r + 1) * w, rows[r]);
    stdDisplay_UnlockBuffer(buffer);
    return true;
  }
};

// The render module's display raster for a test's life and a red 640 x 480
// background that the render module blits into it.
struct RedBackground {
  Picture565 display{640, 480};
  Picture565 red{640, 480};
  DisplayBuffer* const oldDisplay = drevRender_pDisplayRaster;
  RedBackground() {
    EXPECT_TRUE(display.buffer && red.buffer && red.Paint(0xF800));
    drevRender_pDisplayRaster = display.buffer;
  }
  ~RedBackground() { drevRender_pDisplayRaster = oldDisplay; }
  RedBackground(const RedBackground&) = delete;
  RedBackground& operator=(const RedBackground&) = delete;
  void Blit() const {
    Deferred_Blit(display.buffer, nullptr, red.buffer, nullptr, 0, 0, nullptr, 0);
  }
};

TEST_F(DeferredFrameGL, BlitsBecomeUnderlaysOverlaysAndVirtualDepth) {
  Picture565 display(640, 480), depth(640, 480), background(640, 480), small(226, 214);
  ASSERT_TRUE(display.buffer && depth.buffer && background.buffer && small.buffer);
  DisplayBuffer* const oldDisplay = drevRender_pDisplayRaster;
  DisplayBuffer* const oldZ = drevRender_pZRaster;
  drevRender_pDisplayRaster = display.buffer;
  drevRender_pZRaster = depth.buffer;

  Deferred_Blit(depth.buffer, nullptr, background.buffer, nullptr, 0, 0, nullptr, 0);
  ASSERT_EQ(Deferred_VirtualDepthBucket->count, 1u);
  EXPECT_EQ(Deferred_VirtualDepthBucket->records[0].program,
            Deferred_GetProgram(DeferredProgram_ZQuad565));
  EXPECT_EQ(Deferred_PresentFrontBuffer, 0);

  Deferred_Blit(display.buffer, nullptr, background.buffer, nullptr, 0, 0, nullptr, 0);
  Deferred_Blit(display.buffer, nullptr, small.buffer, nullptr, 10, 20, nullptr, 1);
  ASSERT_EQ(Deferred_BitmapUnderlaysBucket->count, 2u);
  const DrawRecord& full = Deferred_BitmapUnderlaysBucket->records[0];
  EXPECT_EQ(full.program, Deferred_GetProgram(DeferredProgram_TexturedQuad565LinearUnkeyed));
  EXPECT_EQ(full.blendEnabled, 0);  // opaque: nothing to blend
  EXPECT_EQ(static_cast<const TexturedQuadConstants*>(full.pixelConstants.data)->ColorKey,
            0xFFFFFFFFu);
  // Clip-space corners: the whole picture covers the fitted target ...
  const auto* q = reinterpret_cast<const QuadVertex*>(full.vertexBuffer->data);
  EXPECT_FLOAT_EQ(q[1].Position.x - q[0].Position.x, 2.0f);
  // ... and a 226 x 214 picture is drawn one pixel narrower and lower.
  const auto* t = reinterpret_cast<const QuadVertex*>(
      Deferred_BitmapUnderlaysBucket->records[1].vertexBuffer->data);
  EXPECT_EQ(Deferred_BitmapUnderlaysBucket->records[1].program,
            Deferred_GetProgram(DeferredProgram_TexturedQuad565Linear));
  EXPECT_NEAR(t[1].Position.x - t[0].Position.x, 2.0f * 225.0f / 640.0f, 1e-5f);
  EXPECT_NEAR(t[2].Position.y - t[0].Position.y, 2.0f * 213.0f / 480.0f, 1e-5f);
  EXPECT_NEAR(t[0].Position.x, 2.0f * 10.0f / 640.0f - 1.0f, 1e-5f);

  // After the first mesh of the frame a blit is an overlay.
  Deferred_DrawSubmesh(context, nullptr, Wall(5.0f, -1, 1, -1, 1), nullptr, 1, 1, 1, 1);
  Deferred_Blit(display.buffer, nullptr, background.buffer, nullptr, 0, 0, nullptr, 0);
  EXPECT_EQ(Deferred_BitmapUnderlaysBucket->count, 2u);
  EXPECT_EQ(Deferred_BitmapOverlaysBucket->count, 1u);

  drevRender_pDisplayRaster = oldDisplay;
  drevRender_pZRaster = oldZ;
}

// An unkeyed background, drawn without blending by its own program, gives
// every pixel what the keyed program blended over whatever lay under it
// gives it with a key no pixel has: a picture of every shade, scaled to the
// immediate target, over a target of noise.
TEST_F(DeferredFrameGL, AnUnkeyedBackgroundGivesTheKeyedProgramsPixels) {
  Picture565 display(640, 480), noise(640, 480);
  ASSERT_TRUE(display.buffer && noise.buffer && stdDisplay_LockBuffer(noise.buffer));
  uint32_t state = 99;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 16;
  };
  auto* p = static_cast<uint16_t*>(noise.buffer->pixels);
  for (int i = 0; i < 640 * 480; ++i) p[i] = static_cast<uint16_t>(next());
  stdDisplay_UnlockBuffer(noise.buffer);
  DisplayBuffer* const oldDisplay = drevRender_pDisplayRaster;
  drevRender_pDisplayRaster = display.buffer;
  for (int k = 0; k < 2; ++k) {
    Deferred_Blit(display.buffer, nullptr, noise.buffer, nullptr, 0, 0, nullptr, 0);
  }
  drevRender_pDisplayRaster = oldDisplay;
  ASSERT_EQ(Deferred_BitmapUnderlaysBucket->count, 2u);
  DrawRecord records[2] = {Deferred_BitmapUnderlaysBucket->records[0],
                           Deferred_BitmapUnderlaysBucket->records[1]};
  EXPECT_EQ(records[0].program, Deferred_GetProgram(DeferredProgram_TexturedQuad565LinearUnkeyed));
  EXPECT_EQ(records[0].blendEnabled, 0);
  records[1].program = Deferred_GetProgram(DeferredProgram_TexturedQuad565Linear);
  records[1].blendEnabled = 1;
  kvRenderTarget* target = ImmediateTarget.target;
  std::vector<uint8_t> under(static_cast<size_t>(target->width) * target->height * 4);
  for (uint8_t& b : under) b = static_cast<uint8_t>(next());
  std::vector<uint8_t> pictures[2];
  for (int k = 0; k < 2; ++k) {
    glBindTexture(GL_TEXTURE_2D, target->surface->texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, target->width, target->height, GL_RGBA,
                    GL_UNSIGNED_BYTE, under.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    kv_RenderContext_NoteTextureBound();
    Deferred_BindTarget(context, ImmediateTarget, nullptr);
    kv_RenderContext_SetDepthState(context, 0, 0);
    kv_RenderContext_SubmitDraw(&records[k]);
    kv_RenderContext_RenderTargetSetup(context);
    pictures[k].resize(under.size());
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(0, 0, target->width, target->height, GL_RGBA, GL_UNSIGNED_BYTE,
                 pictures[k].data());
  }
  RenderBucket_Reset(Deferred_BitmapUnderlaysBucket);
  EXPECT_NE(pictures[0], under);
  EXPECT_TRUE(pictures[0] == pictures[1]);
}

// The background in the immediate target and the depth image with the Z
// shapes in the virtual depth are drawn again only when what they are drawn
// from changes: another picture, the same picture's pixels reported
// changed, another depth image, or a camera that moves the Z shapes.
TEST_F(DeferredFrameGL, BackgroundIsKeptUntilItsSourceChanges) {
  Picture565 display(640, 480), zRaster(640, 480), red(640, 480), blue(640, 480),
      depthImage(640, 480), otherDepth(640, 480);
  ASSERT_TRUE(display.buffer && zRaster.buffer && red.buffer && blue.buffer && depthImage.buffer &&
              otherDepth.buffer);
  ASSERT_TRUE(red.Paint(0xF800));
  ASSERT_TRUE(blue.Paint(0x001F));
  ASSERT_TRUE(depthImage.Paint(0x1000));
  ASSERT_TRUE(otherDepth.Paint(0x2000));
  DisplayBuffer* const oldDisplay = drevRender_pDisplayRaster;
  DisplayBuffer* const oldZ = drevRender_pZRaster;
  drevRender_pDisplayRaster = display.buffer;
  drevRender_pZRaster = zRaster.buffer;
  // A box one unit around (0, 4, 0) that replaces the depth image's value.
  scene.zShapes.push_back({0, 1, 0, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 4, 0}}});

  DisplayBuffer* background = red.buffer;
  DisplayBuffer* depth = depthImage.buffer;
  const auto frame = [&] {
    Phase(0);
    Deferred_Blit(zRaster.buffer, nullptr, depth, nullptr, 0, 0, nullptr, 0);
    Deferred_Blit(display.buffer, nullptr, background, nullptr, 0, 0, nullptr, 0);
    Phase(2);
    return std::vector<uint32_t>{Deferred_UnderlayRedraws, Deferred_VirtualDepthRedraws};
  };
  const int x = PixelX(0.0f), y = PixelY(0.0f), edge = PixelY(0.9f);
  const auto colour = [&] { return ReadPixel(ImmediateTarget.target, x, y); };
  const auto shapeDepth = [&] { return ReadPixel(VirtualDepthTarget.target, x, y)[0]; };

  EXPECT_EQ(frame(), (std::vector<uint32_t>{1, 1}));
  EXPECT_GT(colour()[0], 0.9f);
  const float near = shapeDepth();
  EXPECT_GT(std::fabs(near - ReadPixel(VirtualDepthTarget.target, x, edge)[0]), 0.01f);

  // Unchanged: nothing is drawn again, the pictures stay.
  EXPECT_EQ(frame(), (std::vector<uint32_t>{1, 1}));
  EXPECT_GT(colour()[0], 0.9f);
  EXPECT_FLOAT_EQ(shapeDepth(), near);

  background = blue.buffer;
  EXPECT_EQ(frame(), (std::vector<uint32_t>{2, 1}));
  EXPECT_LT(colour()[0], 0.1f);
  EXPECT_GT(colour()[2], 0.9f);

  scene.camera.viewMatrix.t = {0.0f, 1.0f, 0.0f};  // the camera backs away: the box is farther
  EXPECT_EQ(frame(), (std::vector<uint32_t>{2, 2}));
  EXPECT_GT(std::fabs(shapeDepth() - near), 0.01f);

  const float edgeDepth = ReadPixel(VirtualDepthTarget.target, x, edge)[0];
  depth = otherDepth.buffer;
  EXPECT_EQ(frame(), (std::vector<uint32_t>{2, 3}));
  EXPECT_GT(std::fabs(ReadPixel(VirtualDepthTarget.target, x, edge)[0] - edgeDepth), 0.01f);

  ASSERT_TRUE(blue.Paint(0x07E0));  // green, reported as changed
  ASSERT_TRUE(stdDisplay_LockBuffer(blue.buffer));
  Deferred_SurfaceChanged(blue.buffer->pixels);
  stdDisplay_UnlockBuffer(blue.buffer);
  EXPECT_EQ(frame(), (std::vector<uint32_t>{3, 3}));
  EXPECT_GT(colour()[1], 0.9f);

  drevRender_pDisplayRaster = oldDisplay;
  drevRender_pZRaster = oldZ;
}

// The reference that kept frames are compared with keeps nothing: with its
// switch set, every frame draws the background, the virtual depth and the
// shadow map again and resolves the whole picture, however little changed;
// without it the same frames keep them all.
TEST_F(DeferredFrameGL, TheReferenceKeepsNothingFromFrameToFrame) {
  RedBackground background;
  Picture565 zRaster(640, 480), depthImage(640, 480);
  ASSERT_TRUE(zRaster.buffer && depthImage.Paint(0x1000));
  DisplayBuffer* const oldZ = drevRender_pZRaster;
  drevRender_pZRaster = zRaster.buffer;
  AddCastingSpot();
  kvVertexBuffer* wall = KeptWall(5.0f, -6, 6, -6, 6);
  kvVertexBuffer* card = KeptWall(3.5f, 0.3f, 0.6f, -0.15f, 0.15f, true);

  // One frame: the background, virtual depth and shadow maps it drew, and
  // the resolves it did in part.
  const auto frame = [&](bool reference) {
    Deferred_KeepNothingForTest = reference ? 1 : 0;
    const std::vector<uint32_t> before = {Deferred_UnderlayRedraws, Deferred_VirtualDepthRedraws,
                                          Deferred_ShadowMapsRendered, Deferred_PartialResolves};
    ModelDetailFlag = 1;
    Phase(0);
    Deferred_Blit(zRaster.buffer, nullptr, depthImage.buffer, nullptr, 0, 0, nullptr, 0);
    background.Blit();
    Deferred_DrawSubmesh(context, nullptr, wall, nullptr, 1, 1, 1, 1);
    Deferred_DrawSubmesh(context, nullptr, card, nullptr, 1, 1, 1, 1);
    Phase(2);
    Deferred_KeepNothingForTest = 0;
    return std::vector<uint32_t>{Deferred_UnderlayRedraws - before[0],
                                 Deferred_VirtualDepthRedraws - before[1],
                                 Deferred_ShadowMapsRendered - before[2],
                                 Deferred_PartialResolves - before[3]};
  };
  for (int i = 0; i < 3; ++i) frame(false);
  EXPECT_EQ(frame(false), (std::vector<uint32_t>{0, 0, 0, 1}));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(frame(true), (std::vector<uint32_t>{1, 1, 1, 0}));

  drevRender_pZRaster = oldZ;
}

// Every byte of a colour target of 8-bit channels.
std::vector<uint8_t> ReadAll(kvRenderTarget* target, int width, int height) {
  kvRenderContext* context = kv_RenderContext_Get();
  kv_RenderContext_SetDepthTarget(context, nullptr);
  kv_RenderContext_SetRenderTarget(context, 0, target);
  for (int slot = 1; slot < 4; ++slot) kv_RenderContext_SetRenderTarget(context, slot, nullptr);
  kv_RenderContext_RenderTargetSetup(context);
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  return bytes;
}

// Where no item reaches, a frame's resolve copies the background when the
// plain resolve gives it as it is (an opaque background over the whole
// target, shadow white 1, the iris open) and draws it otherwise: either way
// the picture of the whole resolve program everywhere, byte for byte.
TEST_F(DeferredFrameGL, TheResolveCopiesTheBackgroundWhereThePlainResolveShowsItAsItIs) {
  Picture565 display(640, 480), noise(640, 480);
  ASSERT_TRUE(display.buffer && noise.buffer && stdDisplay_LockBuffer(noise.buffer));
  uint32_t state = 7;
  auto* p = static_cast<uint16_t*>(noise.buffer->pixels);
  for (int i = 0; i < 640 * 480; ++i) {
    state = state * 1664525u + 1013904223u;
    p[i] = static_cast<uint16_t>(state >> 16);
  }
  stdDisplay_UnlockBuffer(noise.buffer);
  DisplayBuffer* const oldDisplay = drevRender_pDisplayRaster;
  drevRender_pDisplayRaster = display.buffer;
  scene.lights.push_back(FacingLight(2, {0.0f, 4.0f, 0.0f}, 1.0f));
  const struct {
    const char* what;
    bool tinted;
    uint32_t copies;
  } cases[] = {{"shadow white 1", false, 1}, {"shadow white tinted", true, 0}};
  for (const auto& c : cases) {
    scene.hasResolvePoint = c.tinted;
    scene.resolvePoint = {{0.9f, 1.0f, 1.0f}, {0.2f, 0.2f, 0.3f}, 0.0f, 1.0f, 1.0f, 0.5f};
    const uint32_t before = Deferred_CopiedPlainResolves;
    Phase(0);
    Deferred_Blit(display.buffer, nullptr, noise.buffer, nullptr, 0, 0, nullptr, 0);
    Deferred_DrawSubmesh(context, nullptr, KeptWall(5.0f, -2, 0, -2, 2), nullptr, 1, 1, 1, 1);
    Phase(2);
    EXPECT_EQ(Deferred_CopiedPlainResolves - before, c.copies) << c.what;
    const std::vector<uint8_t> split = ReadAll(ResolveTarget.target, width, height);
    Deferred_Resolve();  // the whole program over every pixel
    EXPECT_TRUE(split == ReadAll(ResolveTarget.target, width, height)) << c.what;
  }
  drevRender_pDisplayRaster = oldDisplay;
}

// The same as floats (the light target's half floats as the GL gives them).
std::vector<float> ReadAllFloats(kvRenderTarget* target, int width, int height) {
  kvRenderContext* context = kv_RenderContext_Get();
  kv_RenderContext_SetDepthTarget(context, nullptr);
  kv_RenderContext_SetRenderTarget(context, 0, target);
  for (int slot = 1; slot < 4; ++slot) kv_RenderContext_SetRenderTarget(context, slot, nullptr);
  kv_RenderContext_RenderTargetSetup(context);
  std::vector<float> values(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, values.data());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  return values;
}

// One frame of the kept-frame tests' two walls at depth 5 over the picture
// `background` blitted to `display`: `still`, and one from movingX to
// movingX + 1, with the post-processing under `trace`, drawn whole or kept.
// The frames it resolved in part (0 or 1), and the final picture.
std::pair<uint32_t, std::vector<uint8_t>> TwoWallsFrame(DeferredFrameGL& f, DisplayBuffer* display,
                                                        DisplayBuffer* background,
                                                        kvVertexBuffer* still, float movingX,
                                                        bool whole,
                                                        const kvRenderContextTrace* trace) {
  Deferred_KeepNothingForTest = whole ? 1 : 0;
  const uint32_t partial = Deferred_PartialResolves;
  f.Phase(0);
  Deferred_Blit(display, nullptr, background, nullptr, 0, 0, nullptr, 0);
  Deferred_DrawSubmesh(f.context, nullptr, still, nullptr, 0.2f, 0.6f, 1.0f, 1.0f);
  Deferred_DrawSubmesh(f.context, nullptr, f.KeptWall(5.0f, movingX, movingX + 1.0f, -1.0f, 1.0f),
                       nullptr, 0.9f, 0.5f, 0.2f, 1.0f);
  kv_RenderContext_SetTraceForTest(trace);
  Deferred_FramePhase(2);
  kv_RenderContext_SetTraceForTest(nullptr);
  Deferred_KeepNothingForTest = 0;
  return std::make_pair(Deferred_PartialResolves - partial,
                        ReadAll(FinalTarget.target, f.width, f.height));
}

// A cutscene light shining from above, a little aslant.
DeferredCutsceneLight Sun() {
  DeferredCutsceneLight light{};
  light.type = 0;  // directional
  light.direction = Normalized({0.3f, 1.0f, 0.2f});
  light.colour = {0.8f, 0.7f, 0.5f};
  light.attenuation2 = 100.0f;
  return light;
}

// A set lit only by its cutscene lights keeps its picture as the others do:
// its background lies in the resolve target under the meshes, and a frame
// where an actor's shadow moves or a light changes redoes only what changed,
// each frame's picture that of a frame drawn whole.
TEST_F(DeferredFrameGL, CutsceneLitPictureIsKeptAndRedoneWhereSomethingChanged) {
  RedBackground background;
  scene.cutsceneLights.push_back(Sun());
  // The wall spans ndc -0.4..0.4 across, the shadow a fifth of it.
  kvVertexBuffer* wall = KeptWall(5.0f, -2, 2, -1.5f, 1.5f);

  float shadowX = -0.5f;
  const auto frame = [&](bool whole) {
    Deferred_KeepNothingForTest = whole ? 1 : 0;
    const uint32_t partial = Deferred_PartialResolves;
    Phase(0);
    background.Blit();
    Deferred_DrawSubmesh(context, nullptr, wall, nullptr, 0.2f, 0.6f, 1.0f, 1.0f);
    const qxVector3 points[4] = {{shadowX, 4.9f, -0.5f},
                                 {shadowX + 1.0f, 4.9f, -0.5f},
                                 {shadowX + 1.0f, 4.9f, 0.5f},
                                 {shadowX, 4.9f, 0.5f}};
    EXPECT_EQ(Deferred_DrawShadow(points, 4, 0x0841), 1);
    Phase(2);
    Deferred_KeepNothingForTest = 0;
    EXPECT_EQ(Deferred_PartialResolves - partial, whole ? 0u : 1u);
    return ReadAll(FinalTarget.target, width, height);
  };
  const auto sameAsWhole = [&](const char* step) {
    const std::vector<uint8_t> kept = frame(false);
    const std::vector<uint8_t> whole = frame(true);
    EXPECT_TRUE(kept == whole) << step;
    return kept;
  };
  const std::vector<uint8_t> first = frame(true);
  // The background shows beside the wall; the shadow darkens the wall.
  const auto at = [&](const std::vector<uint8_t>& picture, float x, float y) {
    const size_t pixel = static_cast<size_t>(PixelY(y)) * static_cast<size_t>(width) +
                         static_cast<size_t>(PixelX(x));
    const size_t i = pixel * 4;
    return picture[i] + picture[i + 1] + picture[i + 2];
  };
  EXPECT_GT(at(first, 0.8f, 0.0f), 200);  // red
  EXPECT_LT(at(first, 0.0f, 0.0f), at(first, 0.3f, 0.0f));
  EXPECT_TRUE(sameAsWhole("nothing changed") == first);
  shadowX = 0.5f;
  const std::vector<uint8_t> moved = sameAsWhole("the shadow moved");
  EXPECT_GT(at(moved, 0.0f, 0.0f), at(first, 0.0f, 0.0f));
  scene.cutsceneLights[0].colour = {0.3f, 0.3f, 0.9f};
  EXPECT_FALSE(sameAsWhole("the light changed") == moved);
}

// Going back to the view shown before the last change of camera (a return
// to a set left a moment ago) takes that view's picture back: the first
// frame there redoes only what changed, though the set's background came
// back as a new picture of the same pixels, and it shows what a frame drawn
// whole shows. A third view is drawn whole.
TEST_F(DeferredFrameGL, AReturnToTheViewLeftKeepsItsPicture) {
  Picture565 display(640, 480), red(640, 480), redAgain(640, 480), blue(640, 480);
  ASSERT_TRUE(display.buffer && red.buffer && redAgain.buffer && blue.buffer);
  ASSERT_TRUE(red.Paint(0xF800));
  ASSERT_TRUE(redAgain.Paint(0xF800));
  ASSERT_TRUE(blue.Paint(0x001F));
  DisplayBuffer* const oldDisplay = drevRender_pDisplayRaster;
  drevRender_pDisplayRaster = display.buffer;
  scene.cutsceneLights.push_back(Sun());
  kvVertexBuffer* wall = KeptWall(5.0f, -2, 2, -1.5f, 1.5f);

  DisplayBuffer* background = red.buffer;
  const auto frame = [&](bool whole) {
    Deferred_KeepNothingForTest = whole ? 1 : 0;
    const uint32_t partial = Deferred_PartialResolves;
    Phase(0);
    Deferred_Blit(display.buffer, nullptr, background, nullptr, 0, 0, nullptr, 0);
    Deferred_DrawSubmesh(context, nullptr, wall, nullptr, 0.2f, 0.6f, 1.0f, 1.0f);
    Phase(2);
    Deferred_KeepNothingForTest = 0;
    return std::make_pair(Deferred_PartialResolves - partial,
                          ReadAll(FinalTarget.target, width, height));
  };
  const auto view = [&](float x, DisplayBuffer* picture) {
    scene.camera.viewMatrix.t = {x, 0.0f, 0.0f};
    background = picture;
    Deferred_CameraChanged();
  };
  const std::vector<uint8_t> first = frame(true).second;
  EXPECT_EQ(frame(false).first, 1u);

  view(1.0f, blue.buffer);  // another set
  const auto other = frame(false);
  EXPECT_EQ(other.first, 0u);
  EXPECT_FALSE(other.second == first);
  EXPECT_EQ(frame(false).first, 1u);

  view(0.0f, redAgain.buffer);  // back
  const auto back = frame(false);
  EXPECT_EQ(back.first, 1u);
  EXPECT_TRUE(back.second == first);
  EXPECT_TRUE(frame(true).second == first);

  view(-1.0f, red.buffer);  // a third view: drawn whole
  EXPECT_EQ(frame(false).first, 0u);
  EXPECT_TRUE(frame(false).second == frame(true).second);

  drevRender_pDisplayRaster = oldDisplay;
}

// A return from a set shows the view its player left there, and the follow
// camera switches the next frame to the other view shown there before (the
// yard's wide view, its porch, the hall, then the wide view and the porch
// again): each of the two views takes its picture back, redoing only what
// changed, and shows what a frame drawn whole shows. A fourth view then
// takes the place of the one set aside longest ago.
TEST_F(DeferredFrameGL, AReturnThenASwitchToTheOtherViewLeftKeepBothPictures) {
  RedBackground background;
  scene.cutsceneLights.push_back(Sun());
  kvVertexBuffer* wall = KeptWall(5.0f, -2, 2, -1.5f, 1.5f);
  // A frame of the view at x with the wall moved by shift: whether it was
  // resolved in part, and its picture.
  const auto frame = [&](float x, float shift, bool whole) {
    if (scene.camera.viewMatrix.t.x != x) {
      scene.camera.viewMatrix.t = {x, 0.0f, 0.0f};
      Deferred_CameraChanged();
    }
    Deferred_KeepNothingForTest = whole ? 1 : 0;
    const uint32_t partial = Deferred_PartialResolves;
    Phase(0);
    background.Blit();
    const qxMatrix34 placement = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {shift, 0, 0}};
    Deferred_DrawSubmesh(context, &placement, wall, nullptr, 0.2f, 0.6f, 1.0f, 1.0f);
    Phase(2);
    Deferred_KeepNothingForTest = 0;
    return std::make_pair(Deferred_PartialResolves - partial,
                          ReadAll(FinalTarget.target, width, height));
  };
  struct Shown {
    float x, shift;
    uint32_t partial;
    std::vector<uint8_t> picture;
    const char* what;
  };
  std::vector<Shown> shown;
  float shift = 0.0f;  // the wall moves a little in every frame
  // Each view for two frames: the first after the change, then a kept one.
  const auto show = [&](float x, const char* what) {
    for (int i = 0; i < 2; ++i) {
      shift += 0.05f;
      auto [partial, picture] = frame(x, shift, false);
      shown.push_back({x, shift, partial, std::move(picture), what});
    }
  };
  frame(0.0f, shift, true);
  show(0.0f, "the wide view");
  show(1.0f, "the porch");
  show(2.0f, "the hall");
  show(0.0f, "back in the wide view");
  show(1.0f, "back on the porch");
  show(3.0f, "a fourth view");
  show(2.0f, "the hall, set aside longest ago");
  show(1.0f, "the porch, set aside since");
  // The first frame in each view is drawn whole only where the view was
  // not set aside; every frame shows what a frame drawn whole shows.
  const uint32_t firstPartial[] = {1, 0, 0, 1, 1, 0, 0, 1};
  ASSERT_EQ(shown.size(), 16u);
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].partial, i % 2 ? 1u : firstPartial[i / 2]) << shown[i].what << ", " << i % 2;
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_TRUE(frame(shown[i].x, shown[i].shift, true).second == shown[i].picture)
        << shown[i].what << ", " << i % 2;
  }
}

// In a set lit by its cutscene lights, the meshes' pixels a kept frame
// redoes are the pieces of the meshes' rectangles within what changed. Six
// walls across six shadows that change every frame make 36 pieces, more
// than a list holds: back in a view just left, where the G-buffer still
// holds the other view's meshes, that frame must show what a frame drawn
// whole shows, not resolve the walls outside what it redoes from G-buffer
// pixels it did not draw, nor the shadows over the background between them.
TEST_F(DeferredFrameGL, AReturnWhoseChangesCrossMoreMeshPiecesThanAListHoldsShowsAWholeFrame) {
  RedBackground background;
  scene.cutsceneLights.push_back(Sun());
  std::vector<kvVertexBuffer*> walls;
  for (int k = 0; k < 6; ++k) {
    const float x = -3.0f + 1.1f * static_cast<float>(k);
    walls.push_back(KeptWall(5.0f, x, x + 0.5f, -3.0f, 3.0f));
  }
  kvVertexBuffer* other = KeptWall(5.0f, -6.0f, 6.0f, -6.0f, 6.0f);  // the other view's

  int colour = 0;  // the shadows' colour changes every frame
  const auto frame = [&](bool whole, bool otherView) {
    Deferred_KeepNothingForTest = whole ? 1 : 0;
    Phase(0);
    background.Blit();
    if (otherView) {
      Deferred_DrawSubmesh(context, nullptr, other, nullptr, 1.0f, 0.5f, 0.0f, 1.0f);
    } else {
      for (kvVertexBuffer* wall : walls) {
        Deferred_DrawSubmesh(context, nullptr, wall, nullptr, 0.2f, 0.6f, 1.0f, 1.0f);
      }
      for (int k = 0; k < 6; ++k) {
        const float z = -2.5f + static_cast<float>(k);
        const qxVector3 points[4] = {
            {-3.2f, 4.9f, z}, {3.2f, 4.9f, z}, {3.2f, 4.9f, z + 0.3f}, {-3.2f, 4.9f, z + 0.3f}};
        EXPECT_EQ(Deferred_DrawShadow(points, 4, colour % 2 ? 0x0841 : 0x2104), 1);
      }
    }
    Phase(2);
    Deferred_KeepNothingForTest = 0;
    return ReadAll(FinalTarget.target, width, height);
  };
  const auto view = [&](float x) {
    scene.camera.viewMatrix.t = {x, 0.0f, 0.0f};
    Deferred_CameraChanged();
  };
  frame(true, false);
  for (int i = 0; i < 2; ++i) {
    frame(false, false);
    ++colour;
  }
  view(1.0f);
  for (int i = 0; i < 2; ++i) frame(false, true);
  view(0.0f);
  const std::vector<uint8_t> back = frame(false, false);
  EXPECT_TRUE(back == frame(true, false)) << "the first frame back";
  ++colour;
  EXPECT_TRUE(frame(false, false) == frame(true, false)) << "the next frame";
}

// A view set aside holds four targets of the deferred size. When the
// driver has no room for them at a new size, or none for the deferred
// targets themselves, the views' targets are freed (their textures gone at
// the next frame begin), not kept nor lost.
TEST_F(DeferredFrameGL, TheViewSetAsideIsFreedWhenTheDriverIsOutOfRoom) {
  DeferredSizeRestore restore;
  kvWindowState* window = restore.window;
  RedBackground background;
  scene.cutsceneLights.push_back(Sun());
  kvVertexBuffer* wall = KeptWall(5.0f, -2, 2, -1.5f, 1.5f);

  const auto frameAt = [&](float x) {
    scene.camera.viewMatrix.t = {x, 0.0f, 0.0f};
    Deferred_CameraChanged();
    Phase(0);
    background.Blit();
    Deferred_DrawSubmesh(context, nullptr, wall, nullptr, 0.2f, 0.6f, 1.0f, 1.0f);
    Phase(2);
  };
  // The textures of the views set aside.
  const auto asideTextures = [] {
    std::vector<GLuint> names;
    for (int view = 0; view < Deferred_AsideViews; ++view) {
      const DeferredTarget* targets = Deferred_AsideViewTargetsForTest(view);
      for (int i = 0; i < 4; ++i) {
        if (targets[i].surface) names.push_back(targets[i].surface->texture);
      }
    }
    return names;
  };
  // Whether any of the textures is still there once a frame has begun.
  const auto anyLeft = [](const std::vector<GLuint>& names) {
    kv_Platform_EndFrame();
    EXPECT_EQ(kv_Platform_BeginFrame(), 1);
    return std::any_of(names.begin(), names.end(), [](GLuint n) { return glIsTexture(n); });
  };
  const auto resize = [&](int w, int h) {
    window->drawableWidth = w;
    window->drawableHeight = h;
    Deferred_DisplayChanged();
  };

  frameAt(0.0f);
  frameAt(1.0f);
  ASSERT_EQ(asideTextures().size(), 4u * Deferred_AsideViews);
  // Another display size: the views set aside are made again at that size
  // by the next frame, and the driver has no room for them.
  int before = 0, after = 0;
  kv_RenderTarget_GetInfo(FinalTarget.target, &before, nullptr, nullptr);
  resize(before == 960 ? 1280 : 960, before == 960 ? 960 : 720);
  kv_RenderTarget_GetInfo(FinalTarget.target, &after, nullptr, nullptr);
  ASSERT_NE(after, before);
  std::vector<GLuint> old = asideTextures();
  ASSERT_EQ(old.size(), 4u * Deferred_AsideViews);
  kv_RenderTarget_SetLargestSideForTest(after - 1);
  frameAt(0.0f);
  EXPECT_TRUE(asideTextures().empty());
  EXPECT_FALSE(anyLeft(old)) << "the views set aside were lost, not freed";

  // The view left at the next change made at that size, then a display
  // change for which the driver has no room at all (not even for the
  // shadow maps).
  kv_RenderTarget_SetLargestSideForTest(0);
  frameAt(1.0f);
  old = asideTextures();
  ASSERT_EQ(old.size(), 4u);
  kv_RenderTarget_SetLargestSideForTest(Deferred_ShadowMapSize / 2);
  resize(1024, 768);  // neither size before
  ASSERT_EQ(Deferred_IsReady(), 0);
  EXPECT_TRUE(asideTextures().empty());
  EXPECT_FALSE(anyLeft(old)) << "the view set aside was kept";
}

// The views set aside are made at the targets' size by the first frame
// drawn after the targets are made (at start-up, at a new display size),
// which draws the picture whole anyway: a change of camera, a set change
// among them, then finds them made.
TEST_F(DeferredFrameGL, TheViewsSetAsideAreMadeByTheFrameAfterTheTargets) {
  DeferredSizeRestore restore;
  RedBackground background;
  scene.cutsceneLights.push_back(Sun());
  const auto frame = [&] {
    Phase(0);
    background.Blit();
    Phase(2);
  };
  frame();
  int before = 0, after = 0;
  kv_RenderTarget_GetInfo(FinalTarget.target, &before, nullptr, nullptr);
  restore.window->drawableWidth = before == 960 ? 1280 : 960;
  restore.window->drawableHeight = before == 960 ? 960 : 720;
  Deferred_DisplayChanged();
  kv_RenderTarget_GetInfo(FinalTarget.target, &after, nullptr, nullptr);
  ASSERT_NE(after, before);
  frame();  // the same camera
  for (int view = 0; view < Deferred_AsideViews; ++view) {
    const DeferredTarget* targets = Deferred_AsideViewTargetsForTest(view);
    for (int i = 0; i < 4; ++i) {
      int width = 0;
      ASSERT_NE(targets[i].target, nullptr) << view << ", " << i;
      kv_RenderTarget_GetInfo(targets[i].target, &width, nullptr, nullptr);
      EXPECT_EQ(width, after) << view << ", " << i;
    }
  }
}

// A kept frame draws the smooth lighting only where it redoes the picture:
// the smoothed normals are resolved within the moving wall's pixels, not
// over a wall that stands still, and the picture is a whole frame's.
TEST_F(DeferredFrameGL, SmoothLightingOfAKeptFrameKeepsToWhatItRedoes) {
  scene.invSet = 0;
  scene.lights.push_back(FacingLight(1, {0.0f, 5.0f, 0.0f}, 6.0f));
  RedBackground background;
  kvVertexBuffer* still = KeptWall(5.0f, -2.0f, -0.5f, -1.0f, 1.0f);

  // The clip of every draw of the smooth lighting's resolve.
  struct Clip {
    bool enabled;
    int x;
  };
  static std::vector<Clip> clips;
  static bool inResolve = false;
  static const kvRenderContextTrace trace = {
      [](const char* text) { inResolve = std::strcmp(text, "Smooth lighting resolve") == 0; },
      nullptr, nullptr, nullptr,
      [](const kvShader*) {
        const kvRenderContext* c = kv_RenderContext_Get();
        if (inResolve) clips.push_back({c->clipEnabled != 0, c->clipRect[0]});
      }};
  float movingX = 0.5f;
  const auto frame = [&](bool whole) {
    clips.clear();
    inResolve = false;
    return TwoWallsFrame(*this, background.display.buffer, background.red.buffer, still, movingX,
                         whole, &trace);
  };
  // The shadow maps are drawn for the first two frames after the camera
  // change: those frames are whole.
  for (int i = 0; i < 3; ++i) frame(true);
  EXPECT_FALSE(clips.empty());  // whole: over both walls
  EXPECT_EQ(frame(false).first, 1u);
  EXPECT_TRUE(clips.empty()) << "nothing changed, yet smooth lighting was drawn";
  movingX = 0.8f;
  const auto kept = frame(false);
  EXPECT_EQ(kept.first, 1u);
  ASSERT_FALSE(clips.empty());
  for (const Clip& c : clips) {
    EXPECT_TRUE(c.enabled);
    EXPECT_GE(c.x, PixelX(0.0f)) << "the wall that stands still is smoothed again";
  }
  EXPECT_TRUE(frame(true).second == kept.second);
}

// Smooth lighting's data is drawn on the mesh pixels alone, and its resolve
// reads it there and at their four neighbours: the data's clear keeps to
// the meshes' rectangles grown by that reach (between two walls the light
// target keeps what it held), and the smoothed normals are those that a
// clear of the whole target gives, whatever the light target held before.
TEST_F(DeferredFrameGL, SmoothLightingClearsItsDataOnlyAroundTheMeshes) {
  scene.invSet = 0;
  kvSurface* texture = kv_Surface_Allocate(2, 2, kvFormat_8x4, 0);
  ASSERT_NE(texture, nullptr);
  const std::vector<uint8_t> white(16, 255);
  ASSERT_EQ(kv_Surface_UploadRows(texture, white.data(), white.size(), 2, 2, 2), 1);
  // The walls span ndc x -0.4..-0.1 and 0.1..0.3, y -0.27..0.27.
  kvVertexBuffer* left = KeptWall(5.0f, -2.0f, -0.5f, -1.0f, 1.0f);
  kvVertexBuffer* right = KeptWall(5.0f, 0.5f, 1.5f, -1.0f, 1.0f);
  std::vector<std::vector<uint8_t>> normals;
  for (const float held : {0.0f, 0.5f}) {
    Phase(0);
    ASSERT_EQ(Deferred_SmoothLightingOn, 1);
    Deferred_DrawSubmesh(context, nullptr, left, texture, 1, 1, 1, 1);
    Deferred_DrawSubmesh(context, nullptr, right, texture, 1, 1, 1, 1);
    ASSERT_EQ(Deferred_Flush(), 1);
    Fill(LightTarget.target, held, held, held, held);
    Deferred_SmoothLighting(nullptr);
    EXPECT_EQ(ReadPixel(LightTarget.target, PixelX(0.0f), PixelY(0.0f))[3], held);
    normals.push_back(ReadAll(NormalTarget.target, width, height));
  }
  EXPECT_TRUE(normals[0] == normals[1]);
  kv_Surface_Release(texture);
}

// A sun throws a card's shadow onto the ground of the background's depth
// image, far from the end of its box (which lies well below the ground and
// nearer the camera): a kept frame redoes the card's receivers only where
// the ground and the card can take its shadow, not down the whole light's
// path to the box's end, and shows what a frame drawn whole shows.
// A red picture over the ground at z = -1 (a point at ndc y < 0 lies at
// depth -1 / (0.75 y)) up to a far wall at depth 20, as the set's display
// and depth images, and a sun that shines from above and behind at 45
// degrees, its box 8 units deep around (0, 5, -1), casting shadows on the
// meshes and the background.
struct SunOverGround {
  Picture565 display{640, 480}, zRaster{640, 480}, red{640, 480}, ground{640, 480};
  DisplayBuffer* const oldDisplay = drevRender_pDisplayRaster;
  DisplayBuffer* const oldZ = drevRender_pZRaster;
  bool ready = false;

  explicit SunOverGround(FakeDeferredScene* scene) {
    if (!display.buffer || !zRaster.buffer || !red.buffer || !ground.buffer) return;
    // Raw depth 65535 / (depth + 1).
    std::vector<uint16_t> rows(480);
    for (int r = 0; r < 480; ++r) {
      const float ndcY = 1.0f - (static_cast<float>(r) + 0.5f) / 240.0f;
      const float depth = ndcY < 0.0f ? std::min(-1.0f / (0.75f * ndcY), 20.0f) : 20.0f;
      rows[static_cast<size_t>(r)] = static_cast<uint16_t>(std::lround(65535.0f / (depth + 1.0f)));
    }
    if (!red.Paint(0xF800) || !ground.PaintRows(rows)) return;
    drevRender_pDisplayRaster = display.buffer;
    drevRender_pZRaster = zRaster.buffer;
    FakeDeferredScene::Light sun = FakeDeferredScene::MakeLight(3, {0.0f, 5.0f, -1.0f}, 4, 4, 4);
    const float c = std::sqrt(0.5f) * 4.0f;
    sun.info.transform[1] = {0.0f, c, -c, 0.0f};
    sun.info.transform[2] = {0.0f, c, c, 0.0f};
    sun.info.innerRadius = 1.0f;
    sun.info.castsShadow = 2;
    sun.info.shadowBias = 0.2f;
    scene->lights.push_back(sun);
    scene->flaggedDeferredLights = 1;
    ModelDetailFlag = 1;
    ready = true;
  }
  ~SunOverGround() {
    drevRender_pDisplayRaster = oldDisplay;
    drevRender_pZRaster = oldZ;
  }
  // The set's images, drawn at a frame's start.
  void Blit() const {
    Deferred_Blit(zRaster.buffer, nullptr, ground.buffer, nullptr, 0, 0, nullptr, 0);
    Deferred_Blit(display.buffer, nullptr, red.buffer, nullptr, 0, 0, nullptr, 0);
  }
};

TEST_F(DeferredFrameGL, ASunsCasterRedoesOnlyTheReceiversThePictureHolds) {
  SunOverGround set(&scene);
  ASSERT_TRUE(set.ready);
  // A card standing on the ground at depth 5, one unit high (ndc y
  // -0.27..0): its shadow lies on the ground from depth 5 to 4 (ndc y
  // -0.33..-0.27).
  kvVertexBuffer* card = KeptWall(5.0f, 0.0f, 1.0f, -1.0f, 0.0f, true);
  qxMatrix34 placement = FakeDeferredScene::Identity();

  const auto frame = [&](bool whole) {
    ModelDetailFlag = 1;
    Deferred_KeepNothingForTest = whole ? 1 : 0;
    const uint32_t partial = Deferred_PartialResolves;
    Phase(0);
    set.Blit();
    Deferred_DrawSubmesh(context, &placement, card, nullptr, 1, 1, 1, 1);
    Phase(2);
    Deferred_KeepNothingForTest = 0;
    return std::make_pair(Deferred_PartialResolves - partial,
                          ReadAll(FinalTarget.target, width, height));
  };
  // The rectangle of the card's receivers, as the kept frame noted it.
  const auto receivers = [] {
    int count = 0;
    const DeferredKeptItem* items = Deferred_LastItems(&count);
    DeferredRect rect = {0, 0, 0, 0};
    for (int i = 0; i < count; ++i) {
      if ((items[i].id >> 56) == (DeferredItem_Caster >> 56)) {
        rect = DeferredRect_Union(rect, items[i].rect);
      }
    }
    return rect;
  };
  const auto at = [&](const std::vector<uint8_t>& picture, float x, float y) {
    const size_t i = (static_cast<size_t>(PixelY(y)) * static_cast<size_t>(width) + PixelX(x)) * 4;
    return picture[i] + picture[i + 1] + picture[i + 2];
  };

  for (int i = 0; i < 2; ++i) frame(true);
  const auto first = frame(false);
  EXPECT_EQ(first.first, 1u);
  // The shadow darkens the ground before the card.
  EXPECT_LT(at(first.second, 0.1f, -0.3f), at(first.second, -0.3f, -0.3f));

  for (const float x : {0.4f, -0.6f}) {
    placement.t.x = x;
    const auto kept = frame(false);
    EXPECT_EQ(kept.first, 1u) << x;
    const DeferredRect rect = receivers();
    // The shadow and the card, with a tile's room: the path down to the
    // box's end would reach the picture's bottom.
    EXPECT_GT(rect.y0, PixelY(-0.45f)) << x;
    EXPECT_LT(rect.y1, PixelY(0.2f)) << x;
    EXPECT_TRUE(frame(true).second == kept.second) << x;
  }
}

// The shadowed lights' programs take their one or nine shadow-map samples
// in one loop that tests its count after each sample. Their light target is
// byte for byte what the same programs with the loops that test first (one
// for each row and column of samples, each running once more for no pixel)
// draw: for the sun and a spot over the ground, each shadowing the meshes
// alone or the background too, with one sample and with nine.
TEST_F(DeferredFrameGL, ShadowSamplesInOneLoopGiveWhatTheRowAndColumnLoopsGave) {
  static constexpr char kRowsAndColumns[] =
      "  int r = settings.z <= 0.5 ? 0 : 1;\n"
      "  float lit = 0.0;\n"
      "  for (int y = -r; y <= r; ++y) {\n"
      "    for (int x = -r; x <= r; ++x) {\n"
      "      float stored = texture(ps_Texture5, s.xy + vec2(x, y) * settings.y).r;\n"
      "      lit += s.z - settings.x <= stored ? 1.0 : 0.0;\n"
      "    }\n"
      "  }\n";
  // Each shadowed program again, its sampling loops the rows and columns'.
  const int ids[] = {DeferredProgram_CharLightSpotShadow, DeferredProgram_CharLightSpotShadowEnv,
                     DeferredProgram_CharLightDirectionalShadow,
                     DeferredProgram_CharLightDirectionalShadowEnv,
                     DeferredProgram_CharLightDirectionalShadowEnvBackground};
  std::vector<std::pair<int, kvShader*>> rowsAndColumns;
  for (const int id : ids) {
    const DeferredProgramSource& source = Deferred_ProgramSources[id];
    const std::string pixel = source.pixel ? source.pixel : source.vertex;
    std::ifstream in("x86/shaders/compiled/" + pixel + "_p.glsl");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t from = text.find("  int r = settings.z");
    const size_t to = text.find("  return r == 0 ? lit : lit / 9.0;");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << pixel;
    text.replace(from, to - from, kRowsAndColumns);
    const std::string name = pixel + "_rows_and_columns";
    std::ofstream("x86/shaders/compiled/" + name + "_p.glsl") << text;
    kvShader* program = kv_Shader_Load_Separate(source.vertex, name.c_str());
    ASSERT_NE(program, nullptr) << name;
    rowsAndColumns.emplace_back(id, program);
  }
  const auto swap = [&] {
    for (auto& [id, program] : rowsAndColumns) program = Deferred_SetProgramForTest(id, program);
  };

  // The sun over the ground, a card standing on it (whose shadow the sun
  // throws onto the ground), and the casting spot facing the camera, a
  // small card before it throwing its shadow onto a wall.
  SunOverGround set(&scene);
  ASSERT_TRUE(set.ready);
  AddCastingSpot();
  kvVertexBuffer* standing = KeptWall(4.0f, -1.0f, 0.0f, -1.0f, 0.0f, true);
  kvVertexBuffer* card = KeptWall(3.5f, 0.3f, 0.6f, -0.15f, 0.15f, true);
  kvVertexBuffer* wall = KeptWall(5.0f, -6.0f, 6.0f, -1.0f, 6.0f);
  // A low wall before the standing card, facing the sun: the card's shadow
  // falls on its lower half.
  kvVertexBuffer* sunny = KeptWall(3.5f, -1.5f, 0.2f, -1.0f, 0.0f);
  auto* vertices = static_cast<TexturedVertex*>(kv_Buffer_Lock(sunny));
  for (int i = 0; i < 6; ++i) vertices[i].Normal = {0.0f, std::sqrt(0.5f), std::sqrt(0.5f)};
  kv_Buffer_Unlock(sunny);
  const qxMatrix34 placement = FakeDeferredScene::Identity();
  const auto frame = [&] {
    ModelDetailFlag = 1;
    Deferred_KeepNothingForTest = 1;
    Phase(0);
    set.Blit();
    for (kvVertexBuffer* mesh : {standing, card, wall, sunny}) {
      Deferred_DrawSubmesh(context, &placement, mesh, nullptr, 1, 1, 1, 1);
    }
    Phase(2);
    Deferred_KeepNothingForTest = 0;
    return ReadAllFloats(LightTarget.target, width, height);
  };
  for (const int mode : {2, 1}) {
    for (const int quality : {0, 1}) {
      for (FakeDeferredScene::Light& light : scene.lights) {
        light.info.castsShadow = mode;
        light.info.shadowQuality = quality;
        light.info.shadowSoftness = 3.0f;
      }
      const std::vector<float> picture = frame();
      swap();
      const std::vector<float> before = frame();
      swap();
      float light = 0.0f, occlusion = 0.0f;
      for (size_t i = 0; i < picture.size(); i += 4) {
        light = std::max(light, picture[i]);
        occlusion = std::max(occlusion, picture[i + 3]);
      }
      EXPECT_GT(light, 0.1f) << mode << " " << quality;
      EXPECT_GT(occlusion, mode == 2 ? 0.1f : -1.0f) << mode << " " << quality;
      EXPECT_TRUE(std::memcmp(picture.data(), before.data(), picture.size() * sizeof(float)) == 0)
          << "mode " << mode << ", quality " << quality;
    }
  }
}

// An actor's ambient-occlusion volume (a box around a card standing on
// the ground, a second card behind the box) is drawn under the scene
// depth's "greater" test: the card's pixels within the box fail it, so a
// software GL skips the volume's program on their blocks. The light target
// is byte for byte what the volume drawn without a depth test gives, the
// ground's occlusion around the card as it was.
TEST_F(DeferredFrameGL, AnOcclusionVolumeSkipsTheMeshPixelsBeforeItsFarFaces) {
  SunOverGround set(&scene);
  ASSERT_TRUE(set.ready);
  qxMatrix34 box = FakeDeferredScene::Identity();
  box.t = {-0.5f, 4.0f, -1.0f};
  box.x = {1.5f, 0.0f, 0.0f};
  box.y = {0.0f, 1.5f, 0.0f};
  box.z = {0.0f, 0.0f, 1.5f};
  scene.flaggedActors.push_back(box);
  kvVertexBuffer* card = KeptWall(4.0f, -1.0f, 0.0f, -1.0f, 0.0f, true);
  kvVertexBuffer* behind = KeptWall(7.0f, -2.0f, 1.0f, -1.0f, 1.0f);
  const qxMatrix34 placement = FakeDeferredScene::Identity();
  // The depth test of each draw of the volume.
  static std::vector<uint32_t> tests;
  static bool inOcclusion = false;
  static const kvRenderContextTrace trace = {
      [](const char* text) { inOcclusion = std::strcmp(text, "Ambient Occlusion") == 0; }, nullptr,
      nullptr, nullptr,
      [](const kvShader*) {
        if (inOcclusion) tests.push_back(kv_RenderContext_Get()->depthCompare);
      }};
  const auto frame = [&](int byDepth) {
    Deferred_OcclusionByDepthForTest = byDepth;
    tests.clear();
    inOcclusion = false;
    Deferred_KeepNothingForTest = 1;
    Phase(0);
    set.Blit();
    Deferred_DrawSubmesh(context, &placement, card, nullptr, 1, 1, 1, 1);
    Deferred_DrawSubmesh(context, &placement, behind, nullptr, 1, 1, 1, 1);
    kv_RenderContext_SetTraceForTest(&trace);
    Deferred_FramePhase(2);
    kv_RenderContext_SetTraceForTest(nullptr);
    Deferred_KeepNothingForTest = 0;
    Deferred_OcclusionByDepthForTest = 1;
    return ReadAllFloats(LightTarget.target, width, height);
  };
  const std::vector<float> plain = frame(0);
  const std::vector<float> picture = frame(1);
  ASSERT_EQ(tests.size(), 1u);
  EXPECT_EQ(tests[0], static_cast<uint32_t>(GL_GREATER));
  // The ground beside the card, within the box, is occluded.
  EXPECT_GT(picture[(static_cast<size_t>(PixelY(-0.3f)) * width + PixelX(-0.3f)) * 4 + 3], 0.1f);
  EXPECT_TRUE(std::memcmp(picture.data(), plain.data(), picture.size() * sizeof(float)) == 0);
}

// Two cards whose shadows' rectangles overlap in part: the sun is drawn
// only where one of them or a mesh can change a pixel, not over the corner
// of the rectangle around both that neither reaches; the picture is the
// same.
TEST_F(DeferredFrameGL, ASunIsDrawnOnlyWithinItsCastersReceiversAndTheMeshes) {
  SunOverGround set(&scene);
  ASSERT_TRUE(set.ready);
  kvVertexBuffer* nearCard = KeptWall(5.0f, 0.0f, 1.0f, -1.0f, 0.0f, true);
  kvVertexBuffer* farCard = KeptWall(8.0f, 0.5f, 2.5f, -1.0f, 0.0f, true);
  qxMatrix34 placement = FakeDeferredScene::Identity();
  const auto frame = [&](bool whole) {
    ModelDetailFlag = 1;
    Deferred_KeepNothingForTest = whole ? 1 : 0;
    Phase(0);
    set.Blit();
    Deferred_DrawSubmesh(context, &placement, nearCard, nullptr, 1, 1, 1, 1);
    Deferred_DrawSubmesh(context, &placement, farCard, nullptr, 1, 1, 1, 1);
    Phase(2);
    Deferred_KeepNothingForTest = 0;
    return ReadAll(FinalTarget.target, width, height);
  };
  const auto picture = frame(true);
  // The pixels of each kind of item the frame noted.
  int count = 0;
  const DeferredKeptItem* items = Deferred_LastItems(&count);
  std::vector<uint8_t> lit(static_cast<size_t>(width * height)),
      reached(static_cast<size_t>(width * height));
  int casters = 0;
  for (int i = 0; i < count; ++i) {
    const uint64_t kind = items[i].id >> 56;
    const bool light = kind == DeferredItem_Light >> 56;
    const bool receivers = kind == DeferredItem_Caster >> 56 || kind == DeferredItem_Mesh >> 56;
    casters += kind == DeferredItem_Caster >> 56 && !DeferredRect_IsEmpty(items[i].rect) ? 1 : 0;
    const DeferredRect& r = items[i].rect;
    for (int y = std::max(r.y0, 0); y < std::min(r.y1, height); ++y) {
      for (int x = std::max(r.x0, 0); x < std::min(r.x1, width); ++x) {
        const size_t p = static_cast<size_t>(y * width + x);
        if (light) lit[p] = 1;
        if (receivers) reached[p] = 1;
      }
    }
  }
  EXPECT_EQ(casters, 2);
  size_t outside = 0, drawn = 0;
  for (size_t p = 0; p < lit.size(); ++p) {
    drawn += lit[p];
    outside += lit[p] && !reached[p] ? 1 : 0;
  }
  EXPECT_GT(drawn, 0u);
  EXPECT_EQ(outside, 0u) << "of " << drawn << " pixels the sun is drawn in";
  EXPECT_TRUE(frame(false) == picture);
}

// Cards standing apart, their shadows across the ground, one turned aside
// (its rectangle holds ground beside it): outside the meshes the sun is
// drawn only on the pieces of the background's tiles its casters' shadows
// can reach, fewer pixels than its rectangles (its items) hold, and within
// the meshes' rectangles split by the scene depth; the light target is bit
// for bit the one of the sun's whole program drawn over the meshes'
// rectangles and its background's over the rest of its volume. The same
// with a shadow mode whose program is drawn "less or equal" (on the meshes'
// pixels alone: the background takes no shadow, split or not).
TEST_F(DeferredFrameGL, ASunIsDrawnOnlyOnTheTilesItsShadowsReach) {
  SunOverGround set(&scene);
  ASSERT_TRUE(set.ready);
  kvVertexBuffer* const cards[] = {KeptWall(5.0f, 0.0f, 1.0f, -1.0f, 0.0f, true),
                                   KeptWall(8.0f, 0.5f, 2.5f, -1.0f, 0.0f, true),
                                   KeptWall(6.0f, -2.5f, -1.5f, -1.0f, -0.2f, true),
                                   KeptWall(10.0f, -1.0f, 0.0f, -1.0f, 0.5f, true)};
  kvVertexBuffer* const turned = KeptWall(0.0f, -0.8f, 0.8f, -1.0f, 0.3f, true);
  qxMatrix34 placement = FakeDeferredScene::Identity();
  qxMatrix34 aside = placement;
  const float c = std::cos(0.9f), s = std::sin(0.9f);
  aside.x = {c, s, 0.0f};
  aside.y = {-s, c, 0.0f};
  aside.t = {-0.5f, 7.0f, 0.0f};
  // The pixels of the sun's draws (each within its clip).
  static bool inSun = false;
  static size_t sunPixels = 0;
  static const kvRenderContextTrace trace = {
      [](const char* text) { inSun = std::strcmp(text, "Directional light") == 0; }, nullptr,
      nullptr, nullptr,
      [](const kvShader*) {
        const kvRenderContext* c = kv_RenderContext_Get();
        if (inSun) sunPixels += static_cast<size_t>(c->clipRect[2]) * c->clipRect[3];
      }};
  const auto frame = [&](int everywhere) {
    Deferred_LightsWholeForTest = everywhere;
    Deferred_SunSplitByDepthForTest = everywhere ? 0 : 1;
    Deferred_KeepNothingForTest = 1;
    ModelDetailFlag = 1;
    inSun = false;
    sunPixels = 0;
    Phase(0);
    set.Blit();
    for (kvVertexBuffer* card : cards) {
      Deferred_DrawSubmesh(context, &placement, card, nullptr, 1, 1, 1, 1);
    }
    Deferred_DrawSubmesh(context, &aside, turned, nullptr, 1, 1, 1, 1);
    kv_RenderContext_SetTraceForTest(&trace);
    Deferred_FramePhase(2);
    kv_RenderContext_SetTraceForTest(nullptr);
    Deferred_KeepNothingForTest = 0;
    Deferred_LightsWholeForTest = 0;
    Deferred_SunSplitByDepthForTest = 1;
    return std::make_pair(sunPixels, ReadAllFloats(LightTarget.target, width, height));
  };
  for (const int mode : {2, 3}) {
    scene.lights.back().info.castsShadow = mode;
    const auto whole = frame(1);
    const auto reached = frame(0);
    size_t rectangles = 0;
    int count = 0;
    const DeferredKeptItem* items = Deferred_LastItems(&count);
    for (int i = 0; i < count; ++i) {
      const DeferredRect& r = items[i].rect;
      if ((items[i].id >> 56) != (DeferredItem_Light >> 56) || DeferredRect_IsEmpty(r)) continue;
      rectangles += static_cast<size_t>(r.x1 - r.x0) * static_cast<size_t>(r.y1 - r.y0);
    }
    size_t shadowed = 0;
    for (size_t p = 3; p < whole.second.size(); p += 4) shadowed += whole.second[p] > 0.0f ? 1 : 0;
    if (mode == 2) {
      EXPECT_GT(shadowed, 100u) << "no shadow fell on the ground";
    }
    EXPECT_GT(reached.first, 0u) << "mode " << mode;
    EXPECT_LT(reached.first, rectangles) << "mode " << mode;
    ASSERT_EQ(reached.second.size(), whole.second.size());
    EXPECT_TRUE(std::memcmp(reached.second.data(), whole.second.data(),
                            whole.second.size() * sizeof(float)) == 0)
        << "mode " << mode;
  }
}

// A kept frame draws the G-buffer (its clear and its meshes) only where the
// frame reads it: within the moving wall's side, nowhere when nothing
// changed, and the picture is a whole frame's. The same in a set lit by its
// deferred lights (with smooth lighting, the widest reader) and in one lit
// only by its cutscene lights.
TEST_F(DeferredFrameGL, AKeptFrameDrawsTheGBufferOnlyWhereItIsRead) {
  RedBackground background;
  kvVertexBuffer* still = KeptWall(5.0f, -2.0f, -0.5f, -1.0f, 1.0f);

  // The clip of every clear and draw of the G-buffer pass.
  struct Clip {
    bool enabled;
    int x;
  };
  static std::vector<Clip> clips;
  static bool inAlbedo = false;
  static void (*const noteClip)(void) = [] {
    const kvRenderContext* c = kv_RenderContext_Get();
    if (inAlbedo) clips.push_back({c->clipEnabled != 0, c->clipRect[0]});
  };
  static const kvRenderContextTrace trace = {
      [](const char* text) { inAlbedo = std::strcmp(text, "Mesh albedo") == 0; }, nullptr,
      nullptr, [](const float*, float) { noteClip(); }, [](const kvShader*) { noteClip(); }};

  const struct {
    const char* what;
    bool deferredLight;
  } cases[] = {{"deferred light, smooth lighting", true}, {"cutscene lights", false}};
  for (const auto& c : cases) {
    scene.lights.clear();
    scene.cutsceneLights.clear();
    scene.invSet = c.deferredLight ? 0 : 1;
    if (c.deferredLight) {
      scene.lights.push_back(FacingLight(1, {0.0f, 5.0f, 0.0f}, 6.0f));
    } else {
      scene.cutsceneLights.push_back(Sun());
    }
    Deferred_ForgetAllViews();  // each case a set of its own
    float movingX = 0.5f;
    const auto frame = [&](bool whole) {
      clips.clear();
      inAlbedo = false;
      return TwoWallsFrame(*this, background.display.buffer, background.red.buffer, still, movingX,
                           whole, &trace);
    };
    // The shadow maps are drawn for the first two frames after the camera
    // change: those frames are whole.
    for (int i = 0; i < 3; ++i) frame(true);
    ASSERT_FALSE(clips.empty()) << c.what;
    EXPECT_FALSE(clips[0].enabled) << c.what << ": a whole frame clears the whole G-buffer";
    EXPECT_EQ(frame(false).first, 1u) << c.what;
    EXPECT_TRUE(clips.empty()) << c.what << ": nothing changed, yet the G-buffer was drawn";
    movingX = 0.8f;
    const auto kept = frame(false);
    EXPECT_EQ(kept.first, 1u) << c.what;
    ASSERT_GE(clips.size(), 2u) << c.what << ": a clear and the moving wall";
    for (const Clip& clip : clips) {
      EXPECT_TRUE(clip.enabled) << c.what;
      EXPECT_GE(clip.x, PixelX(0.0f)) << c.what << ": drawn over the wall that stands still";
    }
    EXPECT_TRUE(frame(true).second == kept.second) << c.what;
  }
}

// Each casting light keeps its own map when a kept frame draws only some of
// the lights: a frame that redoes only the right spot's pixels (its colour
// changed) finds its map as it was, and so does the next, which redoes only
// the left spot's; the picture is a whole frame's.
TEST_F(DeferredFrameGL, ACastingLightSkippedByAKeptFrameLeavesTheOthersTheirMaps) {
  RedBackground background;
  for (const float x : {-1.5f, 1.5f}) {
    FakeDeferredScene::Light spot = FacingLight(2, {x, 4.0f, 0.0f}, 1.0f);
    spot.info.innerRadius = 0.9f;
    spot.info.castsShadow = 1;
    spot.info.shadowBias = 0.2f;
    scene.lights.push_back(spot);
  }
  scene.flaggedDeferredLights = 1;
  kvVertexBuffer* wall = KeptWall(5.0f, -6.0f, 6.0f, -3.0f, 3.0f);
  // A card in each spot's cone, its shadow on the wall.
  kvVertexBuffer* cards[2] = {KeptWall(4.5f, -1.7f, -1.3f, -0.2f, 0.2f, true),
                              KeptWall(4.5f, 1.3f, 1.7f, -0.2f, 0.2f, true)};

  // One frame: whether it resolved in part, the maps it rendered, the picture.
  struct Frame {
    uint32_t partial;
    uint32_t maps;
    std::vector<uint8_t> picture;
  };
  const auto frame = [&](bool whole) {
    Deferred_KeepNothingForTest = whole ? 1 : 0;
    const uint32_t partial = Deferred_PartialResolves;
    const uint32_t maps = Deferred_ShadowMapsRendered;
    ModelDetailFlag = 1;
    Phase(0);
    background.Blit();
    Deferred_DrawSubmesh(context, nullptr, wall, nullptr, 1, 1, 1, 1);
    for (kvVertexBuffer* card : cards) {
      Deferred_DrawSubmesh(context, nullptr, card, nullptr, 1, 1, 1, 1);
    }
    Phase(2);
    Deferred_KeepNothingForTest = 0;
    return Frame{Deferred_PartialResolves - partial, Deferred_ShadowMapsRendered - maps,
                 ReadAll(FinalTarget.target, width, height)};
  };
  for (int i = 0; i < 3; ++i) frame(true);
  EXPECT_EQ(frame(false).maps, 0u);  // nothing changed: no light drawn
  for (const size_t light : {size_t{1}, size_t{0}}) {
    scene.lights[light].info.innerColour = {0.6f, 0.8f, 1.0f};
    const Frame kept = frame(false);
    EXPECT_EQ(kept.partial, 1u) << light;
    EXPECT_EQ(kept.maps, 0u) << "light " << light << " drew its map again";
  }
  const Frame kept = frame(false);
  EXPECT_TRUE(kept.picture == frame(true).picture);
}

}  // namespace
