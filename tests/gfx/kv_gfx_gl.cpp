// The render context on a real GL 3.3 core context (Xvfb + Mesa): start-up,
// the frame bracket, surfaces, buffers, render targets, programs and draws.
#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "../TestGLWindow.h"
#include "gfx/kv_Buffer.h"
#include "gfx/kv_Layout.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_RenderTarget.h"
#include "gfx/kv_Shader.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_RenderHooks.h"

namespace {

TestGLWindow g_gl;

// A hidden window with a 3.3 core context, as the window layer makes it, and
// the render context started on it once for the whole program.
class GLEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(g_gl.Open(SDL_WINDOW_RESIZABLE));
    kv_Log_ResetForTest();
    std::filesystem::remove("Vosk.log");
    ASSERT_EQ(kv_Log_Open("Vosk.log"), 1);
    ASSERT_TRUE(kv_Platform_InitGFX());
  }
  void TearDown() override { g_gl.Close(); }
};
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new GLEnvironment);

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Fixture(const char* name) {
  const char* root = std::getenv("VQ_FIXTURES");
  return std::string(root ? root : "tests/fixtures") + "/gfx/" + name;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The quad program built straight from the fixture sources, so that draw tests
// do not depend on the file layer.
kvShader* QuadProgram() {
  static kvShader* shader = [] {
    auto compile = [](GLenum type, const std::string& source) {
      const GLuint s = glCreateShader(type);
      const char* text = source.c_str();
      glShaderSource(s, 1, &text, nullptr);
      glCompileShader(s);
      GLint ok = 0;
      glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
      EXPECT_EQ(ok, GL_TRUE);
      return s;
    };
    auto* program = new kvShader();
    std::strcpy(program->name, "quad");
    program->vertexShader = compile(GL_VERTEX_SHADER, ReadText(Fixture("quad_v.glsl")));
    program->fragmentShader = compile(GL_FRAGMENT_SHADER, ReadText(Fixture("quad_p.glsl")));
    program->program = glCreateProgram();
    glAttachShader(program->program, program->vertexShader);
    glAttachShader(program->program, program->fragmentShader);
    glLinkProgram(program->program);
    GLint ok = 0;
    glGetProgramiv(program->program, GL_LINK_STATUS, &ok);
    EXPECT_EQ(ok, GL_TRUE);
    program->uniformLocations = new std::map<std::string, int>();
    return program;
  }();
  return shader;
}

const LayoutMember kVertexMembers[] = {{"pos", "kvVector2F", 0, 8}, {"uv", "kvVector2F", 8, 8}};
const LayoutDescriptor kVertexLayout = {16, "QuadVertex", 2, kVertexMembers};
const LayoutMember kVSMembers[] = {{"transform", "kvVector4F", 0, 16}};
const LayoutDescriptor kVSLayout = {16, "QuadVSConstants", 1, kVSMembers};
const LayoutMember kPSMembers[] = {{"colour", "kvVector4F", 0, 16}, {"useTexture", "float", 16, 4}};
const LayoutDescriptor kPSLayout = {32, "QuadPSConstants", 2, kPSMembers};

kvVertexBuffer* FullScreenQuad(kvRenderContext* context) {
  kvVertexBuffer* vb = kv_VertexBuffer_AllocateTransient(context, 4 * 16, &kVertexLayout);
  const float vertices[16] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
  std::memcpy(kv_Buffer_Lock(vb), vertices, sizeof vertices);
  kv_Buffer_Unlock(vb);
  kv_VertexBuffer_AddAttribute(vb, 1, 0, 16, 4, "pos", "kvVector2F", 0, 8);
  kv_VertexBuffer_AddAttribute(vb, 1, 8, 16, 4, "uv", "kvVector2F", 8, 8);
  return vb;
}

DrawRecord QuadDraw(kvRenderContext* context, const float colour[4], float useTexture) {
  DrawRecord record{};
  record.primitiveKind = 19;
  record.program = QuadProgram();
  kv_RenderContext_AllocConstants(&record.vertexConstants, context, 16, &kVSLayout);
  const float transform[4] = {1, 1, 0, 0};
  std::memcpy(record.vertexConstants.data, transform, sizeof transform);
  kv_RenderContext_AllocConstants(&record.pixelConstants, context, 32, &kPSLayout);
  float ps[8] = {colour[0], colour[1], colour[2], colour[3], useTexture, 0, 0, 0};
  std::memcpy(record.pixelConstants.data, ps, sizeof ps);
  record.count = 4;
  record.vertexBuffer = FullScreenQuad(context);
  return record;
}

// Pixel (x, y) of colour attachment 0 of the bound targets, as B, G, R, A bytes.
std::vector<uint8_t> ReadTarget(kvRenderContext* context, int x, int y) {
  kv_RenderContext_RenderTargetSetup(context);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  std::vector<uint8_t> pixel(4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixel.data());
  return pixel;
}

void ExpectPixel(const std::vector<uint8_t>& bgra, float r, float g, float b, float a,
                 const std::string& what) {
  const float expected[4] = {b, g, r, a};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(bgra[i], std::lround(std::fmin(1.0f, expected[i]) * 255.0f), 2)
        << what << " channel " << i;
  }
}

struct FrameTest : ::testing::Test {
  kvRenderContext* context = kv_RenderContext_Get();
  void SetUp() override {
    kv_Platform_EndFrame();  // close whatever is open and start clean
    ASSERT_EQ(kv_Platform_BeginFrame(), 1);
  }
  void TearDown() override { kv_Platform_EndFrame(); }
};

// -----------------------------------------------------------------------------

TEST(StartUp, LogsTheDriverAndEveryStep) {
  const std::string log = ReadText("Vosk.log");
  EXPECT_NE(log.find("[OpenGL] Vendor: "), std::string::npos);
  EXPECT_NE(log.find("[OpenGL] Version: "), std::string::npos);
  EXPECT_NE(log.find("[OpenGL] Extensions: N/A"), std::string::npos);  // core profile
  EXPECT_NE(log.find("[OpenGL] Extension: GL_"), std::string::npos);
  EXPECT_NE(log.find("[OpenGL] - CheckOpenGLRequirements completed successfully."),
            std::string::npos);
  EXPECT_EQ(CountOf(log, "[OpenGL] - error fun loop. return hex: 0x"), 8u);
  EXPECT_NE(log.find("[OpenGL] - allocateDefaultBuffers..."), std::string::npos);
  EXPECT_NE(log.find("[OpenGL] - GL fully initialized!"), std::string::npos);
  EXPECT_EQ(log.find("Unsupported OpenGL version"), std::string::npos);
  EXPECT_TRUE(kv_RenderContext_IsInitialised());

  kvRenderTarget *colour = nullptr, *depth = nullptr;
  kv_Platform_GetBackBuffer(&colour, &depth);
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(depth, nullptr);
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(g_gl.window, &w, &h);
  EXPECT_EQ(colour->width, w);
  EXPECT_EQ(colour->format, uint32_t(kvFormat_8x4));
  EXPECT_EQ(depth->format, uint32_t(kvFormat_Depth));
  EXPECT_EQ(kv_RenderTarget_GetSurface(depth), nullptr);
  float sx = 0, sy = 0;
  kv_Platform_GetPixelToClipScale(&sx, &sy);
  EXPECT_FLOAT_EQ(sx, 2.0f / w);
  EXPECT_FLOAT_EQ(sy, -2.0f / h);
}

TEST(Frame, BracketOpensOnceAndEndWithoutBeginOpensAndCloses) {
  kv_Platform_EndFrame();
  const uint32_t serial = kv_RenderContext_FrameSerial();
  EXPECT_EQ(kv_Platform_BeginFrame(), 1);
  EXPECT_EQ(kv_Platform_BeginFrame(), 0);
  EXPECT_EQ(kv_RenderContext_FrameSerial(), serial + 1);
  EXPECT_EQ(kv_RenderContext_Get()->depthCompare, uint32_t(GL_ALWAYS));
  EXPECT_EQ(kv_Platform_EndFrame(), 1);
  EXPECT_EQ(kv_Platform_EndFrame(), 1);  // opens one itself
  EXPECT_EQ(kv_RenderContext_FrameSerial(), serial + 2);
}

int MovieModeOn(void) {
  return 1;
}

TEST(Frame, SwapIntervalIsOneOnlyInMovies) {
  kv_Platform_EndFrame();
  EXPECT_EQ(kv_RenderContext_LastSwapIntervalForTest(), 0);
  kv_RenderContext_SetMovieModeQueryForTest(&MovieModeOn);
  kv_Platform_EndFrame();
  EXPECT_EQ(kv_RenderContext_LastSwapIntervalForTest(), 1);
  kv_RenderContext_SetMovieModeQueryForTest(nullptr);
  kv_Platform_EndFrame();
  EXPECT_EQ(kv_RenderContext_LastSwapIntervalForTest(), 0);
}

// A recording back end: what the frame broadcasts, in order.
std::vector<int> g_phases;
int g_displayChanges = 0;
void RecordPhase(int phase) {
  g_phases.push_back(phase);
}
void RecordDisplayChanged(void) {
  ++g_displayChanges;
}
double NoTime(void) {
  return 0.0;
}
float DefaultSetting(const char*, float value) {
  return value;
}
float NoScaling(void) {
  return 0.0f;
}
void KeepDisplay(void) {}

TEST(Frame, PhasesReachTheBackEndsInOrder) {
  kv_Platform_EndFrame();
  kv_RenderHooks_ResetForTest();
  const kvRenderHooksHost host = {&NoTime, &DefaultSetting, &NoScaling, &KeepDisplay};
  kv_RenderHooks_SetHost(&host);
  static RenderHookTable recorder{};
  recorder.FramePhase = &RecordPhase;
  recorder.DisplayChanged = &RecordDisplayChanged;
  ASSERT_EQ(kv_RenderHooks_Register(&recorder), &recorder);
  // Let any pending change of the window mode settle first.
  kv_Platform_EndFrame();
  kv_Platform_EndFrame();

  g_phases.clear();
  g_displayChanges = 0;
  ASSERT_EQ(kv_Platform_BeginFrame(), 1);
  EXPECT_EQ(g_phases, (std::vector<int>{0}));
  kv_Platform_BeginFrame();  // already open: nothing
  EXPECT_EQ(g_phases, (std::vector<int>{0}));
  kv_Platform_EndFrame();
  EXPECT_EQ(g_phases, (std::vector<int>{0, 1, 2, 3}));

  g_phases.clear();
  kv_Platform_EndFrame();  // without a begin: opens and closes
  EXPECT_EQ(g_phases, (std::vector<int>{0, 1, 2, 3}));

  g_phases.clear();
  kv_RenderContext_SetMovieModeQueryForTest(&MovieModeOn);
  kv_Platform_EndFrame();
  kv_RenderContext_SetMovieModeQueryForTest(nullptr);
  EXPECT_EQ(g_phases, (std::vector<int>{0, 3}));
  EXPECT_EQ(g_displayChanges, 0);

  // A resize between frames: one display change at the next frame begin.
  kv_Platform_OnWindowResized();
  kv_Platform_EndFrame();
  kv_Platform_EndFrame();
  EXPECT_EQ(g_displayChanges, 1);
  kv_RenderHooks_ResetForTest();
}

TEST(Frame, DisplayChangeRecreatesTheBackBuffersAtTheNextBegin) {
  kv_Platform_EndFrame();
  kvRenderTarget* before = nullptr;
  kv_Platform_GetBackBuffer(&before, nullptr);
  SDL_SetWindowSize(g_gl.window, 320, 240);
  kv_Platform_OnWindowResized();
  ASSERT_EQ(kv_Platform_BeginFrame(), 1);
  kvRenderTarget* after = nullptr;
  kv_Platform_GetBackBuffer(&after, nullptr);
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(g_gl.window, &w, &h);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->width, w);
  EXPECT_EQ(after->height, h);
  EXPECT_EQ(kv_RenderContext_Get()->mainTarget, after);
  kv_Platform_EndFrame();
  // Consumed: the next frame keeps the targets.
  kv_Platform_BeginFrame();
  kvRenderTarget* again = nullptr;
  kv_Platform_GetBackBuffer(&again, nullptr);
  EXPECT_EQ(again, after);
  kv_Platform_EndFrame();
  SDL_SetWindowSize(g_gl.window, 640, 480);
  kv_Platform_OnWindowResized();
  kv_Platform_EndFrame();
  (void)before;
}

// A display change that leaves the drawable size as it was (the window's own
// size events, a settings check) keeps the back buffers: making them again
// costs the driver a cleared allocation of the whole window.
TEST(Frame, DisplayChangeAtTheSameSizeKeepsTheBackBuffers) {
  kv_Platform_EndFrame();  // any pending change of the window mode settles
  kv_Platform_EndFrame();
  kvRenderTarget* before = nullptr;
  kv_Platform_GetBackBuffer(&before, nullptr);
  ASSERT_NE(before, nullptr);
  ASSERT_NE(before->surface, nullptr);
  const uint32_t texture = before->surface->texture;
  kv_Platform_OnWindowResized();
  ASSERT_EQ(kv_Platform_BeginFrame(), 1);
  kvRenderTarget* after = nullptr;
  kv_Platform_GetBackBuffer(&after, nullptr);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->surface->texture, texture);
  EXPECT_EQ(kv_RenderContext_Get()->mainTarget, after);
  kv_Platform_EndFrame();
}

// What the window's back buffer holds right after the blit, before the swap:
// its middle, and its first and last pixel (nothing is left uncovered).
uint8_t g_windowPixel[4];
uint8_t g_windowCorners[2][4];
PFNGLBLITFRAMEBUFFERPROC g_realBlit = nullptr;
void GLAPIENTRY ReadingBlit(GLint sx0, GLint sy0, GLint sx1, GLint sy1, GLint dx0, GLint dy0,
                            GLint dx1, GLint dy1, GLbitfield mask, GLenum filter) {
  g_realBlit(sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, mask, filter);
  GLint read = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glReadPixels((dx0 + dx1) / 2, (dy0 + dy1) / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, g_windowPixel);
  glReadPixels(dx0, dy0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, g_windowCorners[0]);
  glReadPixels(dx1 - 1, dy1 - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, g_windowCorners[1]);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
}

TEST(Window, BlitShowsTheClearColourInTheWindow) {
  kv_Platform_EndFrame();
  kv_Platform_BeginFrame();
  kvRenderContext* context = kv_RenderContext_Get();
  kv_RenderContext_Clear(context, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f);
  g_realBlit = __glewBlitFramebuffer;
  __glewBlitFramebuffer = &ReadingBlit;
  std::memset(g_windowPixel, 0x77, 4);
  std::memset(g_windowCorners, 0x77, sizeof g_windowCorners);
  kv_Platform_EndFrame();
  __glewBlitFramebuffer = g_realBlit;
  EXPECT_EQ(g_windowPixel[0], 0);
  EXPECT_EQ(g_windowPixel[1], 255);
  EXPECT_EQ(g_windowPixel[2], 0);
  for (const uint8_t* corner : g_windowCorners) {
    EXPECT_EQ(corner[0], 0);
    EXPECT_EQ(corner[1], 255);
    EXPECT_EQ(corner[2], 0);
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_TRUE(SDL_GetWindowFlags(g_gl.window) & SDL_WINDOW_SHOWN);  // shown with the first frame
}

// A window size whose back buffers the driver cannot make (here a driver that
// allows fewer pixels a side) keeps the buffers of the size before, bound and
// stretched over the window at the frame's end, with one line in the log; a
// later change to the same size does not try it again, another size does.
TEST(Window, BackBuffersTheDriverRefusesKeepThePreviousSize) {
  kv_Platform_EndFrame();
  kv_Platform_EndFrame();
  kvRenderTarget* before = nullptr;
  kv_Platform_GetBackBuffer(&before, nullptr);
  ASSERT_NE(before, nullptr);
  const int oldW = before->width, oldH = before->height;
  struct Restore {
    int width, height;
    ~Restore() {
      kv_RenderTarget_SetLargestSideForTest(0);
      SDL_SetWindowSize(g_gl.window, width, height);
      kv_Platform_OnWindowResized();
      kv_Platform_EndFrame();
    }
  } restore{oldW, oldH};
  kv_RenderTarget_SetLargestSideForTest(std::max(oldW, oldH));
  const std::string line = "[OpenGL] - back buffers of " + std::to_string(oldW + 160) + "x" +
                           std::to_string(oldH + 120) +
                           " could not be made: " + std::to_string(oldW) + "x" +
                           std::to_string(oldH) + " are kept";
  const auto resize = [](int width, int height) {
    SDL_SetWindowSize(g_gl.window, width, height);
    kv_Platform_OnWindowResized();
    ASSERT_EQ(kv_Platform_BeginFrame(), 1);
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(g_gl.window, &w, &h);
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
  };
  ASSERT_NO_FATAL_FAILURE(resize(oldW + 160, oldH + 120));
  kvRenderTarget* colour = nullptr;
  kvRenderTarget* depth = nullptr;
  kv_Platform_GetBackBuffer(&colour, &depth);
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(colour->width, oldW);
  EXPECT_EQ(depth->height, oldH);
  kvRenderContext* context = kv_RenderContext_Get();
  EXPECT_EQ(context->mainTarget, colour);
  EXPECT_EQ(context->depthTarget, depth);
  EXPECT_EQ(CountOf(ReadText("Vosk.log"), line), 1u);
  // The window shows the frame's picture, not black.
  kv_RenderContext_Clear(context, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f);
  g_realBlit = __glewBlitFramebuffer;
  __glewBlitFramebuffer = &ReadingBlit;
  std::memset(g_windowCorners, 0x77, sizeof g_windowCorners);
  kv_Platform_EndFrame();
  __glewBlitFramebuffer = g_realBlit;
  for (const uint8_t* corner : g_windowCorners) {
    EXPECT_EQ(corner[0], 0);
    EXPECT_EQ(corner[1], 255);
  }

  ASSERT_NO_FATAL_FAILURE(resize(oldW + 160, oldH + 120));  // the same size: not tried again
  kvRenderTarget* again = nullptr;
  kv_Platform_GetBackBuffer(&again, nullptr);
  EXPECT_EQ(again, colour);
  EXPECT_EQ(CountOf(ReadText("Vosk.log"), line), 1u);
  kv_Platform_EndFrame();

  kv_RenderTarget_SetLargestSideForTest(0);  // room again: another size is made
  ASSERT_NO_FATAL_FAILURE(resize(oldW + 80, oldH + 60));
  kv_Platform_GetBackBuffer(&again, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->width, oldW + 80);
  kv_Platform_EndFrame();
}

// Surfaces ---------------------------------------------------------------------

TEST_F(FrameTest, EveryUncompressedFormatUploadsAndReadsBack) {
  struct Case {
    uint32_t format;
    int singleChannel;
  } cases[] = {{0, 0}, {3, 0},  {4, 0},  {5, 0},  {6, 0},  {7, 0}, {8, 0},
               {9, 0}, {10, 0}, {11, 0}, {12, 0}, {13, 0}, {13, 1}};
  for (const Case& c : cases) {
    kvSurface* s = kv_Surface_Allocate(4, 4, c.format, c.singleChannel);
    ASSERT_NE(s, nullptr) << c.format;
    EXPECT_EQ(s->pitch, uint32_t(4 * kv_Surface_BytesPerPixel(c.format)));
    void* pixels = nullptr;
    int row = 0;
    ASSERT_EQ(kv_Surface_Lock(context, s, &pixels, &row), 1);
    const size_t bytes = size_t(s->pitch) * 4;
    std::vector<uint8_t> written(bytes);
    const kvSurfaceFormatInfo info = kv_Surface_GetFormatInfo(c.format, c.singleChannel);
    if (info.dataType == GL_FLOAT) {
      // Values a half float holds exactly.
      std::vector<float> values(bytes / 4);
      for (size_t i = 0; i < values.size(); ++i) values[i] = 0.25f * float(i % 17) - 1.0f;
      std::memcpy(written.data(), values.data(), bytes);
    } else {
      for (size_t i = 0; i < bytes; ++i) written[i] = uint8_t(i * 37 + 11);
    }
    std::memcpy(pixels, written.data(), bytes);
    kv_Surface_Unlock(s, &pixels);
    kv_Surface_Upload(s, s->pixels);
    std::vector<uint8_t> read(bytes);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, info.dataFormat, info.dataType, read.data());
    EXPECT_EQ(read, written) << "format " << c.format << "/" << c.singleChannel;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.format;
    kv_Surface_Release(s);
  }
}

TEST_F(FrameTest, CompressedSurfacesReadNoMoreThanTheirData) {
  EXPECT_EQ(kv_Surface_AllocateCompressed(8, 8, 1, 5, "x", 1), nullptr);
  std::vector<uint8_t> chain(32 + 8 + 8 + 8, 0x55);  // 8x8 DXT1: 4 levels
  kvSurface* whole = kv_Surface_AllocateCompressed(8, 8, 4, 16, chain.data(), chain.size());
  kvSurface* shortData = kv_Surface_AllocateCompressed(8, 8, 4, 16, chain.data(), 40);
  if (GLEW_EXT_texture_compression_s3tc) {
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->mipmapped, 1);
    EXPECT_EQ(whole->levelCount, 4);
    kv_Surface_Release(whole);
  } else {
    EXPECT_EQ(whole, nullptr);
  }
  EXPECT_EQ(shortData, nullptr);
}

TEST_F(FrameTest, MipmappedSurfacesStartZeroed) {
  kvSurface* s = kv_Surface_AllocateMipmapped(16, 8, 5, 3);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->pixels, nullptr);
  const size_t bytes = size_t(s->pitch) * 8 * 2;
  EXPECT_EQ(std::count(s->pixels, s->pixels + bytes, 0), std::ptrdiff_t(bytes));
  EXPECT_EQ(kv_Surface_Upload(s, s->pixels), 1);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  kv_Surface_Release(s);
}

// Only the surface's own CPU copy (or null) can be bounded: any other pointer,
// whose length nobody knows, is refused before a byte of it is read.
TEST_F(FrameTest, UploadFromAPointerOtherThanTheCpuCopyIsRefused) {
  kvSurface* s = kv_Surface_AllocateMipmapped(16, 8, 5, 3);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> foreign(16);  // far shorter than the mip chain
  EXPECT_EQ(kv_Surface_Upload(s, foreign.data()), 0);
  EXPECT_NE(ReadText("Vosk.log").find("kv_Surface_Upload: refused"), std::string::npos);
  EXPECT_EQ(kv_Surface_Upload(s, s->pixels), 1);
  EXPECT_EQ(kv_Surface_Upload(s, nullptr), 1);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  kv_Surface_Release(s);
}

// A streamed surface takes rows from memory it does not own, a stride apart:
// its first upload makes its storage (zero where the rows do not reach),
// later ones replace only their region, and rows that do not fit in the bytes
// given, or a region outside the surface, are refused before any is read.
TEST_F(FrameTest, StreamedSurfaceTakesRowsAStrideApart) {
  // 6 x 5 pixels of 4 bytes, rows 7 pixels apart, byte i = i + 1.
  std::vector<uint8_t> rows(7 * 4 * 5);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i + 1);
  const auto read = [](const kvSurface* s) {
    std::vector<uint8_t> out(size_t(s->width) * s->height * 4, 0xCD);
    glBindTexture(GL_TEXTURE_2D, s->texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    kv_RenderContext_NoteTextureBound();
    return out;
  };
  // Pixel (x, y) of the surface after uploads of w x h rows: the rows' pixel
  // where the last upload reached, else what was there (zero at first).
  const auto expected = [&](int sw, int sh, int w, int h, const std::vector<uint8_t>& before) {
    std::vector<uint8_t> out = before.empty() ? std::vector<uint8_t>(size_t(sw) * sh * 4) : before;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        std::memcpy(&out[(size_t(y) * sw + x) * 4], &rows[(size_t(y) * 7 + x) * 4], 4);
    return out;
  };
  const struct {
    int surfaceW, surfaceH, w, h;
  } cases[] = {{6, 5, 6, 5}, {6, 5, 4, 3}, {8, 6, 6, 5}};
  for (const auto& c : cases) {
    kvSurface* s = kv_Surface_AllocateStreamed(c.surfaceW, c.surfaceH, kvFormat_8x4_RGB);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pixels, nullptr);
    EXPECT_EQ(s->hasStorage, 0);
    const uint64_t serial = s->contentSerial;
    ASSERT_EQ(kv_Surface_UploadRows(s, rows.data(), rows.size(), c.w, c.h, 7), 1) << c.w;
    EXPECT_NE(s->contentSerial, serial);
    EXPECT_EQ(s->modified, 1u);
    const std::vector<uint8_t> first = expected(c.surfaceW, c.surfaceH, c.w, c.h, {});
    EXPECT_EQ(read(s), first) << c.surfaceW << "x" << c.surfaceH << " from " << c.w << "x" << c.h;
    // A smaller region later: the rest keeps the first upload's pixels.
    std::reverse(rows.begin(), rows.end());
    ASSERT_EQ(kv_Surface_UploadRows(s, rows.data(), rows.size(), 2, 2, 7), 1);
    EXPECT_EQ(read(s), expected(c.surfaceW, c.surfaceH, 2, 2, first)) << c.w;
    std::reverse(rows.begin(), rows.end());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    kv_Surface_Release(s);
  }

  kvSurface* s = kv_Surface_AllocateStreamed(6, 5, kvFormat_8x4_RGB);
  ASSERT_NE(s, nullptr);
  const struct {
    size_t bytes;
    int w, h, rowLength;
  } refused[] = {
      {(4 * 7 + 6) * 4 - 1, 6, 5, 7},  // one byte short of the last row
      {rows.size(), 7, 5, 7},          // wider than the surface
      {rows.size(), 6, 6, 6},          // taller than the surface
      {rows.size(), 6, 5, 5},          // rows overlapping
      {rows.size(), 0, 5, 7},
      {rows.size(), 6, 5, -7},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(kv_Surface_UploadRows(s, rows.data(), r.bytes, r.w, r.h, r.rowLength), 0)
        << r.bytes << " " << r.w << "x" << r.h << " / " << r.rowLength;
  }
  EXPECT_EQ(s->hasStorage, 0);
  EXPECT_NE(ReadText("Vosk.log").find("kv_Surface_UploadRows: refused"), std::string::npos);
  // Exactly the bytes the rows need are enough.
  EXPECT_EQ(kv_Surface_UploadRows(s, rows.data(), (4 * 7 + 6) * 4, 6, 5, 7), 1);
  EXPECT_EQ(read(s), expected(6, 5, 6, 5, {}));
  kv_Surface_Release(s);
}

// A surface whose bytes a 32-bit pitch cannot count (a 2^30-pixel row of four
// bytes would get a pitch of 0 and a one-byte copy, while a lock hands out
// rows of 2^30 pixels) is refused, with the line of a surface not made.
TEST_F(FrameTest, SurfaceWhoseByteSizeDoesNotFitIsRefused) {
  const struct {
    int width, height;
    uint32_t format;
  } cases[] = {{1 << 30, 1, kvFormat_8x4}, {1 << 29, 2, kvFormat_Fx2}, {0x7FFFFFFF, 1, kvFormat_Fx4}};
  for (const auto& c : cases) {
    EXPECT_EQ(kv_Surface_Allocate(c.width, c.height, c.format, 0), nullptr) << c.width;
    EXPECT_EQ(kv_Surface_AllocateMipmapped(c.width, c.height, 2, c.format), nullptr) << c.width;
    EXPECT_EQ(kv_Surface_AllocateForTarget(c.width, c.height, c.format), nullptr) << c.width;
  }
  EXPECT_NE(ReadText("Vosk.log").find("Unable to create surface: w:1073741824 h:1 f:8x4"),
            std::string::npos);
}

// Buffers -----------------------------------------------------------------------

TEST_F(FrameTest, OwnBuffersHaveTheirMinimumSizes) {
  kvVertexBuffer* vb = kv_VertexBuffer_Allocate(4, &kVertexLayout);
  EXPECT_EQ(kv_VertexBuffer_GetSize(vb), 16u);
  EXPECT_EQ(vb->data[15], 0);
  kvIndexBuffer* five = kv_IndexBuffer_Allocate(5, 0);
  kvIndexBuffer* hundred = kv_IndexBuffer_Allocate(100, 0);
  EXPECT_EQ(five->capacity, 16u);
  EXPECT_EQ(hundred->capacity, 200u);
  EXPECT_EQ(context->frameData->frameIndexBuffer->indexCount, 524288);
  EXPECT_EQ(context->frameData->frameIndexBuffer->capacity, kvRingSize);
  kv_Buffer_Release(vb);
  kv_IndexBuffer_Release(five);
  kv_IndexBuffer_Release(hundred);
  EXPECT_EQ(context->frameData->indexReleases.size(), 2u);
}

int g_subDataCalls = 0;
PFNGLBUFFERSUBDATAPROC g_realBufferSubData = nullptr;
void GLAPIENTRY CountingBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size,
                                      const void* data) {
  ++g_subDataCalls;
  g_realBufferSubData(target, offset, size, data);
}

TEST_F(FrameTest, TwoBindsOfOneConstantBlockUploadOnce) {
  kvConstantBlock block{};
  kv_RenderContext_AllocConstants(&block, context, 16, &kVSLayout);
  ASSERT_NE(block.data, nullptr);
  g_realBufferSubData = __glewBufferSubData;
  __glewBufferSubData = &CountingBufferSubData;
  g_subDataCalls = 0;
  bindUniformBlock(QuadProgram()->program, "VSConstants", context->frameData, &block, 0);
  bindUniformBlock(QuadProgram()->program, "VSConstants", context->frameData, &block, 0);
  EXPECT_EQ(g_subDataCalls, 1);
  kvConstantBlock other{};
  kv_RenderContext_AllocConstants(&other, context, 16, &kVSLayout);
  bindUniformBlock(QuadProgram()->program, "VSConstants", context->frameData, &other, 0);
  EXPECT_EQ(g_subDataCalls, 2);
  // A block the program does not have binds nothing and uploads nothing.
  bindUniformBlock(QuadProgram()->program, "NoSuchBlock", context->frameData, &other, 2);
  EXPECT_EQ(g_subDataCalls, 2);
  __glewBufferSubData = g_realBufferSubData;
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Render targets ----------------------------------------------------------------------

TEST_F(FrameTest, RenderTargetsOfBothKinds) {
  kvRenderTarget* depth = kv_RenderTarget_Create(64, 32, kvFormat_Depth);
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(kv_RenderTarget_GetSurface(depth), nullptr);
  EXPECT_NE(depth->renderbuffer, 0u);
  kvRenderTarget* colour = kv_RenderTarget_Create(1920, 1080, kvFormat_8x4);
  ASSERT_NE(colour, nullptr);
  kvSurface* surface = kv_RenderTarget_GetSurface(colour);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->pitch, 7680u);
  EXPECT_EQ(surface->pixels, nullptr);  // nothing locks a target's surface
  EXPECT_EQ(surface->owner, colour);
  EXPECT_EQ(kv_Surface_IsStandalone(surface), 0);
  int w = 0, h = 0;
  uint32_t f = 0;
  kv_RenderTarget_GetInfo(colour, &w, &h, &f);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  EXPECT_EQ(f, uint32_t(kvFormat_8x4));

  // Freed during a frame: the texture lives until the next frame begin.
  const GLuint texture = surface->texture;
  kv_RenderTarget_Free(colour);
  kv_RenderTarget_Free(depth);
  EXPECT_TRUE(glIsTexture(texture));
  kv_Platform_EndFrame();
  kv_Platform_BeginFrame();
  EXPECT_FALSE(glIsTexture(texture));
}

// A target the driver cannot make (larger than it allows, or one it could not
// give storage) is not handed out as if it were one.
TEST_F(FrameTest, RenderTargetsTheDriverCannotMakeAreRefused) {
  GLint textures = 0, renderbuffers = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textures);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffers);
  const int largest = kv_RenderTarget_GetLargestSide();
  EXPECT_GT(largest, 0);
  EXPECT_LE(largest, std::min(textures, renderbuffers));
  for (const uint32_t format : {uint32_t(kvFormat_8x4), uint32_t(kvFormat_Depth)}) {
    EXPECT_EQ(kv_RenderTarget_Create(largest + 1, 8, format), nullptr) << format;
    EXPECT_EQ(kv_RenderTarget_Create(8, largest + 1, format), nullptr) << format;
  }
  EXPECT_NE(ReadText("Vosk.log").find("Unable to create render-target: w:" +
                                      std::to_string(largest + 1) + " h:8 f:8x4"),
            std::string::npos);

  // A driver that allows less: what it allows is still made.
  kv_RenderTarget_SetLargestSideForTest(64);
  EXPECT_EQ(kv_RenderTarget_GetLargestSide(), 64);
  kvRenderTarget* fits = kv_RenderTarget_Create(64, 64, kvFormat_8x4);
  EXPECT_NE(fits, nullptr);
  EXPECT_EQ(kv_RenderTarget_Create(65, 64, kvFormat_8x4), nullptr);
  kv_RenderTarget_SetLargestSideForTest(0);
  EXPECT_EQ(kv_RenderTarget_GetLargestSide(), largest);
  kv_RenderTarget_Free(fits);
}

// Draws -------------------------------------------------------------------------

TEST_F(FrameTest, QuadWithEachBlendModeIntoA16x16Target) {
  kvRenderTarget* target = kv_RenderTarget_Create(16, 16, kvFormat_8x4);
  ASSERT_NE(target, nullptr);
  const float dst[4] = {0.5f, 0.25f, 0.0f, 1.0f};
  const float src[4] = {0.25f, 0.5f, 0.25f, 0.5f};
  struct Case {
    int enabled, mode;
    float r, g, b, a;
  } cases[] = {
      {0, 0, src[0], src[1], src[2], src[3]},
      {1, 0, src[0] + dst[0] * 0.5f, src[1] + dst[1] * 0.5f, src[2], src[3]},  // premultiplied
      {1, 7, src[0] + dst[0] * 0.5f, src[1] + dst[1] * 0.5f, src[2], src[3]},  // same as 0
      {1, 1, src[0] + dst[0], src[1] + dst[1], src[2] + dst[2], 1.0f},         // additive
      {1, 2, 0.25f, 0.25f, 0.0f, src[3]},                                      // min
      {1, 3, 0.5f, 0.5f, 0.25f, src[3]},                                       // max
  };
  for (const Case& c : cases) {
    kv_RenderContext_SetRenderTarget(context, 0, target);
    kv_RenderContext_SetDepthTarget(context, nullptr);
    kv_RenderContext_Clear(context, dst[0], dst[1], dst[2], dst[3], 1.0f);
    DrawRecord record = QuadDraw(context, src, 0.0f);
    record.blendEnabled = c.enabled;
    record.blendMode = c.mode;
    kv_RenderContext_SubmitDraw(&record);
    const std::string what = "blend " + std::to_string(c.enabled) + "/" + std::to_string(c.mode);
    ExpectPixel(ReadTarget(context, 8, 8), c.r, c.g, c.b, c.a, what);
    ExpectPixel(ReadTarget(context, 0, 15), c.r, c.g, c.b, c.a, what + " corner");
  }
  kv_RenderContext_SetAlphaBlendEnabled(context, 0, 0);
  kv_RenderTarget_Free(target);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A clip rectangle keeps draws to its pixels, never clears; the next frame
// begins without it.
TEST_F(FrameTest, ClipRectangleLimitsDrawsButNotClears) {
  kvRenderTarget* target = kv_RenderTarget_Create(16, 16, kvFormat_8x4);
  ASSERT_NE(target, nullptr);
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  kv_RenderContext_SetRenderTarget(context, 0, target);
  kv_RenderContext_SetDepthTarget(context, nullptr);
  kv_RenderContext_SetClipRect(context, 4, 2, 8, 6);  // x 4..11, y 2..7
  kv_RenderContext_Clear(context, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
  DrawRecord record = QuadDraw(context, white, 0.0f);
  kv_RenderContext_SubmitDraw(&record);
  const struct {
    int x, y;
    bool drawn;
  } pixels[] = {{4, 2, true},  {11, 7, true},  {3, 2, false}, {12, 7, false},
                {4, 1, false}, {11, 8, false}, {0, 15, false}};
  for (const auto& p : pixels) {
    const std::string what = std::to_string(p.x) + "," + std::to_string(p.y);
    if (p.drawn)
      ExpectPixel(ReadTarget(context, p.x, p.y), 1, 1, 1, 1, what);
    else
      ExpectPixel(ReadTarget(context, p.x, p.y), 0, 0, 1, 1, what);
  }
  kv_Platform_EndFrame();
  ASSERT_EQ(kv_Platform_BeginFrame(), 1);
  kv_RenderContext_SetRenderTarget(context, 0, target);
  kv_RenderContext_SetDepthTarget(context, nullptr);
  record = QuadDraw(context, white, 0.0f);
  kv_RenderContext_SubmitDraw(&record);
  ExpectPixel(ReadTarget(context, 0, 15), 1, 1, 1, 1, "next frame");
  kv_RenderTarget_Free(target);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(FrameTest, SurfaceMadeBetweenTwoDrawsDoesNotChangeWhatIsSampled) {
  kvRenderTarget* target = kv_RenderTarget_Create(16, 16, kvFormat_8x4);
  kvSurface* red = kv_Surface_Allocate(2, 2, kvFormat_8x4, 0);
  void* pixels = nullptr;
  int row = 0;
  kv_Surface_Lock(context, red, &pixels, &row);
  for (int i = 0; i < 4; ++i) {
    const uint8_t bgra[4] = {0, 0, 255, 255};
    std::memcpy(static_cast<uint8_t*>(pixels) + 4 * i, bgra, 4);
  }
  kv_Surface_Unlock(red, &pixels);

  const float white[4] = {1, 1, 1, 1};
  kv_RenderContext_SetRenderTarget(context, 0, target);
  kv_RenderContext_SetDepthTarget(context, nullptr);
  kv_RenderContext_Clear(context, 0, 0, 0, 0, 1);
  DrawRecord record = QuadDraw(context, white, 1.0f);
  record.textureCount = 1;
  record.textures[0] = red;
  kv_RenderContext_SubmitDraw(&record);
  ExpectPixel(ReadTarget(context, 4, 4), 1, 0, 0, 1, "first draw");
  EXPECT_EQ(red->needsUpload, 0);

  // A new surface with its upload, between the two draws.
  kvSurface* green = kv_Surface_Allocate(2, 2, kvFormat_8x4, 0);
  kv_Surface_Lock(context, green, &pixels, &row);
  std::memset(pixels, 0xFF, 16);
  kv_Surface_Unlock(green, &pixels);
  kv_Surface_Upload(green, green->pixels);

  kv_RenderContext_Clear(context, 0, 0, 0, 0, 1);
  DrawRecord again = QuadDraw(context, white, 1.0f);
  again.textureCount = 1;
  again.textures[0] = red;
  kv_RenderContext_SubmitDraw(&again);
  ExpectPixel(ReadTarget(context, 4, 4), 1, 0, 0, 1, "second draw");
  kv_Surface_Release(red);
  kv_Surface_Release(green);
  kv_RenderTarget_Free(target);
}

// A surface with a CPU copy gets no storage until its first upload, which
// makes it from the copy: the driver fills nothing first (seconds for a
// 1920x1080 movie picture on some drivers), and the first draw shows the copy,
// zeroed or written, as before.
TEST_F(FrameTest, ASurfaceWithACopyGetsItsStorageFromItsFirstUpload) {
  kvRenderTarget* target = kv_RenderTarget_Create(16, 16, kvFormat_8x4);
  const float white[4] = {1, 1, 1, 1};
  kv_RenderContext_SetRenderTarget(context, 0, target);
  kv_RenderContext_SetDepthTarget(context, nullptr);
  for (const bool written : {false, true}) {
    const std::string what = written ? "written" : "untouched";
    kvSurface* s = kv_Surface_Allocate(2, 2, kvFormat_8x4, 0);
    ASSERT_NE(s, nullptr);
    GLint width = -1;
    glBindTexture(GL_TEXTURE_2D, s->texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glBindTexture(GL_TEXTURE_2D, 0);
    kv_RenderContext_NoteTextureBound();
    EXPECT_EQ(width, 0) << what;
    if (written) {
      void* pixels = nullptr;
      int row = 0;
      kv_Surface_Lock(context, s, &pixels, &row);
      for (int i = 0; i < 4; ++i) {
        const uint8_t bgra[4] = {255, 0, 0, 255};
        std::memcpy(static_cast<uint8_t*>(pixels) + 4 * i, bgra, 4);
      }
      kv_Surface_Unlock(s, &pixels);
    }
    kv_RenderContext_Clear(context, 0, 0.5f, 0.5f, 0.5f, 1);
    DrawRecord record = QuadDraw(context, white, 1.0f);
    record.textureCount = 1;
    record.textures[0] = s;
    kv_RenderContext_SubmitDraw(&record);
    if (written)
      ExpectPixel(ReadTarget(context, 4, 4), 0, 0, 1, 1, what);
    else
      ExpectPixel(ReadTarget(context, 4, 4), 0, 0, 0, 0, what);
    glBindTexture(GL_TEXTURE_2D, s->texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glBindTexture(GL_TEXTURE_2D, 0);
    kv_RenderContext_NoteTextureBound();
    EXPECT_EQ(width, 2) << what;
    kv_Surface_Release(s);
  }
  kv_RenderTarget_Free(target);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Counts the calls that reach one of GLEW's entry points while installed.
template <auto& Entry, typename Fn = std::remove_reference_t<decltype(Entry)>>
struct CallCounter;
template <auto& Entry, typename R, typename... Args>
struct CallCounter<Entry, R(GLAPIENTRY*)(Args...)> {
  static inline int calls = 0;
  static inline R(GLAPIENTRY* real)(Args...) = nullptr;
  static R GLAPIENTRY Count(Args... args) {
    ++calls;
    return real(args...);
  }
  static void Install() {
    calls = 0;
    real = Entry;
    Entry = &Count;
  }
  static void Remove() { Entry = real; }
};

// The draw state calls a draw can make, counted together.
struct DrawStateCalls {
  using BlockIndex = CallCounter<__glewGetUniformBlockIndex>;
  using BlockBinding = CallCounter<__glewUniformBlockBinding>;
  using UseProgram = CallCounter<__glewUseProgram>;
  using ActiveTexture = CallCounter<__glewActiveTexture>;
  using BindSampler = CallCounter<__glewBindSampler>;
  using SamplerParameter = CallCounter<__glewSamplerParameteri>;
  using Uniform = CallCounter<__glewUniform1i>;
  using BindRange = CallCounter<__glewBindBufferRange>;
  DrawStateCalls() {
    ForEach([](auto counter) { decltype(counter)::Install(); });
  }
  ~DrawStateCalls() {
    ForEach([](auto counter) { decltype(counter)::Remove(); });
  }
  template <class F>
  static void ForEach(F f) {
    f(BlockIndex{});
    f(BlockBinding{});
    f(UseProgram{});
    f(ActiveTexture{});
    f(BindSampler{});
    f(SamplerParameter{});
    f(Uniform{});
    f(BindRange{});
  }
};

kvSurface* SolidSurface(kvRenderContext* context, const uint8_t bgra[4]) {
  kvSurface* surface = kv_Surface_Allocate(2, 2, kvFormat_8x4, 0);
  void* pixels = nullptr;
  int row = 0;
  kv_Surface_Lock(context, surface, &pixels, &row);
  for (int i = 0; i < 4; ++i) std::memcpy(static_cast<uint8_t*>(pixels) + 4 * i, bgra, 4);
  kv_Surface_Unlock(surface, &pixels);
  return surface;
}

// Draws of one material (program, textures, samplers, blend) one after the
// other give GL only what changes: their constants.
TEST_F(FrameTest, RepeatedDrawsOfOneMaterialSetOnlyTheirConstants) {
  kvRenderTarget* target = kv_RenderTarget_Create(16, 16, kvFormat_8x4);
  kv_RenderContext_SetRenderTarget(context, 0, target);
  kv_RenderContext_SetDepthTarget(context, nullptr);
  const uint8_t redTexel[4] = {0, 0, 255, 255};
  const uint8_t greenTexel[4] = {0, 255, 0, 255};
  kvSurface* red = SolidSurface(context, redTexel);
  kvSurface* green = SolidSurface(context, greenTexel);
  const kvSamplerState clampNearest = {2, 0, 0, 0};
  const kvSamplerState repeatLinear = {0, 0, 1, 0};
  auto draw = [&](const float colour[4], int textureCount) {
    DrawRecord record = QuadDraw(context, colour, 1.0f);
    record.textureCount = textureCount;
    record.samplerCount = textureCount;
    record.textures[0] = red;
    record.textures[1] = green;
    record.samplerStates[0] = clampNearest;
    record.samplerStates[1] = repeatLinear;
    kv_RenderContext_SubmitDraw(&record);
  };
  const float white[4] = {1, 1, 1, 1};
  draw(white, 1);
  {
    DrawStateCalls calls;
    const float half[4] = {0.5f, 1, 1, 1};
    for (int i = 0; i < 3; ++i) draw(i == 2 ? half : white, 1);
    EXPECT_EQ(DrawStateCalls::BlockIndex::calls, 0);
    EXPECT_EQ(DrawStateCalls::BlockBinding::calls, 0);
    EXPECT_EQ(DrawStateCalls::UseProgram::calls, 0);
    EXPECT_EQ(DrawStateCalls::ActiveTexture::calls, 0);
    EXPECT_EQ(DrawStateCalls::BindSampler::calls, 0);
    EXPECT_EQ(DrawStateCalls::SamplerParameter::calls, 0);
    EXPECT_EQ(DrawStateCalls::Uniform::calls, 0);
    EXPECT_EQ(DrawStateCalls::BindRange::calls, 6);  // each draw's two new blocks
  }
  ExpectPixel(ReadTarget(context, 4, 4), 0.5f, 0, 0, 1, "third draw");
  {
    // A second texture: only its unit and its sampler are set.
    DrawStateCalls calls;
    draw(white, 2);
    EXPECT_EQ(DrawStateCalls::ActiveTexture::calls, 2);  // unit 1, then back to unit 0
    EXPECT_EQ(DrawStateCalls::BindSampler::calls, 1);
    EXPECT_EQ(DrawStateCalls::SamplerParameter::calls, 4);
    EXPECT_EQ(DrawStateCalls::UseProgram::calls, 0);
  }
  ExpectPixel(ReadTarget(context, 4, 4), 1, 0, 0, 1, "two textures");
  kv_Surface_Release(red);
  kv_Surface_Release(green);
  kv_RenderTarget_Free(target);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(FrameTest, DrawsWithMissingDataAreSkippedAndReportedOncePerFrame) {
  kvRenderTarget* target = kv_RenderTarget_Create(16, 16, kvFormat_8x4);
  kv_RenderContext_SetRenderTarget(context, 0, target);
  kv_RenderContext_SetDepthTarget(context, nullptr);
  kv_RenderContext_Clear(context, 0, 0, 1, 1, 1);
  const float red[4] = {1, 0, 0, 1};
  const size_t before = CountOf(ReadText("Vosk.log"), "[OpenGL] Draw skipped");

  DrawRecord noProgram = QuadDraw(context, red, 0);
  noProgram.program = nullptr;
  kv_RenderContext_SubmitDraw(&noProgram);
  DrawRecord noConstants = QuadDraw(context, red, 0);
  noConstants.pixelConstants.data = nullptr;  // what a full uniform ring gives
  kv_RenderContext_SubmitDraw(&noConstants);
  DrawRecord noVertices = QuadDraw(context, red, 0);
  noVertices.vertexBuffer->data = nullptr;  // what a full vertex ring gives
  kv_RenderContext_SubmitDraw(&noVertices);

  ExpectPixel(ReadTarget(context, 8, 8), 0, 0, 1, 1, "nothing drawn");
  EXPECT_EQ(CountOf(ReadText("Vosk.log"), "[OpenGL] Draw skipped"), before + 1);
  kv_RenderTarget_Free(target);
}

TEST_F(FrameTest, QuadsFromALaterFirstVertexAndGeneratedBufferGrowth) {
  kvRenderTarget* target = kv_RenderTarget_Create(16, 16, kvFormat_8x4);
  kv_RenderContext_SetRenderTarget(context, 0, target);
  kv_RenderContext_SetDepthTarget(context, nullptr);
  kv_RenderContext_Clear(context, 0, 0, 0, 1, 1);
  // Two quads: the first covers the left half, the second the right half; a
  // draw from first vertex 4 must show the right half only.
  kvVertexBuffer* vb = kv_VertexBuffer_AllocateTransient(context, 8 * 16, &kVertexLayout);
  const float v[32] = {-1, -1, 0, 0, 0, -1, 0, 0, -1, 1, 0, 0, 0, 1, 0, 0,
                       0,  -1, 0, 0, 1, -1, 0, 0, 0,  1, 0, 0, 1, 1, 0, 0};
  std::memcpy(vb->data, v, sizeof v);
  kv_VertexBuffer_AddAttribute(vb, 1, 0, 16, 8, "pos", "kvVector2F", 0, 8);
  kv_VertexBuffer_AddAttribute(vb, 1, 8, 16, 8, "uv", "kvVector2F", 8, 8);
  const float green[4] = {0, 1, 0, 1};
  DrawRecord record = QuadDraw(context, green, 0);
  record.vertexBuffer = vb;
  record.first = 4;
  record.count = 4;
  kv_RenderContext_SubmitDraw(&record);
  ExpectPixel(ReadTarget(context, 12, 8), 0, 1, 0, 1, "right half");
  ExpectPixel(ReadTarget(context, 3, 8), 0, 0, 0, 1, "left half");
  // The draw uploaded the vertices: their ring bytes are spoiled, and a late
  // write is reported at the next frame begin in debug builds.
  EXPECT_EQ(vb->data[0], 0xBA);
  EXPECT_EQ(kv_RenderContext_GeneratedIndexBuffer(true)->indexCount, 1024);

  // A list draw needing 1025 indices grows the list buffer to 2048 and
  // releases the old one at the next frame begin.
  kv_RenderContext_DrawPrimitives(context, 4, 0, 1024);
  kvIndexBuffer* small = kv_RenderContext_GeneratedIndexBuffer(false);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->indexCount, 1024);
  const size_t releases = context->frameData->indexReleases.size();
  kv_RenderContext_DrawPrimitives(context, 4, 0, 1025);
  EXPECT_EQ(kv_RenderContext_GeneratedIndexBuffer(false)->indexCount, 2048);
  ASSERT_EQ(context->frameData->indexReleases.size(), releases + 1);
  EXPECT_EQ(context->frameData->indexReleases.back(), small);
  kv_RenderTarget_Free(target);
#ifndef NDEBUG
  vb->data[3] = 1;
  ::testing::internal::CaptureStderr();
  kv_Platform_EndFrame();
  kv_Platform_BeginFrame();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Vertex data written after its upload"),
            std::string::npos);
#endif
}

// Programs --------------------------------------------------------------------------

int g_disableCalls = 0;
PFNGLDISABLEVERTEXATTRIBARRAYPROC g_realDisable = nullptr;
void GLAPIENTRY CountingDisable(GLuint index) {
  ++g_disableCalls;
  g_realDisable(index);
}

TEST_F(FrameTest, AttributeBindingsResolveByNameAndDisableWhatWasEnabled) {
  kvRenderTarget* target = kv_RenderTarget_Create(16, 16, kvFormat_8x4);
  kv_RenderContext_SetRenderTarget(context, 0, target);
  const float white[4] = {1, 1, 1, 1};
  DrawRecord record = QuadDraw(context, white, 0);
  kv_RenderContext_SubmitDraw(&record);
  const int enabled = context->enabledAttributeCount;
  EXPECT_GE(enabled, 2);
  g_realDisable = __glewDisableVertexAttribArray;
  __glewDisableVertexAttribArray = &CountingDisable;
  g_disableCalls = 0;
  DrawRecord next = QuadDraw(context, white, 0);
  kv_RenderContext_SubmitDraw(&next);
  __glewDisableVertexAttribArray = g_realDisable;
  EXPECT_EQ(g_disableCalls, enabled);

  // Code 6 gives four unsigned bytes, not normalised; a member the program
  // lacks is reported and left unbound.
  static const LayoutMember members[] = {
      {"pos", "kvVector2F", 0, 8}, {"colour", "unsigned", 8, 4}, {"uv", "kvVector2F", 12, 8}};
  static const LayoutDescriptor layout = {20, "ColouredVertex", 3, members};
  kvVertexBuffer* vb = kv_VertexBuffer_AllocateTransient(context, 20 * 4, &layout);
  kv_VertexBuffer_AddAttribute(vb, 1, 0, 20, 4, "pos", "kvVector2F", 0, 8);
  kv_VertexBuffer_AddAttribute(vb, 6, 8, 20, 4, "colour", "unsigned", 8, 4);
  kv_VertexBuffer_AddAttribute(vb, 6, 12, 20, 4, "uv", "kvVector2F", 12, 8);
  ::testing::internal::CaptureStderr();
  const std::vector<kvVertexBinding>& bindings = getShaderBinding(context, QuadProgram(), vb);
  const std::string debugger = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(debugger.find("No matching vertex attribute 'vs_colour' in shader 'quad' for "
                          "ColouredVertex::colour\n"),
            std::string::npos)
      << debugger;
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(bindings[1].componentCount, 4);
  EXPECT_EQ(bindings[1].glType, uint32_t(GL_UNSIGNED_BYTE));
  EXPECT_EQ(bindings[1].normalized, 0);
  EXPECT_EQ(bindings[1].stride, 20);
  EXPECT_EQ(bindings[1].offset, 12);
  // Cached per (program, layout).
  EXPECT_EQ(&getShaderBinding(context, QuadProgram(), vb), &bindings);

  // Fewer attributes than layout members: the rest stay unbound, nothing is read past the list.
  static const LayoutDescriptor longer = {20, "LongerVertex", 3, members};
  kvVertexBuffer* shortList = kv_VertexBuffer_AllocateTransient(context, 80, &longer);
  kv_VertexBuffer_AddAttribute(shortList, 1, 0, 20, 4, "pos", "kvVector2F", 0, 8);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(getShaderBinding(context, QuadProgram(), shortList).size(), 1u);
  ::testing::internal::GetCapturedStderr();
  kv_RenderTarget_Free(target);
}

TEST(Programs, ConstantLayoutCheck) {
  kvShader* program = QuadProgram();
  const GLuint vs = glGetUniformBlockIndex(program->program, "VSConstants");
  const GLuint ps = glGetUniformBlockIndex(program->program, "PSConstants");
  ::testing::internal::CaptureStderr();
  kv_Shader_CheckConstantLayout(program, "VSConstants", vs, &kVSLayout);
  kv_Shader_CheckConstantLayout(program, "PSConstants", ps, &kPSLayout);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  static const LayoutMember wrong[] = {
      {"colour", "kvVector4F", 4, 16}, {"USETEXTURE", "int", 16, 4}, {"missing", "float", 20, 4}};
  static const LayoutDescriptor wrongLayout = {32, "WrongPSConstants", 3, wrong};
  ::testing::internal::CaptureStderr();
  kv_Shader_CheckConstantLayout(program, "PSConstants", ps, &wrongLayout);
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("quad -> WrongPSConstants: Constant 'colour' and uniform have mismatched "
                     "offsets: 4 != 0\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("quad -> WrongPSConstants: Constant 'USETEXTURE' and uniform have mismatched "
                     "types: 'int' != 'float'\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("quad -> WrongPSConstants: Constant 'missing' has no matching uniform in "
                     "uniform block 'PSConstants'.\n"),
            std::string::npos)
      << out;
}

void StageShaders() {
  std::filesystem::create_directories("x86/shaders/compiled");
  for (const char* name : {"quad_v.glsl", "quad_p.glsl", "broken_v.glsl", "broken_p.glsl"}) {
    std::filesystem::copy_file(Fixture(name), std::string("x86/shaders/compiled/") + name,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

TEST(Programs, LoadCompilesOnceByNameAndRefusesBrokenSources) {
  StageShaders();
  char name[8] = "quad";
  ::testing::internal::CaptureStderr();
  kvShader* first = kv_Shader_Load(name);
  std::strcpy(name, "xxxx");  // the caller's buffer is reused
  kvShader* second = kv_Shader_Load(std::string("quad").c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first->name, "quad");
  EXPECT_EQ(kv_Shader_Load(name), nullptr);  // "xxxx" has no files

  kvShader* pair = kv_Shader_Load_Separate("quad", "quad");
  ASSERT_NE(pair, nullptr);
  EXPECT_STREQ(pair->name, "quad_quad");
  EXPECT_EQ(kv_Shader_Load_Separate("quad", "quad"), pair);
  EXPECT_NE(pair, first);

  EXPECT_EQ(kv_Shader_Load("broken"), nullptr);
  const std::string debugger = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(debugger.find("broken vs:\n"), std::string::npos);
  const std::string log = ReadText("Vosk.log");
  EXPECT_GE(CountOf(log, "[OpenGL] Compiling shader: quad"), 2u);
  EXPECT_NE(log.find("[OpenGL] broken vs failed:"), std::string::npos);
  EXPECT_EQ(log.find("[OpenGL] quad vs failed:"), std::string::npos);
  EXPECT_EQ(debugger.find("mismatched"), std::string::npos);
  EXPECT_EQ(debugger.find("No matching"), std::string::npos);
}

// A program whose sources do not build is built once a run: asking again
// (the movie player asks at every frame) answers null without compiling or
// logging again, by name and as a pair.
TEST(Programs, AProgramThatFailedToBuildIsNotBuiltAgain) {
  StageShaders();
  for (const char* suffix : {"_v.glsl", "_p.glsl"}) {
    std::filesystem::copy_file(Fixture((std::string("broken") + suffix).c_str()),
                               std::string("x86/shaders/compiled/unbuildable") + suffix,
                               std::filesystem::copy_options::overwrite_existing);
  }
  const std::string before = ReadText("Vosk.log");
  ::testing::internal::CaptureStderr();
  for (int request = 0; request < 3; ++request) {
    EXPECT_EQ(kv_Shader_Load("unbuildable"), nullptr) << request;
    EXPECT_EQ(kv_Shader_Load_Separate("unbuildable", "quad"), nullptr) << request;
  }
  const std::string debugger = ::testing::internal::GetCapturedStderr();
  const std::string log = ReadText("Vosk.log").substr(before.size());
  EXPECT_EQ(CountOf(log, "[OpenGL] unbuildable vs failed:"), 1u) << log;
  EXPECT_EQ(CountOf(log, "[OpenGL] Compiling shader: unbuildable"), 1u) << log;
  EXPECT_EQ(CountOf(debugger, "unbuildable vs:\n"), 2u) << debugger;
  // A program that builds is still made and kept.
  EXPECT_NE(kv_Shader_Load("quad"), nullptr);
}

// Program binaries: the first run keeps the linked program in the cache
// folder, a new run loads it from there; a file that cannot be used falls
// back to compiling with one log line, still draws, and is written anew, so
// the run after it loads again.
// Makes file a sparse file of that size. False when the machine's file size
// limit (ulimit -f) does not allow it: the limit's signal is held off, so the
// test goes on instead of ending.
bool PlantSparseFile(const std::string& file, off_t size) {
  struct sigaction ignore = {};
  struct sigaction old = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  const int result = truncate(file.c_str(), size);
  const int error = errno;
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_TRUE(result == 0 || error == EFBIG) << file << ": " << std::strerror(error);
  return result == 0;
}

TEST_F(FrameTest, ProgramCacheLoadsOnTheNextRunAndFallsBackFromBadFiles) {
  StageShaders();
  std::filesystem::remove_all("ProgramCacheTest");
  kv_Shader_SetProgramCacheFolder("ProgramCacheTest");
  kv_Shader_ForgetProgramsForTest();
  kvRenderTarget* target = kv_RenderTarget_Create(16, 16, kvFormat_8x4);
  ASSERT_NE(target, nullptr);
  const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  auto drawsWith = [&](kvShader* program, const std::string& what) {
    ASSERT_NE(program, nullptr) << what;
    kv_RenderContext_SetRenderTarget(context, 0, target);
    kv_RenderContext_SetDepthTarget(context, nullptr);
    kv_RenderContext_Clear(context, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    DrawRecord record = QuadDraw(context, colour, 0.0f);
    record.program = program;
    kv_RenderContext_SubmitDraw(&record);
    ExpectPixel(ReadTarget(context, 8, 8), 1.0f, 0.5f, 0.0f, 1.0f, what);
  };
  const std::string file = "ProgramCacheTest/quad.bin";
  const kvProgramCacheCounts start = kv_Shader_GetProgramCacheCounts();

  const char* const compiledLine = "[OpenGL] Compiling shader: quad";
  const char* const loadedLine = "[OpenGL] Loading shader from the program cache: quad";
  const size_t compiledLines = CountOf(ReadText("Vosk.log"), compiledLine);
  const size_t loadedLines = CountOf(ReadText("Vosk.log"), loadedLine);
  drawsWith(kv_Shader_Load("quad"), "first run");
  EXPECT_EQ(kv_Shader_GetProgramCacheCounts().stored, start.stored + 1);
  EXPECT_EQ(CountOf(ReadText("Vosk.log"), compiledLine), compiledLines + 1);
  EXPECT_EQ(CountOf(ReadText("Vosk.log"), loadedLine), loadedLines);
  const std::string good = ReadText(file);
  ASSERT_GT(good.size(), 24u);

  kv_Shader_ForgetProgramsForTest();  // the next run
  kvShader* loaded = kv_Shader_Load("quad");
  drawsWith(loaded, "from the cache");
  EXPECT_EQ(loaded->vertexShader, 0u);  // no compiled stage behind it
  EXPECT_EQ(kv_Shader_GetProgramCacheCounts().loaded, start.loaded + 1);
  EXPECT_EQ(kv_Shader_GetProgramCacheCounts().stored, start.stored + 1);
  EXPECT_NE(ReadText("Vosk.log")
                .find("[OpenGL] Program cache: linked programs are loaded from ProgramCacheTest/"),
            std::string::npos);
  // The log says the program was loaded, not compiled, and says so again
  // when it is asked for by name once more.
  EXPECT_EQ(kv_Shader_Load("quad"), loaded);
  EXPECT_EQ(CountOf(ReadText("Vosk.log"), compiledLine), compiledLines + 1);
  EXPECT_EQ(CountOf(ReadText("Vosk.log"), loadedLine), loadedLines + 2);

  const struct {
    const char* what;
    size_t keep;           // bytes kept (npos: all)
    size_t at;             // byte changed (npos: none)
    const char* logText;   // the reason in the log line
    off_t sparseSize = 0;  // a planted sparse file of this size instead
  } cases[] = {
      {"short header", 10, std::string::npos, "is damaged"},
      {"cut binary", good.size() - 1, std::string::npos, "is damaged"},
      {"wrong magic", std::string::npos, 0, "is damaged"},
      {"other sources or driver", std::string::npos, 9, "is out of date"},
      {"unknown binary format", std::string::npos, 17, "was refused by the driver"},
      // One byte over the cap, planted sparse: refused from its size, before
      // any read (a read would find it damaged instead).
      {"planted huge file", 0, std::string::npos, "is larger than 16 MB", (off_t{16} << 20) + 1},
  };
  for (const auto& c : cases) {
    std::string spoiled = good.substr(0, c.keep);
    if (c.at != std::string::npos) spoiled[c.at] = static_cast<char>(spoiled[c.at] ^ 0x5a);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << spoiled;
    if (c.sparseSize && !PlantSparseFile(file, c.sparseSize)) {
      std::cout << "[ NOT RUN  ] " << c.what << ": this machine limits the size of a file\n";
      continue;
    }
    const std::string line = std::string("[OpenGL] Program cache: ") + file + " " + c.logText +
                             "; quad is compiled from its sources";
    const size_t linesBefore = CountOf(ReadText("Vosk.log"), line);
    const kvProgramCacheCounts before = kv_Shader_GetProgramCacheCounts();
    kv_Shader_ForgetProgramsForTest();
    kvShader* program = kv_Shader_Load("quad");
    drawsWith(program, c.what);
    EXPECT_NE(program->vertexShader, 0u) << c.what;  // compiled
    const kvProgramCacheCounts after = kv_Shader_GetProgramCacheCounts();
    EXPECT_EQ(after.fallbacks, before.fallbacks + 1) << c.what;
    EXPECT_EQ(after.stored, before.stored + 1) << c.what;
    EXPECT_EQ(CountOf(ReadText("Vosk.log"), line), linesBefore + 1) << c.what;
    // Written anew: the next run loads it. (The driver's bytes are its own: a
    // binary made again may differ from the first.)
    kv_Shader_ForgetProgramsForTest();
    kvShader* again = kv_Shader_Load("quad");
    ASSERT_NE(again, nullptr) << c.what;
    drawsWith(again, std::string(c.what) + ", the next run");
    EXPECT_EQ(again->vertexShader, 0u) << c.what;
    const kvProgramCacheCounts next = kv_Shader_GetProgramCacheCounts();
    EXPECT_EQ(next.loaded, after.loaded + 1) << c.what;
    EXPECT_EQ(next.fallbacks, after.fallbacks) << c.what;
    EXPECT_EQ(next.stored, after.stored) << c.what;
  }

  kv_Shader_SetProgramCacheFolder(nullptr);
  kv_Shader_ForgetProgramsForTest();
  kv_RenderTarget_Free(target);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
