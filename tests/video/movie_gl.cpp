// A high-definition movie on a real GL 3.3 core context (Xvfb + Mesa): the
// quad that the movie queues shows its first frame, upright, over the picture.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "MovieGLEnvironment.h"
#include "OggWriter.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_RenderTarget.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Audio.h"
#include "render/HardwareOverlay.h"
#include "video/KineBase.h"
#include "video/MovieHD.h"

namespace fs = std::filesystem;

namespace {

void Quiet(const std::string&) {}

// A movie of 20 frames, 64 x 48: the first frame white above, black below.
void WriteMovie() {
  OggWriterOptions o;
  o.width = 64;
  o.height = 48;
  o.frames = 20;
  o.picture = [](int f, int w, int h, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    for (int row = 0; row < h; ++row) {
      std::memset(y + row * w, f == 0 && row < h / 2 ? 235 : 16, static_cast<size_t>(w));
    }
    std::memset(cb, 128, static_cast<size_t>(w * h / 4));
    std::memset(cr, 128, static_cast<size_t>(w * h / 4));
  };
  fs::create_directories("MoviesHD");
  ASSERT_TRUE(OggWriter_WriteFile("MoviesHD/first.ogv", o));
}

TEST(MovieHDGL, QuadShowsTheFirstFrame) {
  WriteMovie();
  KineSetLogFunction(Quiet);

  ASSERT_EQ(MovieHD_Start("first.snm", 0), 1);
  const MovieHDState& movie = MovieHD_GetState();
  ASSERT_NE(movie.surface, nullptr);
  kvRenderContext* context = kv_RenderContext_Get();
  kvRenderTarget* target = kv_RenderTarget_Create(64, 48, kvFormat_8x4);
  ASSERT_NE(target, nullptr);

  // Frames go on until the movie's quad is queued (buffering queues black).
  bool drawn = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!drawn && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(kv_Platform_BeginFrame(), 1);
    RenderBucket_Reset(HardwareOverlayBucket);
    MovieHD_Update(0);
    for (uint32_t i = 0; i < HardwareOverlayBucket->count; ++i) {
      const DrawRecord& r = HardwareOverlayBucket->records[i];
      drawn = drawn || (r.textureCount == 1 && r.textures[0] == movie.surface);
    }
    if (drawn) {
      kv_RenderContext_SetRenderTarget(context, 0, target);
      kv_RenderContext_SetDepthTarget(context, nullptr);
      kv_RenderContext_Clear(context, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
      RenderBucket_Draw(HardwareOverlayBucket, 1, nullptr, nullptr);
      glFinish();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kv_Platform_EndFrame();
  }
  ASSERT_TRUE(drawn);

  // Read the target back: GL rows run bottom-up.
  kv_RenderContext_SetRenderTarget(context, 0, target);
  kv_RenderContext_RenderTargetSetup(context);
  std::vector<uint8_t> rgba(64 * 48 * 4);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, 64, 48, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  auto at = [&](int x, int yFromTop) { return &rgba[((47 - yFromTop) * 64 + x) * 4]; };
  for (int x : {2, 32, 61}) {
    const uint8_t* top = at(x, 4);
    const uint8_t* bottom = at(x, 43);
    for (int c = 0; c < 3; ++c) {
      EXPECT_GT(top[c], 220) << "top x " << x << " channel " << c;
      EXPECT_LT(bottom[c], 30) << "bottom x " << x << " channel " << c;
    }
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  MovieHD_Stop();
  MovieHD_ReleaseKeptSurface();
  AudioDevice_CloseAll();  // the movie's channel stays open after it
  kv_RenderTarget_Free(target);
  KineSetLogFunction(nullptr);
  fs::remove_all("MoviesHD");
}

// The movie is opened once, through the resolver's opener: once the game
// has listed MoviesHD/, a link swapped in for the folder (to a folder
// outside the game's) is found when the next movie starts, and refused.
TEST(MovieHDGL, AFolderSwappedForALinkAfterTheListingIsRefused) {
  WriteMovie();
  KineSetLogFunction(Quiet);
  ASSERT_EQ(MovieHD_Start("first.snm", 0), 1);
  MovieHD_Stop();
  const fs::path outside = fs::path(::testing::TempDir()) / "vq_outside_movies";
  fs::remove_all(outside);
  fs::create_directories(outside);
  fs::copy_file("MoviesHD/first.ogv", outside / "first.ogv");
  fs::rename("MoviesHD", "MoviesHD.listed");
  fs::create_directory_symlink(outside, "MoviesHD");

  EXPECT_EQ(MovieHD_Start("first.snm", 0), 0);
  EXPECT_EQ(MovieHD_IsActive(), 0);

  MovieHD_Stop();
  MovieHD_ReleaseKeptSurface();
  AudioDevice_CloseAll();
  KineSetLogFunction(nullptr);
  fs::remove("MoviesHD");
  fs::remove_all("MoviesHD.listed");
  fs::remove_all(outside);
}

}  // namespace
