// The engine's cutscene glue handing a cutscene to the high-definition movie
// playback, on a real GL context so that the movie's surface and program are
// the renderer's own. A clip without a codec, made by the video manager in
// place of the decoder, stands in for the player's and the movie's quads are
// counted as they reach the overlay bucket; the codec library runs, but no
// classic movie plays.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "../render/RenderTestFrame.h"
#include "../video/MovieGLEnvironment.h"
#include "../video/VideoTestClips.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_Shader.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Audio.h"
#include "platform/kv_Thread.h"
#include "render/HardwareOverlay.h"
#include "std/std.h"
#include "std/stdDisplay.h"
#include "vembra/TolveHost.h"
#include "vembra/drevTolve.h"
#include "video/KineVideoManager.h"
#include "video/MovieHD.h"

namespace fs = std::filesystem;

namespace {

// A 16 x 16 picture; its frames are made ready by the test.
class HdClip : public StubClip {
 public:
  explicit HdClip(KineDataSource* source) : StubClip(16, 25.0f, 100.0f, "stub", source) {
    pictureWidth = pictureHeight = 16;
  }
};

HdClip* g_clip = nullptr;
// Clips made so far: a clip made anew may sit where the one before was freed.
int g_clipsMade = 0;

// The pixels of a surface's texture, four bytes each.
std::vector<uint8_t> TexturePixels(const kvSurface* surface) {
  std::vector<uint8_t> pixels(static_cast<size_t>(surface->width) * surface->height * 4);
  glBindTexture(GL_TEXTURE_2D, surface->texture);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  kv_RenderContext_NoteTextureBound();
  return pixels;
}

// The movie's quads on the overlay bucket (its black fills left out).
int MovieDraws() {
  int draws = 0;
  for (uint32_t i = 0; i < HardwareOverlayBucket->count; ++i)
    draws += HardwareOverlayBucket->records[i].program != ColorQuadProgram ? 1 : 0;
  return draws;
}

class TolveMovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostServices_CopyDefaults(&hs_);
    std_DefaultServices(&hs_);
    std_Startup(&hs_);
    // The clock stands still, so that the clip's clock moves only when the test moves it.
    kv_Platform_HoldTicksForTest(1000);
    g_clip = nullptr;
    RenderBucket_Reset(HardwareOverlayBucket);
    savedGameState_ = GameState;
    GameState = 2;
    // The window display, open: the frame buffer takes its one mode.
    stdDisplay_Startup();
    ASSERT_EQ(stdDisplay_Open(0), 1);

    drevTolveCalls& t = drevTolve_Calls();
    t.gammaTable = [] { return static_cast<const uint16_t*>(nullptr); };
    t.invalidateRect = [](const int*, int) {};

    MovieHDCalls& m = MovieHD_Calls();
    m.isNoFmv = [] { return 0; };
    KineVideoManager::SetClipMakerForTest(
        [](KineDataSource* source, int, int, bool, uint32_t) -> KineVideoClip* {
          ++g_clipsMade;
          return g_clip = new HdClip(source);
        });

    fs::create_directories("MoviesHD");
    std::ofstream("MoviesHD/anything.ogv", std::ios::binary);
    ASSERT_EQ(drevTolve_Initialize(&hs_, &module_), 0);
    ASSERT_EQ(module_.startup(), 0);
    ASSERT_EQ(drevTolve_CreateFrameBuffer(1), 0);
  }
  // Undone in the reverse order of SetUp.
  void TearDown() override {
    if (module_.shutdown) module_.shutdown();
    if (module_.uninitialize) module_.uninitialize();
    MovieHD_ReleaseKeptSurface();
    std::error_code ignored;
    fs::remove_all("MoviesHD", ignored);
    MovieHD_ResetCalls();
    KineVideoManager::SetClipMakerForTest(nullptr);
    AudioDevice_CloseAll();  // the sound bridge's channel
    RenderBucket_Reset(HardwareOverlayBucket);
    drevTolve_ResetCalls();
    stdDisplay_Close();
    GameState = savedGameState_;
    kv_Platform_ReleaseTicksForTest();
  }
  // Starts the movie (looping or not) and makes its first 16 frames ready.
  void StartMovie(int loop = 0) {
    ASSERT_EQ(drevTolve_Start("anything.snm", loop, 0, 0), 0);
    ASSERT_NE(g_clip, nullptr);
    for (int k = 0; k < 16; ++k) ASSERT_NE(g_clip->AddReady(k / 25.0f), nullptr);
  }
  // A frame of the game without a movie (whose update prepares the movie's
  // draws), StartMovie and the updates before the movie's clock plays (the
  // start's frame, the first frame shown), so that the next update plays it.
  void PlayMovie(int loop = 0) {
    ASSERT_EQ(drevTolve_Update(), 1);
    StartMovie(loop);
    ASSERT_EQ(drevTolve_Update(), 0);
    ASSERT_EQ(drevTolve_Update(), 0);
    ASSERT_TRUE(g_clip->IsPaused());
  }

  HostServices hs_;
  ModuleDescriptor module_{};
  RenderTestFrame frame_;
  int savedGameState_ = 0;
};

TEST_F(TolveMovieTest, HighDefinitionMoviesGoFirst) {
  // The game states in which the last frame stays on screen at the end.
  for (const auto& [state, hold] : {std::pair{2, 0}, std::pair{5, 1}}) {
    GameState = state;
    StartMovie();
    EXPECT_EQ(MovieHD_GetState().hold, hold) << state;
    drevTolve_Stop();
    drevTolve_Update();
  }
  PlayMovie();
  EXPECT_EQ(MovieHD_IsActive(), 1);
  EXPECT_EQ(TolveHost_IsMovieOpen(), 0);  // the classic player stays idle
  g_clip->GetTimer()->Seek(1.5f);
  RenderBucket_Reset(HardwareOverlayBucket);
  EXPECT_EQ(drevTolve_Update(), 0);
  EXPECT_EQ(MovieDraws(), 1);  // the movie's update drew it
  EXPECT_EQ(drevTolve_GetMovieTime(), 1500);
  // A stop request ends it at the next update.
  drevTolve_Stop();
  EXPECT_EQ(drevTolve_Update(), 1);
  EXPECT_EQ(MovieHD_GetState().manager, nullptr);
  EXPECT_EQ(MovieHD_IsActive(), 0);
  EXPECT_EQ(drevTolve_IsPlaying(), 0);

  // One whose sound runs dry: the movie's update finds it over, then the
  // final update draws the held last frame once more.
  GameState = 5;
  PlayMovie();
  EXPECT_EQ(drevTolve_Update(), 0);
  RunSoundDry(g_clip);
  EXPECT_EQ(drevTolve_Update(), 1);
  EXPECT_EQ(MovieHD_IsActive(), 0);
  const int draws = MovieDraws();
  EXPECT_EQ(drevTolve_Update(), 1);
  EXPECT_EQ(MovieDraws(), draws + 1);
  EXPECT_EQ(drevTolve_IsPlaying(), 0);
}

// A movie started to loop plays from its beginning again each time it is
// over, as a looping classic cutscene does, until a stop request ends it.
TEST_F(TolveMovieTest, ALoopingMovieStartsAgainUntilStopped) {
  PlayMovie(1);
  for (int pass = 0; pass < 2; ++pass) {
    const int made = g_clipsMade;
    EXPECT_EQ(drevTolve_Update(), 0);
    RunSoundDry(g_clip);
    EXPECT_EQ(drevTolve_Update(), 0) << "pass " << pass;
    ASSERT_EQ(g_clipsMade, made + 1) << "pass " << pass << ": not started again";
    EXPECT_EQ(drevTolve_IsPlaying(), 1);
    EXPECT_EQ(MovieHD_IsActive(), 1);
    for (int k = 0; k < 16; ++k) ASSERT_NE(g_clip->AddReady(k / 25.0f), nullptr);
    EXPECT_EQ(drevTolve_Update(), 0);  // the first frame, while the clock waits
  }
  drevTolve_Stop();
  EXPECT_EQ(drevTolve_Update(), 1);
  EXPECT_EQ(drevTolve_IsPlaying(), 0);
  EXPECT_EQ(MovieHD_IsActive(), 0);
}

// While no movie plays, the glue's updates prepare the high-definition
// movie's draws once in a render context (its quad and its black fill, both
// covering no pixel), so that the first movie's frames do not make the
// driver's new draw states; the movie then shows its first frame in the
// first update after its start's frame.
TEST_F(TolveMovieTest, UpdatesWithoutAMoviePrepareItsDrawsOnceInAContext) {
  ASSERT_TRUE(kv_Platform_InitGFX());  // a context set up anew
  RenderBucket_Reset(HardwareOverlayBucket);
  EXPECT_EQ(drevTolve_Update(), 1);
  ASSERT_EQ(HardwareOverlayBucket->count, 2u);
  EXPECT_EQ(HardwareOverlayBucket->records[0].program, kv_Shader_Load("textured_quad"));
  EXPECT_EQ(HardwareOverlayBucket->records[1].program, ColorQuadProgram);
  EXPECT_EQ(drevTolve_Update(), 1);
  EXPECT_EQ(HardwareOverlayBucket->count, 2u);

  RenderBucket_Reset(HardwareOverlayBucket);
  StartMovie();
  EXPECT_EQ(drevTolve_Update(), 0);  // the start's frame: black
  EXPECT_EQ(MovieDraws(), 0);
  EXPECT_EQ(drevTolve_Update(), 0);
  EXPECT_EQ(MovieDraws(), 1);
  EXPECT_EQ(TexturePixels(MovieHD_GetState().surface)[0], 7);
}

// A second start stops the first movie before it starts: its picture is
// given up (the surface, kept for a movie of its size, shows black until the
// second movie's first frame), where a start alone would keep showing it.
TEST_F(TolveMovieTest, ASecondStartStopsTheFirstMovie) {
  PlayMovie();
  const kvSurface* first = MovieHD_GetState().surface;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(TexturePixels(first)[0], 7);  // the first movie's frame
  StartMovie();
  EXPECT_EQ(MovieHD_GetState().surface, first);
  EXPECT_TRUE(frame_.Get()->surfaceReleases.empty());
  MovieHD_Draw();
  const std::vector<uint8_t> pixels = TexturePixels(first);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), std::ptrdiff_t(pixels.size()));
  EXPECT_EQ(MovieHD_IsActive(), 1);
}

// The engine shuts down while a high-definition movie plays (the classic
// player is idle then): the movie is stopped with it, so its decoding and
// audio threads end before the program does.
TEST_F(TolveMovieTest, ShutdownStopsAHighDefinitionMovie) {
  PlayMovie();
  module_.shutdown();
  EXPECT_EQ(MovieHD_GetState().manager, nullptr);
  EXPECT_EQ(MovieHD_GetState().surface, nullptr);
  EXPECT_EQ(MovieHD_IsActive(), 0);
  module_.shutdown = nullptr;  // done
}

}  // namespace
