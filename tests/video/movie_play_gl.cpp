// High-definition movie playback over a fake clip that the video manager
// makes in place of the decoder, on a real GL context so that the movie's
// surfaces, its program, the back buffer and the overlay bucket its quads and
// black fills go to are the renderer's own; and one movie played by the real
// player with its decoding worker, its sound's clock moved by hand.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../render/RenderTestFrame.h"
#include "MovieGLEnvironment.h"
#include "OggWriter.h"
#include "VideoTestClips.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_RenderTarget.h"
#include "gfx/kv_Shader.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Audio.h"
#include "platform/kv_Language.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_Registry.h"
#include "platform/kv_RenderHooks.h"
#include "platform/kv_Thread.h"
#include "render/HardwareOverlay.h"
#include "render/kv_Layouts.h"
#include "std/std.h"
#include "video/KineVideoManager.h"
#include "video/MovieHD.h"
#include "video/kvaudio_AudioInterface.h"

namespace fs = std::filesystem;

namespace {

// A clip whose ready frames the test makes, each filled with one byte value.
class MovieClip : public StubClip {
 public:
  MovieClip(int pictureW, int pictureH, int codedW, int codedH, KineDataSource* source)
      : StubClip(16, 25.0f, 100.0f, "stub", source) {
    width = stride = codedW;
    height = codedH;
    pictureWidth = pictureW;
    pictureHeight = pictureH;
    frameQueue->SetSize(16);  // frames of the coded size
  }
  void SetPictureOffset(int x, int y) {
    pictureX = x;
    pictureY = y;
  }
  // n ready frames due from time t on, frame k filled with value + k.
  void AddFrames(int n, float t = 0.0f, uint8_t value = 1) {
    for (int k = 0; k < n; ++k) {
      KineVideoFrame* f = frameQueue->TakeFreeFrame();
      ASSERT_NE(f, nullptr);
      f->timeToDisplay = t + k / 25.0f;
      std::memset(f->GetBuffer(), value + k, f->bufferSize);
      frameQueue->Lock();
      f->ready = true;
      frameQueue->Unlock();
    }
  }
};

// What the fakes saw and answer.
struct Fakes {
  int noFmv = 0;
  int pictureW = 64, pictureH = 32, codedW = 64, codedH = 32;
  std::string clipPath;
  int clipMode = -1, clipPrecached = -1, clipPot = -1;
  uint32_t clipTrack = 99;
  MovieClip* clip = nullptr;
};
Fakes* g_fakes = nullptr;

// The video manager's clips: a MovieClip of the fakes' sizes, noting what
// the manager asked for.
KineVideoClip* MakeClip(KineDataSource* source, int mode, int precached, bool pot, uint32_t track) {
  g_fakes->clipPath = source->Describe();
  g_fakes->clipMode = mode;
  g_fakes->clipPrecached = precached;
  g_fakes->clipPot = pot ? 1 : 0;
  g_fakes->clipTrack = track;
  g_fakes->clip =
      new MovieClip(g_fakes->pictureW, g_fakes->pictureH, g_fakes->codedW, g_fakes->codedH, source);
  return g_fakes->clip;
}

// Gives the window, and with it the back buffer, a size.
void SetBackBuffer(int width, int height) {
  SDL_SetWindowSize(SDL_GL_GetCurrentWindow(), width, height);
  allocateDefaultBuffers();
  kvRenderTarget* colour = nullptr;
  int w = 0, h = 0;
  kv_Platform_GetBackBuffer(&colour, nullptr);
  if (colour) kv_RenderTarget_GetInfo(colour, &w, &h, nullptr);
  ASSERT_EQ(w, width);
  ASSERT_EQ(h, height);
}

// The pixels of the surface's texture (four bytes each, in the order the
// frames hold them).
std::vector<uint8_t> TexturePixels(const kvSurface* surface) {
  std::vector<uint8_t> pixels(static_cast<size_t>(surface->width) * surface->height * 4);
  glBindTexture(GL_TEXTURE_2D, surface->texture);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  kv_RenderContext_NoteTextureBound();
  return pixels;
}

// An empty file where the movie driver looks for the replacement of name.snm.
void PlaceMovie(const std::string& name) {
  fs::create_directories("MoviesHD");
  std::ofstream("MoviesHD/" + name + ".ogv", std::ios::binary);
}

// A movie of one frame whose picture fills it.
bool WriteOneFrameMovie(const std::string& path, int width, int height) {
  OggWriterOptions o;
  o.width = o.pictureWidth = width;
  o.height = o.pictureHeight = height;
  o.frames = 1;
  return OggWriter_WriteFile(path, o);
}

// A clip of 1920 x 1080 pictures (coded 1920 x 1088) of `frames` frames.
OggWriterOptions FullHdClip(int frames) {
  OggWriterOptions o;
  o.width = o.pictureWidth = 1920;
  o.height = 1088;
  o.pictureHeight = 1080;
  o.frames = frames;
  return o;
}

class MovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fakes = &fakes;
    KineSetLogFunction(LogCapture::Log);
    kv_Platform_HoldTicksForTest(ticks);
    savedLanguage = kv_Language_Get();
    kv_Language_Set(0);
    // The movie's quad is prepared in this render context (the tests of that
    // set a context up anew), so that a test's draws are its movie's own.
    MovieHD_PrepareDraw();
    RenderBucket_Reset(HardwareOverlayBucket);
    PlaceMovie("intro");
    // The clips are the fakes'; the -nofmv switch and the gamma too.
    KineVideoManager::SetClipMakerForTest(MakeClip);
    MovieHDCalls& c = MovieHD_Calls();
    c.isNoFmv = [] { return g_fakes->noFmv; };
    c.getGamma = [] { return 1.5f; };
  }
  void TearDown() override {
    MovieHD_Stop();
    MovieHD_ReleaseKeptSurface();
    kvaudio_SetChannel(nullptr);
    KineVideoManager::SetClipMakerForTest(nullptr);
    AudioDevice_CloseAll();  // the sound bridges' channel
    SetBackBuffer(640, 480);
    MovieHD_SetCommentaryDuck(0);
    MovieHD_ResetCalls();
    RenderBucket_Reset(HardwareOverlayBucket);
    kv_Registry_ResetForTest();
    kv_RenderHooks_CheckDisplaySettings();  // the widescreen flag of the empty settings
    kv_Language_Set(savedLanguage);
    kv_Platform_ReleaseTicksForTest();
    KineSetLogFunction(nullptr);
    std::error_code ignored;
    fs::remove_all("MoviesHD", ignored);
    g_fakes = nullptr;
  }
  int Start(const char* name, int hold) {
    const int started = MovieHD_Start(name, hold);
    NoteUploads();
    return started;
  }
  void Update(int final) {
    MovieHD_Update(final);
    NoteUploads();
  }
  // Starts "intro.snm" with 16 frames ready and runs its updates before the
  // clock plays (the start's frame, the first frame shown), so that the next
  // update plays.
  MovieClip* StartPlaying(int hold) {
    EXPECT_EQ(Start("intro.snm", hold), 1);
    fakes.clip->AddFrames(16);
    const size_t uploaded = uploads.size();
    Update(0);
    Update(0);
    EXPECT_EQ(uploads.size(), uploaded + 1);
    return fakes.clip;
  }
  // One update at the given clip time (the clock stands still, so that the
  // manager leaves the clip's clock where it is); the draws it made.
  size_t UpdateAt(float t, int final = 0) {
    fakes.clip->GetTimer()->Seek(t);
    const size_t before = Draws().size();
    Update(final);
    return Draws().size() - before;
  }
  // A quad whose six vertices are all at one place: a draw prepared ahead,
  // which covers no pixel.
  static bool CoversNothing(const DrawRecord& r) {
    if (!r.vertexBuffer || kv_VertexBuffer_GetSize(r.vertexBuffer) != 120) return false;
    const auto* v = reinterpret_cast<const VideoQuadVertex*>(r.vertexBuffer->data);
    for (int i = 1; i < 6; ++i) {
      if (v[i].Position.x != v[0].Position.x || v[i].Position.y != v[0].Position.y) return false;
    }
    return true;
  }
  // The draws prepared ahead on the overlay since the test began.
  static std::vector<DrawRecord> Prepared() {
    std::vector<DrawRecord> prepared;
    for (uint32_t i = 0; i < HardwareOverlayBucket->count; ++i) {
      const DrawRecord& r = HardwareOverlayBucket->records[i];
      if (CoversNothing(r)) prepared.push_back(r);
    }
    return prepared;
  }
  // The movie's quads queued on the overlay since the test began.
  static std::vector<DrawRecord> Draws() {
    std::vector<DrawRecord> draws;
    for (uint32_t i = 0; i < HardwareOverlayBucket->count; ++i) {
      const DrawRecord& r = HardwareOverlayBucket->records[i];
      if (r.program != ColorQuadProgram && !CoversNothing(r)) draws.push_back(r);
    }
    return draws;
  }
  void AdvanceClock(uint32_t milliseconds) {
    ticks += milliseconds;
    kv_Platform_HoldTicksForTest(ticks);
  }
  // A quad from corner to corner of the back buffer.
  static bool CoversAll(const DrawRecord& r) {
    if (!r.vertexBuffer || kv_VertexBuffer_GetSize(r.vertexBuffer) != 120) return false;
    const auto* v = reinterpret_cast<const VideoQuadVertex*>(r.vertexBuffer->data);
    float left = 1, right = -1, bottom = 1, top = -1;
    for (int i = 0; i < 6; ++i) {
      left = std::min(left, v[i].Position.x);
      right = std::max(right, v[i].Position.x);
      bottom = std::min(bottom, v[i].Position.y);
      top = std::max(top, v[i].Position.y);
    }
    return left == -1.0f && right == 1.0f && bottom == -1.0f && top == 1.0f;
  }
  // The black fills over the whole picture queued on the overlay since the
  // test began (not the bands beside a movie's picture).
  uint32_t BlackFills() const {
    uint32_t fills = 0;
    for (uint32_t i = 0; i < HardwareOverlayBucket->count; ++i) {
      const DrawRecord& r = HardwareOverlayBucket->records[i];
      fills += r.program == ColorQuadProgram && CoversAll(r) ? 1 : 0;
    }
    return fills;
  }
  // Each frame uploaded into the movie's surface gives it new content: the
  // first byte of each such upload, in order (a new surface starts afresh).
  void NoteUploads() {
    const kvSurface* s = MovieHD_GetState().surface;
    if (!s) return;
    if (s != seenSurface) {
      seenSurface = s;
      seenSerial = s->contentSerial;
      return;
    }
    if (s->contentSerial == seenSerial) return;
    seenSerial = s->contentSerial;
    uploads.push_back(TexturePixels(s)[0]);
  }

  Fakes fakes;
  RenderTestFrame frame;
  uint32_t ticks = 1000;
  int savedLanguage = 0;
  const kvSurface* seenSurface = nullptr;
  uint64_t seenSerial = 0;
  std::vector<uint8_t> uploads;
};

// The end-time column of cutscenes.txt, as the cutscene list gives it.
struct CutsceneList {
  explicit CutsceneList(const std::string& text) {
    std_FillServices(&services);
    saved = std_pHS;
    std_pHS = &services;
    std::ofstream("cutscenes.txt", std::ios::binary) << text;
    MovieHD_ReadCutsceneTable();
  }
  ~CutsceneList() {
    fs::remove("cutscenes.txt");
    MovieHD_ReadCutsceneTable();
    std_pHS = saved;
  }
  HostServices services{};
  HostServices* saved = nullptr;
};

}  // namespace

TEST_F(MovieTest, StartFormsThePathAndCreatesThePlayer) {
  // The set-up's prepared draw releases its sample picture when this is the
  // first movie test in its render context: the releases counted are this
  // test's own.
  const size_t released = frame.Get()->surfaceReleases.size();
  kv_Language_Set(1);  // German
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("movie_start.log"), 1);
  ASSERT_EQ(Start("intro.snm", 0), 1);
  kv_Log_ResetForTest();
  // The player opens the host path of "MoviesHD/intro.ogv", and the log
  // names it with the separator the log's other paths have.
  EXPECT_EQ(fakes.clipPath, "MoviesHD/intro.ogv");
  std::ifstream in("movie_start.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("[Video] - starting playback of MoviesHD/intro.ogv\n"), std::string::npos)
      << log;
  EXPECT_EQ(fakes.clipMode, TH_RGBX);
  EXPECT_EQ(fakes.clipPrecached, 16);
  EXPECT_EQ(fakes.clipPot, 0);
  EXPECT_EQ(fakes.clipTrack, 2u);
  const MovieHDState& s = MovieHD_GetState();
  ASSERT_NE(s.manager, nullptr);
  EXPECT_EQ(s.manager->GetWorkerCount(), 1);
  EXPECT_NE(s.manager->GetAudioFactory(), nullptr);
  EXPECT_TRUE(fakes.clip->IsPaused());
  EXPECT_EQ(s.buffering, 1);
  EXPECT_EQ(MovieHD_IsActive(), 1);
  EXPECT_EQ(MovieHD_IsRunning(), 1);
  EXPECT_EQ(s.endTime, 0xFFFFFFFFu);
  ASSERT_NE(s.surface, nullptr);
  EXPECT_EQ(s.surface->width, 64);
  EXPECT_EQ(s.surface->height, 32);
  EXPECT_EQ(s.surface->format, 4u);

  // A second movie of the same size keeps the surface; another size replaces it.
  kvSurface* first = s.surface;
  PlaceMovie("other");
  PlaceMovie("wide");
  ASSERT_EQ(Start("other.snm", 0), 1);
  EXPECT_EQ(s.surface, first);
  EXPECT_EQ(frame.Get()->surfaceReleases.size(), released);
  fakes.pictureW = 128;
  fakes.codedW = 128;
  ASSERT_EQ(Start("wide.snm", 0), 1);
  ASSERT_EQ(frame.Get()->surfaceReleases.size(), released + 1);
  EXPECT_EQ(frame.Get()->surfaceReleases[released], first);
  EXPECT_EQ(s.surface->width, 128);

  MovieHD_Stop();
  EXPECT_EQ(s.manager, nullptr);
  EXPECT_EQ(s.surface, nullptr);
  EXPECT_EQ(MovieHD_IsActive(), 0);
}

// A stopped movie's surface waits out of sight for the next movie of its
// size, which draws it black until its own first frame; a movie of another
// size, or one in a context set up since, does not take it.
TEST_F(MovieTest, AStoppedMoviesSurfaceServesTheNextOfItsSize) {
  const size_t released = frame.Get()->surfaceReleases.size();  // the set-up's, if any
  const MovieHDState& s = MovieHD_GetState();
  StartPlaying(0);
  ASSERT_EQ(UpdateAt(0.0f), 1u);
  kvSurface* first = s.surface;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(TexturePixels(first)[0], 1);
  MovieHD_Stop();
  EXPECT_EQ(s.surface, nullptr);
  EXPECT_EQ(frame.Get()->surfaceReleases.size(), released);

  ASSERT_EQ(Start("intro.snm", 0), 1);
  EXPECT_EQ(s.surface, first);
  MovieHD_Draw();  // before any frame of this movie
  const std::vector<uint8_t> pixels = TexturePixels(first);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), std::ptrdiff_t(pixels.size()));
  fakes.clip->AddFrames(16, 0.0f, 7);
  Update(0);  // the start's frame
  ASSERT_EQ(UpdateAt(0.0f), 1u);
  EXPECT_EQ(TexturePixels(first)[0], 7);
  MovieHD_Stop();

  fakes.pictureW = fakes.codedW = 128;
  ASSERT_EQ(Start("intro.snm", 0), 1);
  EXPECT_NE(s.surface, first);
  ASSERT_EQ(frame.Get()->surfaceReleases.size(), released + 1);
  EXPECT_EQ(frame.Get()->surfaceReleases[released], first);
  EXPECT_NE(first->texture, 0u);
  kvSurface* wide = s.surface;
  MovieHD_Stop();

  // A context set up anew: the kept texture's name is not this context's to
  // use or delete.
  ASSERT_TRUE(kv_Platform_InitGFX());
  ASSERT_EQ(Start("intro.snm", 0), 1);
  EXPECT_NE(s.surface, wide);
  ASSERT_EQ(frame.Get()->surfaceReleases.size(), released + 2);
  EXPECT_EQ(frame.Get()->surfaceReleases[released + 1], wide);
  EXPECT_EQ(wide->texture, 0u);
}

TEST_F(MovieTest, StartRefusals) {
  struct Case {
    const char* name;
    int noFmv, exists;
    bool throws;
  } cases[] = {
      {"intro.snm", 1, 1, false},  // -nofmv
      {"intro.snm", 0, 0, false},  // no .ogv
      {"intro.snm", 0, 1, true},   // the player refuses the file
      {"intro.avi", 0, 1, false},  // no ".snm" in the name
      {nullptr, 0, 1, false},
  };
  for (const Case& c : cases) {
    fakes.noFmv = c.noFmv;
    if (c.exists) {
      PlaceMovie("intro");
    } else {
      fs::remove("MoviesHD/intro.ogv");
    }
    // The decoder itself refuses the (empty) file.
    KineVideoManager::SetClipMakerForTest(c.throws ? nullptr : MakeClip);
    EXPECT_EQ(Start(c.name, 0), 0) << (c.name ? c.name : "null");
    EXPECT_EQ(MovieHD_IsActive(), 0);
  }
  fakes.noFmv = 0;
  KineVideoManager::SetClipMakerForTest(MakeClip);
  // A path of 260 characters is refused, though its file is there.
  PlaceMovie(std::string(250, 'a'));
  EXPECT_EQ(Start((std::string(250, 'a') + ".snm").c_str(), 0), 0);
  // 259 characters fit the buffer.
  PlaceMovie(std::string(246, 'a'));
  EXPECT_EQ(Start((std::string(246, 'a') + ".snm").c_str(), 0), 1);
}

TEST_F(MovieTest, AudioTrackFromTheLanguage) {
  const std::pair<int, int> cases[] = {{0, 0}, {1, 2}, {2, 1}, {3, 4},
                                       {4, 3}, {5, 5}, {6, 0}, {-1, 0}};
  for (auto [language, track] : cases) {
    kv_Language_Set(language);
    EXPECT_EQ(MovieHD_GetAudioTrack(), track) << language;
  }
}

// One new thing a frame while the clock waits: the start's frame makes
// nothing more, the next one the texture's storage (black), the first frame
// shows as soon as it is decoded. The clock plays from the update after the
// one that showed it, once the next frame is decoded too, however many more
// frames the queue has room for; the frame shown is not sent again.
TEST_F(MovieTest, TheClockPlaysOnceTheFirstFrameIsShownAndTheNextDecoded) {
  ASSERT_EQ(Start("intro.snm", 0), 1);
  const kvSurface* surface = MovieHD_GetState().surface;
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->hasStorage, 0);
  AdvanceClock(100);
  Update(0);
  EXPECT_EQ(BlackFills(), 1u);
  EXPECT_EQ(surface->hasStorage, 0);
  Update(0);
  EXPECT_EQ(BlackFills(), 2u);
  EXPECT_TRUE(Draws().empty());
  EXPECT_EQ(surface->hasStorage, 1);
  EXPECT_TRUE(uploads.empty());

  fakes.clip->AddFrames(1);
  AdvanceClock(100);
  Update(0);
  EXPECT_EQ(uploads, std::vector<uint8_t>{1});
  const std::vector<uint8_t> pixels = TexturePixels(surface);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 1), std::ptrdiff_t(pixels.size()));
  EXPECT_EQ(Draws().size(), 1u);
  // The worker is not ahead yet: the clock waits, the picture stays.
  AdvanceClock(100);
  Update(0);
  EXPECT_EQ(Draws().size(), 2u);
  EXPECT_TRUE(fakes.clip->IsPaused());
  EXPECT_EQ(MovieHD_GetState().buffering, 1);

  fakes.clip->AddFrames(1, 1 / 25.0f, 2);
  Update(0);
  EXPECT_FALSE(fakes.clip->IsPaused());
  EXPECT_EQ(MovieHD_GetState().buffering, 0);
  EXPECT_EQ(fakes.clip->GetReadyFrameCount(), 1);
  EXPECT_EQ(fakes.clip->GetDisplayedFrames(), 1);
  EXPECT_EQ(uploads.size(), 1u);
  UpdateAt(1 / 25.0f);
  EXPECT_EQ(uploads, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(Draws().size(), 4u);
  EXPECT_EQ(BlackFills(), 2u);
}

// A movie started in a render context where no frame of the game prepared
// its draw (one started before the game's first frame) prepares it in a
// frame before its picture: a quad of the movie's program and sampler over a
// small picture of its format, and the black fill, both covering no pixel.
// The picture, though decoded, waits for the next frame; a later movie in
// the context shows it at once.
TEST_F(MovieTest, AMovieInAContextNotYetPreparedPreparesItsDrawAheadOfItsPicture) {
  ASSERT_TRUE(kv_Platform_InitGFX());  // a context set up anew
  ASSERT_EQ(Start("intro.snm", 0), 1);
  fakes.clip->AddFrames(1);
  Update(0);  // the start's frame
  EXPECT_TRUE(Prepared().empty());
  Update(0);
  const std::vector<DrawRecord> prepared = Prepared();
  ASSERT_EQ(prepared.size(), 2u);
  const DrawRecord& r = prepared[0];
  EXPECT_EQ(r.program, kv_Shader_Load("textured_quad"));
  EXPECT_EQ(r.blendEnabled, 0);
  EXPECT_EQ(r.samplerStates[0].filter, 1);
  EXPECT_EQ(r.samplerStates[0].mipFilter, 1);
  ASSERT_NE(r.textures[0], nullptr);
  EXPECT_NE(r.textures[0], MovieHD_GetState().surface);
  EXPECT_EQ(r.textures[0]->format, MovieHD_GetState().surface->format);
  EXPECT_EQ(prepared[1].program, ColorQuadProgram);
  EXPECT_EQ(BlackFills(), 2u);
  EXPECT_TRUE(Draws().empty());
  EXPECT_TRUE(uploads.empty());
  Update(0);
  EXPECT_EQ(uploads, std::vector<uint8_t>{1});
  EXPECT_EQ(Draws().size(), 1u);
  MovieHD_Stop();

  ASSERT_EQ(Start("intro.snm", 0), 1);
  fakes.clip->AddFrames(1, 0.0f, 5);
  Update(0);  // the start's frame
  Update(0);
  EXPECT_EQ(uploads, (std::vector<uint8_t>{1, 5}));
  EXPECT_EQ(Draws().size(), 2u);
  EXPECT_EQ(Prepared().size(), 2u);
}

// Outside a movie, the draws' preparation also makes the surface of the
// game's largest high-definition movie, with its storage: the first such
// movie takes it as a later one takes the surface the movie before it left,
// black until its first frame, and makes no storage in its own frames.
TEST_F(MovieTest, OutsideAMovieTheSurfaceOfAHighDefinitionMovieIsMadeAhead) {
  ASSERT_TRUE(OggWriter_WriteFile("MoviesHD/intro.ogv", FullHdClip(1)));
  ASSERT_TRUE(kv_Platform_InitGFX());  // a context set up anew
  ASSERT_EQ(MovieHD_PrepareDraw(), 1);
  fakes.pictureW = fakes.codedW = 1920;
  fakes.pictureH = 1080;
  fakes.codedH = 1088;
  ASSERT_EQ(Start("intro.snm", 0), 1);
  const kvSurface* surface = MovieHD_GetState().surface;
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->hasStorage, 1);
  Update(0);  // the start's frame
  Update(0);
  EXPECT_EQ(BlackFills(), 2u);
  EXPECT_TRUE(Draws().empty());
}

// The preparation takes the size of the game's largest high-definition
// movie from the files' headers, with a heap in proportion to its picture
// (a quarter of a 1920 x 1080 one's 24 MB for 640 x 480, in whole MB); a game
// without one, or under -nofmv, gets nothing.
TEST_F(MovieTest, ThePreparationFitsTheGamesLargestMovieOrNone) {
  for (int side : {320, 640}) {
    ASSERT_TRUE(
        WriteOneFrameMovie("MoviesHD/road" + std::to_string(side) + ".ogv", side, side * 3 / 4));
  }
  std::ofstream("MoviesHD/broken.ogv", std::ios::binary) << "OggS but nothing more";
  ASSERT_TRUE(kv_Platform_InitGFX());
  ASSERT_EQ(MovieHD_PrepareDraw(), 1);
  MovieHDPrepared made = MovieHD_GetPreparedForTest();
  EXPECT_EQ(made.width, 640);
  EXPECT_EQ(made.height, 480);
  EXPECT_EQ(made.heapBytes, size_t{4} << 20);
  // The first movie of that size takes the surface made for it.
  fakes.pictureW = fakes.codedW = 640;
  fakes.pictureH = fakes.codedH = 480;
  ASSERT_EQ(Start("road640.snm", 0), 1);
  ASSERT_NE(MovieHD_GetState().surface, nullptr);
  EXPECT_EQ(MovieHD_GetState().surface->hasStorage, 1);
  MovieHD_Stop();
  MovieHD_ReleaseKeptSurface();

  fakes.noFmv = true;
  ASSERT_TRUE(kv_Platform_InitGFX());
  ASSERT_EQ(MovieHD_PrepareDraw(), 1);
  made = MovieHD_GetPreparedForTest();
  EXPECT_EQ(made.width, 0);
  EXPECT_EQ(made.heapBytes, 0u);

  fakes.noFmv = false;
  fs::remove_all("MoviesHD");
  ASSERT_TRUE(kv_Platform_InitGFX());
  ASSERT_EQ(MovieHD_PrepareDraw(), 1);
  made = MovieHD_GetPreparedForTest();
  EXPECT_EQ(made.width, 0);
  EXPECT_EQ(made.heapBytes, 0u);
}

// A movie file of nothing but its first page: the identification packet of
// a Theora stream whose frame is frameW x frameH pixels (whole macroblocks)
// and whose picture is pictureW x pictureH at (x, y) in it (70 bytes).
std::string HeaderOnly(int frameW, int frameH, int pictureW, int pictureH, int x = 0, int y = 0) {
  std::string page("OggS\0\2", 6);
  page.append(20, '\0');  // granule, serial, sequence, checksum
  page += '\1';           // one segment
  page += char(42);       // of the packet's 42 bytes
  page += "\x80theora\3\2\1";
  auto put = [&](uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) page += char(value >> (8 * i));
  };
  put(uint32_t(frameW / 16), 2);
  put(uint32_t(frameH / 16), 2);
  put(uint32_t(pictureW), 3);
  put(uint32_t(pictureH), 3);
  put(uint32_t(x), 1);
  put(uint32_t(y), 1);
  page.append(42 - 22, '\0');
  return page;
}

// The preparation believes no header past what the player plays: a file
// whose frame the player refuses (larger than 4096 x 4096 pixels, or a
// picture outside it) is skipped with a line naming it, and the surface
// stays at the size of the largest movie that plays. Each refused picture
// is larger than the playable movie's, so that believing it would show.
TEST_F(MovieTest, ThePreparationSkipsAHeaderThePlayerRefuses) {
  ASSERT_TRUE(WriteOneFrameMovie("MoviesHD/road.ogv", 640, 480));
  const struct {
    const char* name;
    std::string bytes;
  } refused[] = {
      {"huge.ogv", HeaderOnly(16384, 16384, 700, 500)},
      {"wide.ogv", HeaderOnly(4096 + 16, 4096, 704, 496)},
      {"outside.ogv", HeaderOnly(64, 64, 800, 600)},
      {"offset.ogv", HeaderOnly(720, 528, 720, 528, 1, 0)},
  };
  for (const auto& file : refused) {
    ASSERT_EQ(file.bytes.size(), 70u);
    std::ofstream("MoviesHD/" + std::string(file.name), std::ios::binary) << file.bytes;
  }
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("movie_prepare.log"), 1);
  ASSERT_TRUE(kv_Platform_InitGFX());
  ASSERT_EQ(MovieHD_PrepareDraw(), 1);
  kv_Log_ResetForTest();
  const MovieHDPrepared made = MovieHD_GetPreparedForTest();
  EXPECT_EQ(made.width, 640);
  EXPECT_EQ(made.height, 480);
  std::ifstream in("movie_prepare.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& file : refused) {
    EXPECT_NE(log.find("[Video] - MoviesHD/" + std::string(file.name) + " announces a "),
              std::string::npos)
        << log;
  }
}

// The scan looks at no more entries than a game holds, saying so, and a
// quit ends it with nothing made.
TEST_F(MovieTest, ThePreparationsScanIsBoundedAndStopsAtTheQuit) {
  ASSERT_TRUE(WriteOneFrameMovie("MoviesHD/road.ogv", 320, 240));
  kv_Platform_PostQuit();
  ASSERT_TRUE(kv_Platform_InitGFX());
  ASSERT_EQ(MovieHD_PrepareDraw(), 1);
  SDL_FlushEvent(SDL_QUIT);
  EXPECT_EQ(MovieHD_GetPreparedForTest().width, 0);
  EXPECT_EQ(MovieHD_GetPreparedForTest().heapBytes, 0u);

  for (int i = 0; i < kMovieHDMostEntries + 10; ++i)
    std::ofstream("MoviesHD/empty" + std::to_string(i) + ".ogv");
  kv_Log_ResetForTest();
  ASSERT_EQ(kv_Log_Open("movie_scan.log"), 1);
  ASSERT_TRUE(kv_Platform_InitGFX());
  ASSERT_EQ(MovieHD_PrepareDraw(), 1);
  kv_Log_ResetForTest();
  EXPECT_EQ(MovieHD_GetPreparedForTest().entries, kMovieHDMostEntries);
  std::ifstream in("movie_scan.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("[Video] - MoviesHD holds more than 1024 entries"), std::string::npos) << log;
}

// A clip of one frame: the clock plays once it is shown and the decoder has
// met the end of the data.
TEST_F(MovieTest, AClipOfOneFramePlaysOnceTheDataHasEnded) {
  ASSERT_EQ(Start("intro.snm", 0), 1);
  fakes.clip->AddFrames(1);
  Update(0);  // the start's frame
  Update(0);
  Update(0);
  EXPECT_TRUE(fakes.clip->IsPaused());
  EXPECT_EQ(uploads.size(), 1u);
  fakes.clip->lastStepMetEnd = true;  // the decoder has met the end of the data
  Update(0);
  EXPECT_FALSE(fakes.clip->IsPaused());
  EXPECT_EQ(uploads.size(), 1u);
}

TEST_F(MovieTest, GainFromVoiceVolumeUnderTheCommentaryCeiling) {
  const struct {
    float volume;
    int duck;
    float gain;
  } cases[] = {{127, 0, 1.0f}, {127, 1, 0.05f}, {3, 1, 3.0f / 127}, {63.5f, 0, 0.5f}};
  StartPlaying(0);
  for (const auto& c : cases) {
    ASSERT_EQ(kv_Registry_WriteFloat("VoiceVolume", c.volume), 1);
    MovieHD_SetCommentaryDuck(c.duck);
    Update(0);
    EXPECT_FLOAT_EQ(fakes.clip->GetAudioGain(), c.gain) << c.volume << " duck " << c.duck;
  }
}

TEST_F(MovieTest, FramesUploadedInOrderFromThePictureOffset) {
  fakes.pictureW = 40;
  fakes.pictureH = 20;
  fakes.codedW = 48;
  fakes.codedH = 32;
  ASSERT_EQ(Start("intro.snm", 0), 1);
  MovieClip* clip = fakes.clip;
  clip->AddFrames(16);
  clip->SetPictureOffset(4, 6);
  // Frame 0 marks its picture's corners.
  KineVideoFrame* f0 = clip->GetFrameQueue()->PeekReady();
  uint8_t* px = f0->GetBuffer();
  px[((6 * 48) + 4) * 4] = 0xA1;        // picture (0, 0)
  px[((25 * 48) + 43) * 4 + 3] = 0xA2;  // picture (39, 19), last byte
  px[((5 * 48) + 4) * 4] = 0xEE;        // above the picture: never copied
  Update(0);                            // the start's frame
  ASSERT_EQ(UpdateAt(0.0f), 1u);
  const std::vector<uint8_t> surface = TexturePixels(MovieHD_GetState().surface);
  EXPECT_EQ(surface[0], 0xA1);
  EXPECT_EQ(surface[(19 * 40 + 39) * 4 + 3], 0xA2);
  EXPECT_EQ(surface[4], 1);  // the rest of frame 0
  // Frames follow the clock; a late one is dropped, the frame not due waits.
  ASSERT_EQ(UpdateAt(0.0f), 1u);  // the clock plays: frame 0, already shown
  UpdateAt(1 / 25.0f);
  UpdateAt(3 / 25.0f + 0.001f);
  UpdateAt(3 / 25.0f + 0.01f);
  EXPECT_EQ(uploads, (std::vector<uint8_t>{0xA1, 2, 4}));
  EXPECT_EQ(clip->GetDroppedFrames(), 1);
  EXPECT_FLOAT_EQ(MovieHD_GetLastClipTime(), 3 / 25.0f + 0.01f);
}

TEST_F(MovieTest, NameNotListedPlaysUntilItsSoundRunsDry) {
  StartPlaying(0);
  EXPECT_EQ(UpdateAt(0.0f), 1u);
  EXPECT_EQ(UpdateAt(50.0f), 1u);  // no end time: still running
  EXPECT_EQ(MovieHD_IsRunning(), 1);
  RunSoundDry(fakes.clip);
  EXPECT_EQ(UpdateAt(50.1f), 0u);  // no extra draw
  EXPECT_EQ(MovieHD_IsRunning(), 0);
  EXPECT_EQ(MovieHD_IsActive(), 0);
  EXPECT_EQ(UpdateAt(50.2f, 1), 0u);
}

TEST_F(MovieTest, EndTimeSequences) {
  CutsceneList list(
      "# name, no-resume mark, end time in ms\n"
      "intro.snm 1 2000\r\n"
      "INTRO.SNM,1,500\n"
      "notime.snm 1\n");
  EXPECT_EQ(MovieHD_GetEndTime("intro.snm"), 2000u);
  EXPECT_EQ(MovieHD_GetEndTime("INTRO.SNM"), 500u);
  EXPECT_EQ(MovieHD_GetEndTime("Intro.snm"), 0xFFFFFFFFu);
  EXPECT_EQ(MovieHD_GetEndTime("notime.snm"), 0xFFFFFFFFu);

  // Hold set: one extra draw at the end time, then inactive; the final
  // update draws the last frame again.
  {
    SCOPED_TRACE("hold");
    StartPlaying(1);
    EXPECT_EQ(MovieHD_GetState().endTime, 2000u);
    EXPECT_EQ(UpdateAt(1.0f), 1u);
    const size_t uploaded = uploads.size();
    EXPECT_EQ(MovieHD_IsActive(), 1);
    EXPECT_EQ(UpdateAt(2.0f), 1u);        // the extra draw
    EXPECT_EQ(uploads.size(), uploaded);  // past the end nothing is uploaded
    EXPECT_EQ(MovieHD_IsRunning(), 0);
    EXPECT_EQ(MovieHD_IsActive(), 0);
    EXPECT_EQ(UpdateAt(2.1f, 1), 1u);
    MovieHD_Stop();
  }
  // Hold clear: one extra draw, still active until the sound runs dry; the
  // final update draws nothing.
  {
    SCOPED_TRACE("no hold");
    StartPlaying(0);
    // A clip with a sound track (a silent one ends after its extra draw).
    fakes.clip->SetAudioInterface(new kvaudio_AudioInterface(fakes.clip, 2, KVAUDIO_RATE, false));
    EXPECT_EQ(UpdateAt(1.0f), 1u);
    EXPECT_EQ(UpdateAt(2.0f), 1u);
    EXPECT_EQ(MovieHD_IsRunning(), 0);
    EXPECT_EQ(MovieHD_IsActive(), 1);
    EXPECT_EQ(UpdateAt(2.5f), 0u);
    EXPECT_EQ(MovieHD_IsActive(), 1);
    RunSoundDry(fakes.clip);
    EXPECT_EQ(UpdateAt(3.0f), 0u);
    EXPECT_EQ(MovieHD_IsActive(), 0);
    EXPECT_EQ(UpdateAt(3.1f, 1), 0u);
  }
}

// A clip without a sound track: over once the decoder met the end of its
// data and its last frame was shown, or after the draw owed at its end time;
// with hold set the final update draws the last frame again.
TEST_F(MovieTest, SilentClipEndsAfterItsLastFrameOrAtItsEndTime) {
  CutsceneList list("timed.snm 1 2000\n");
  PlaceMovie("timed");
  for (const char* name : {"intro.snm", "timed.snm"}) {
    for (int hold : {0, 1}) {
      SCOPED_TRACE(testing::Message() << name << " hold " << hold);
      ASSERT_EQ(Start(name, hold), 1);
      fakes.clip->AddFrames(16);
      ASSERT_EQ(fakes.clip->GetAudioInterface(), nullptr);
      fakes.clip->lastStepMetEnd = true;  // all of the data is decoded
      Update(0);                          // the start's frame
      EXPECT_EQ(UpdateAt(0.0f), 1u);      // the first frame shown
      EXPECT_EQ(UpdateAt(0.3f), 1u);
      EXPECT_EQ(MovieHD_IsActive(), 1);
      if (std::string(name) == "timed.snm") {
        EXPECT_EQ(UpdateAt(2.0f), 1u);  // the end time: the extra draw
        EXPECT_EQ(MovieHD_IsRunning(), 0);
        EXPECT_EQ(UpdateAt(2.1f), 0u);
      } else {
        EXPECT_EQ(UpdateAt(15 / 25.0f + 0.01f), 1u);  // the last frame
        EXPECT_EQ(MovieHD_IsActive(), 1);
        EXPECT_EQ(UpdateAt(15 / 25.0f + 0.05f), 0u);
        EXPECT_EQ(MovieHD_IsRunning(), 0);
      }
      EXPECT_EQ(MovieHD_IsActive(), 0);
      EXPECT_EQ(UpdateAt(2.2f, 1), hold ? 1u : 0u);
      MovieHD_Stop();
    }
  }
}

TEST_F(MovieTest, UpdateWithoutClipTouchesNothing) {
  StartPlaying(1);
  UpdateAt(0.0f);
  MovieHD_Stop();
  const size_t draws = Draws().size();
  AdvanceClock(40);
  Update(1);
  Update(0);
  EXPECT_EQ(Draws().size(), draws);
  EXPECT_EQ(MovieHD_GetState().previousTicks, ticks);
}

TEST_F(MovieTest, QuadExtents) {
  const struct {
    int sw, sh, bw, bh, widescreen;
    float x, y;
  } cases[] = {
      {640, 480, 1280, 720, 0, 0.75f, 1.0f},  // pillar-boxed
      {640, 480, 640, 480, 0, 1.0f, 1.0f},
      {640, 480, 1280, 1024, 0, 1.0f, 0.9375f},  // narrower than 4:3: letterboxed
      {1280, 720, 1280, 720, 0, 1.0f, 1.0f},     // 16:9 on 16:9
      {640, 480, 1280, 720, 1, 1.0f, 1.0f},      // widescreen: the height, 4:3 wide
      // Wider than the room the window gives it: fitted to the width,
      // letterboxed, whole.
      {1280, 720, 640, 480, 0, 1.0f, 0.75f},        // 16:9 in 4:3
      {1280, 720, 1280, 1024, 0, 1.0f, 0.703125f},  // 16:9 narrower than 4:3
      {2560, 1080, 1280, 720, 0, 1.0f, 0.75f},      // 21:9 on 16:9
      {1280, 720, 640, 480, 1, 1.0f, 0.75f},        // widescreen: 16:9 in 4:3
  };
  for (const auto& c : cases) {
    fakes.pictureW = c.sw;
    fakes.pictureH = c.sh;
    fakes.codedW = fakes.codedH = 16;  // the frames play no part here
    SetBackBuffer(c.bw, c.bh);
    ASSERT_EQ(kv_Registry_WriteFloat("Widescreen", c.widescreen ? 2.0f : 0.0f), 1);
    kv_RenderHooks_CheckDisplaySettings();
    ASSERT_EQ(Start("intro.snm", 0), 1);
    MovieHD_Draw();
    const auto* v = reinterpret_cast<const VideoQuadVertex*>(Draws().back().vertexBuffer->data);
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " on " << c.bw << "x" << c.bh
                                    << " widescreen " << c.widescreen);
    EXPECT_FLOAT_EQ(v[1].Position.x, c.x);
    EXPECT_FLOAT_EQ(v[1].Position.y, c.y);
    EXPECT_FLOAT_EQ(v[2].Position.x, -c.x);
    EXPECT_FLOAT_EQ(v[2].Position.y, -c.y);
    MovieHD_Stop();
  }
}

TEST_F(MovieTest, QuadVerticesLayoutsAndDrawRecord) {
  fakes.pictureW = fakes.codedW = 640;
  fakes.pictureH = fakes.codedH = 480;
  SetBackBuffer(1280, 720);
  ASSERT_EQ(Start("intro.snm", 0), 1);
  MovieHD_Draw();
  const std::vector<DrawRecord> draws = Draws();
  ASSERT_EQ(draws.size(), 1u);
  const DrawRecord& r = draws[0];
  EXPECT_EQ(r.primitiveKind, 4);
  ASSERT_NE(r.program, nullptr);
  EXPECT_EQ(r.program, kv_Shader_Load("textured_quad"));
  EXPECT_EQ(r.vertexConstants.size, 0u);
  EXPECT_EQ(r.pixelConstants.size, 36u);
  EXPECT_EQ(r.pixelConstants.layout, TexturedQuadConstants_GetLayout());
  EXPECT_EQ(r.depthCompare, 0);
  EXPECT_EQ(r.depthWrite, 0);
  EXPECT_EQ(r.blendEnabled, 0);
  EXPECT_EQ(r.textureCount, 1);
  EXPECT_EQ(r.textures[0], MovieHD_GetState().surface);
  EXPECT_EQ(r.samplerCount, 1);
  EXPECT_EQ(r.samplerStates[0].wrap, 2);
  EXPECT_EQ(r.samplerStates[0].reserved, 1);
  EXPECT_EQ(r.samplerStates[0].filter, 1);
  EXPECT_EQ(r.samplerStates[0].mipFilter, 1);
  EXPECT_EQ(r.indexBuffer, nullptr);
  EXPECT_EQ(r.first, 0);
  EXPECT_EQ(r.count, -2);
  EXPECT_EQ(r.scissorFlag, 0);

  const auto* k = static_cast<const TexturedQuadConstants*>(r.pixelConstants.data);
  EXPECT_EQ(k->MultiplyColor.x, 1.0f);
  EXPECT_EQ(k->MultiplyColor.w, 1.0f);
  EXPECT_EQ(k->TexelSizeDesaturateGamma.x, 1.0f);
  EXPECT_EQ(k->TexelSizeDesaturateGamma.y, 1.0f);
  EXPECT_EQ(k->TexelSizeDesaturateGamma.z, 0.0f);
  EXPECT_EQ(k->TexelSizeDesaturateGamma.w, 1.5f);

  // Six vertices: two triangles, texture row 0 at the top.
  ASSERT_EQ(kv_VertexBuffer_GetSize(r.vertexBuffer), 120u);
  const auto* v = reinterpret_cast<const VideoQuadVertex*>(r.vertexBuffer->data);
  const float l = -0.75f, t = -1.0f, rt = 0.75f, p = 1.0f;  // 640x480 on 1280x720
  const float expected[6][5] = {{l, p, 0, 0, 0},  {rt, p, 0, 1, 0}, {l, t, 0, 0, 1},
                                {rt, p, 0, 1, 0}, {rt, t, 0, 1, 1}, {l, t, 0, 0, 1}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(v[i].Position.x, expected[i][0]) << i;
    EXPECT_FLOAT_EQ(v[i].Position.y, expected[i][1]) << i;
    EXPECT_FLOAT_EQ(v[i].Position.z, expected[i][2]) << i;
    EXPECT_FLOAT_EQ(v[i].TexCoord.x, expected[i][3]) << i;
    EXPECT_FLOAT_EQ(v[i].TexCoord.y, expected[i][4]) << i;
  }
  // The vertex attributes: "Position" in slot 2, "TexCoord" in slot 1, stride 20.
  const auto& attributes = *r.vertexBuffer->attributes;
  ASSERT_EQ(attributes.size(), 2u);
  EXPECT_STREQ(attributes[0]->memberName, "Position");
  EXPECT_EQ(attributes[0]->typeCode, 2);
  EXPECT_STREQ(attributes[1]->memberName, "TexCoord");
  EXPECT_EQ(attributes[1]->typeCode, 1);
  EXPECT_EQ(attributes[1]->memberOffset, 12);
  for (const kvVertexAttribute* a : attributes) {
    EXPECT_EQ(a->stride, 20);
    EXPECT_EQ(a->vertexCount, 6);
  }

  const LayoutDescriptor* vertex = VideoQuadVertex_GetLayout();
  EXPECT_EQ(vertex->size, 20);
  EXPECT_STREQ(VideoQuadVertex_GetName(), "VideoQuadVertex");
  ASSERT_EQ(vertex->memberCount, 2);
  EXPECT_STREQ(vertex->members[1].typeName, "kvVector2F");
  const LayoutDescriptor* constants = TexturedQuadConstants_GetLayout();
  EXPECT_EQ(constants->size, 36);
  EXPECT_STREQ(TexturedQuadConstants_GetName(), "TexturedQuadConstants");
  ASSERT_EQ(constants->memberCount, 3);
  EXPECT_STREQ(constants->members[2].name, "ColorKey");
  EXPECT_STREQ(constants->members[2].typeName, "unsigned");
  EXPECT_EQ(constants->members[2].offset, 32);
}

TEST_F(MovieTest, HooksAndCutsceneTableLimits) {
  MovieHD_OnStopRequest();
  EXPECT_EQ(MovieHD_OnCutscenePlayerStart(), 1);
  EXPECT_EQ(MovieHD_OnCutscenePlayerStop(), 1);
  std::string rows;
  for (int i = 0; i < 50; ++i)
    rows += "m" + std::to_string(i) + ".snm 0 " + std::to_string(i) + "\n";
  rows += std::string(700, 'x') + " 1 5\n";
  {
    CutsceneList list("bad.snm 1 12x\n" + rows);
    EXPECT_EQ(MovieHD_GetEndTime("bad.snm"), 0xFFFFFFFFu);
    EXPECT_EQ(MovieHD_GetEndTime("m46.snm"), 46u);
    EXPECT_EQ(MovieHD_GetEndTime("m47.snm"), 0xFFFFFFFFu);  // the 49th row
  }
  {
    CutsceneList list(std::string(700, 'y') + " 1 5\nlast.snm 1 7\n");
    EXPECT_EQ(MovieHD_GetEndTime("last.snm"), 7u);  // a long line is one row
    // A name too long for the table is no row: its start matches nothing.
    EXPECT_EQ(MovieHD_GetEndTime(std::string(63, 'y').c_str()), 0xFFFFFFFFu);
  }
}

namespace {

// The channel the movie's sound goes to under the clock by hand: it takes
// every block at once.
uint8_t g_channelBlock[KVAUDIO_BLOCK_BYTES];
const kvaudio_Channel kTakesEveryBlock = {[](int) {},
                                          [](int) {},
                                          [](int) {},
                                          [](int) { return static_cast<uint8_t*>(g_channelBlock); },
                                          [](int) { return 0; },
                                          [](int) {},
                                          [](int) {},
                                          [](int) { return 1; }};

// Until the clip's decoding worker rests: its frame queue full, or the end of
// the data met, and no step under way. A wait for the worker's progress, not
// for time: how long it takes does not change what the test sees.
void AwaitDecoder(KineVideoClip* clip) {
  for (;;) {
    const bool rests =
        clip->GetReadyFrameCount() >= clip->GetPrecachedFrameCount() || clip->lastStepMetEnd.load();
    if (rests && !clip->IsBusy()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Until the clip's decoding worker has made its first frame.
void AwaitFirstFrame(KineVideoClip* clip) {
  while (clip->GetReadyFrameCount() == 0 && !clip->lastStepMetEnd.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

// The real player: a written clip with its decoding worker, uploaded into the
// movie's surface, its clock (the sound bridge) moved by hand one 32 ms block
// at a time while the worker is ahead. Each frame carries its number in the
// top row of 16 x 16 blocks (white = 1), which survives the compression: the
// 40 frames, 40 ms apart, are each uploaded once and in order (the first as
// soon as it is decoded, while the clock waits for the next), then the
// movie ends when its sound has run dry.
TEST_F(MovieTest, RealClipFramesUploadedInOrder) {
  constexpr int kFrames = 40;
  OggWriterOptions o;
  o.width = 128;
  o.height = 32;
  o.frames = kFrames;
  o.audioLanguages = {"ger", "eng"};
  o.picture = [](int f, int w, int h, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    for (int row = 0; row < h; ++row) {
      for (int x = 0; x < w; ++x) {
        const bool bit = row < 16 && ((f >> (x / 16)) & 1);
        y[row * w + x] = bit ? 235 : 16;
      }
    }
    std::memset(cb, 128, static_cast<size_t>(w * h / 4));
    std::memset(cr, 128, static_cast<size_t>(w * h / 4));
  };
  fs::create_directories("MoviesHD");
  ASSERT_TRUE(OggWriter_WriteFile("MoviesHD/numbers.ogv", o));

  // The player itself, its sound bridge without a thread.
  KineVideoManager::SetClipMakerForTest(nullptr);
  kvaudio_SetClockByHand(true);
  kvaudio_SetChannel(&kTakesEveryBlock);
  const int started = Start("numbers.snm", 0);
  kvaudio_SetClockByHand(false);
  ASSERT_EQ(started, 1);
  const MovieHDState& s = MovieHD_GetState();
  ASSERT_NE(s.clip, nullptr);
  EXPECT_EQ(s.clip->GetPictureWidth(), 128);
  auto* bridge = dynamic_cast<kvaudio_AudioInterface*>(s.clip->GetAudioInterface());
  ASSERT_NE(bridge, nullptr);
  // Each upload: the frame number read back from the surface's top row. Each
  // pass: the worker ahead, one update, one block of sound (32 ms of the
  // game's clock too).
  std::vector<int> numbers;
  uint64_t serial = s.surface->contentSerial;
  int blocks = 0;
  for (int pass = 0; pass < 500 && MovieHD_IsActive(); ++pass) {
    if (pass == 0) {
      AwaitFirstFrame(s.clip);
    } else {
      AwaitDecoder(s.clip);
    }
    MovieHD_Update(0);
    if (s.surface->contentSerial != serial) {
      serial = s.surface->contentSerial;
      const std::vector<uint8_t> pixels = TexturePixels(s.surface);
      int n = 0;
      for (int bit = 0; bit < 8; ++bit)
        n |= (pixels[(8 * s.surface->width + bit * 16 + 8) * 4] > 128) << bit;
      numbers.push_back(n);
    }
    AdvanceClock(32);
    blocks += bridge->Step(ticks, ticks - 32) ? 1 : 0;
  }
  EXPECT_EQ(MovieHD_IsActive(), 0);
  EXPECT_EQ(MovieHD_IsRunning(), 0);
  // The clip's clock is the sound handed on: 1.6 s of it, but for a block
  // the sound's last, partial one may leave out.
  EXPECT_NEAR(MovieHD_GetLastClipTime(), blocks * 0.032f, 0.001f);
  EXPECT_GE(blocks, 49);
  MovieHD_Update(1);
  MovieHD_Stop();
  kvaudio_SetChannel(nullptr);
  // The movie's audio channel stays open after it; the program closes it
  // with the device at its end, as the test does here.
  AudioDevice_CloseAll();
  std::vector<int> everyFrame(kFrames);
  for (int f = 0; f < kFrames; ++f) everyFrame[size_t(f)] = f;
  EXPECT_EQ(numbers, everyFrame);
  fs::remove_all("MoviesHD");
}

// Outside a movie, the draws' preparation also grows the heap by what the
// decoder of a 1920 x 1080 clip takes: the first such movie's start and its
// worker's first frames take no new heap from the system (whose pages the
// worker would fault in one at a time), as a later movie's do not.
TEST_F(MovieTest, OutsideAMovieTheHeapOfAHighDefinitionDecoderIsMadeAhead) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps no heap of the program's own";
#else
  OggWriterOptions o = FullHdClip(3);
  o.audioLanguages = {"eng"};
  fs::create_directories("MoviesHD");
  ASSERT_TRUE(OggWriter_WriteFile("MoviesHD/wide.ogv", o));
  // The heap as a process starts: what earlier tests freed goes back.
  malloc_trim(0);
  ASSERT_TRUE(kv_Platform_InitGFX());  // a context set up anew
  ASSERT_EQ(MovieHD_PrepareDraw(), 1);

  KineVideoManager::SetClipMakerForTest(nullptr);
  kvaudio_SetClockByHand(true);
  kvaudio_SetChannel(&kTakesEveryBlock);
  const size_t heap = mallinfo2().arena;
  const int started = Start("wide.snm", 0);
  kvaudio_SetClockByHand(false);
  ASSERT_EQ(started, 1);
  AwaitDecoder(MovieHD_GetState().clip);
  EXPECT_EQ(MovieHD_GetState().clip->GetReadyFrameCount(), 3);
  EXPECT_EQ(mallinfo2().arena, heap);
  MovieHD_Stop();
  kvaudio_SetChannel(nullptr);
  AudioDevice_CloseAll();
#endif
}
