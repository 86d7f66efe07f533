// The engine's cutscene glue with the whole codec library running (its timer
// and sound threads, the SDL dummy audio device), CPU display buffers, a
// recording render-hook back end; the high-definition movie playback finds no
// replacement movie for these cutscenes (drevTolve_gl.cpp plays one).
// A test that follows a movie frame by frame steps it by the host's test
// clock (a timer ticked by hand, the sound's time kept with the picture);
// the others play in real time, every wait bounded, none checking a duration
// but that of the demo's gate cutscene, read on the library's own clock.
#include "vembra/drevTolve.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../ReadmeExamples.h"
#include "../TestPictures.h"
#include "MeloWriter.h"
#include "SnmWriter.h"
#include "TolveTestFormat.h"
#include "engine/Res.h"
#include "platform/kv_Registry.h"
#include "platform/kv_RenderHooks.h"
#include "platform/kv_Thread.h"
#include "std/std.h"
#include "std/stdDisplay.h"
#include "vembra/TolveCutscenes.h"
#include "vembra/TolveHost.h"
#include "vembra/vembra_animplay.h"
#include "vembra/vembra_sound.h"
#include "vembra/vembra_timer.h"
#include "video/MovieHD.h"

namespace {

using snm::Bytes;
namespace fs = std::filesystem;

// ---- Movies -------------------------------------------------------------------------

constexpr int kW = 64, kH = 48;

uint16_t FrameColour(int i) {
  return uint16_t(0x0841 * (i + 1));
}

// A movie of solid frames (colour FrameColour(i)) with a tone, at 15 frames
// a second; the header places it at (10, 20).
Bytes MakeMovie(int frames) {
  snm::Header header;
  header.frameCount = int16_t(frames);
  header.x = 10;
  header.y = 20;
  header.width = kW;
  header.height = kH;
  snm::Movie movie(header);
  constexpr int kSamples = 1600;  // 24000 Hz / 15
  Bytes flhd = snm::Block("Bl16", snm::Bl16FlhdPayload(kW, kH));
  snm::Append(flhd, snm::Block("Wave", snm::WaveFlhdPayload(uint32_t(frames * kSamples * 2))));
  movie.Flhd(flhd);
  snm::Bl16Encoder encoder(kW, kH);
  for (int i = 0; i < frames; ++i) {
    std::vector<int16_t> tone(kSamples);
    for (int k = 0; k < kSamples; ++k)
      tone[size_t(k)] = int16_t(3000 * std::sin(0.1 * double(i * kSamples + k)));
    Bytes frame =
        snm::Block("Bl16", encoder.Encode(std::vector<uint16_t>(kW * kH, FrameColour(i))));
    snm::Append(frame, snm::Block("Wave", snm::WavePayload(tone, 1)));
    movie.Frame(frame);
  }
  return movie.Build();
}

void WriteFile(const std::string& name, const Bytes& bytes) {
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// ---- Fakes --------------------------------------------------------------------------

std::vector<std::vector<int>> g_invalidated;
uint16_t g_gamma[65536];

struct BlitCall {
  DisplayBuffer* destination;
  DisplayBuffer* source;
  int flags;
};
std::vector<BlitCall> g_blits;
RenderHookTable g_hooks{};

void InstallFakes() {
  drevTolveCalls& c = drevTolve_Calls();
  c.gammaTable = [] { return static_cast<const uint16_t*>(g_gamma); };
  c.invalidateRect = [](const int* r, int z) {
    g_invalidated.push_back({r[0], r[1], r[2], r[3], z});
  };
}

// The save transfer: appends while saving, reads back while restoring.
std::vector<uint8_t> g_save;
size_t g_readAt = 0;
int SaveWrite(void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  g_save.insert(g_save.end(), p, p + n);
  return 0;
}
int SaveRead(void* data, size_t n) {
  memcpy(data, g_save.data() + g_readAt, n);
  g_readAt += n;
  return 0;
}

// The movie sound's time under the test clock: the frames decoded, 15 a
// second, so the picture is never behind its sound.
int32_t SoundKeepsPace(int /*voice*/) {
  return int32_t(int64_t{Vembra_DecodedFrames()} * 1000 / 15);
}

class TolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostServices_CopyDefaults(&hs_);
    std_DefaultServices(&hs_);
    std_Startup(&hs_);
    g_invalidated.clear();
    g_blits.clear();
    savedGameState_ = GameState;
    GameState = 2;
    // A gamma that is seen: every pixel one higher.
    for (int i = 0; i < 65536; ++i) g_gamma[i] = uint16_t(i + 1);
    // The window display, open: its one mode is 640 x 480 in 5-6-5; the back
    // buffer has the same format.
    stdDisplay_Startup();
    ASSERT_EQ(stdDisplay_Open(0), 1);
    savedBack_ = stdDisplay_backBuffer;
    stdDisplay_backBuffer.format = Format565();
    g_hooks = RenderHookTable{};
    g_hooks.Blit = [](DisplayBuffer* d, kvSurface*, DisplayBuffer* s, kvSurface*, int, int,
                      const stdRect*, int flags) {
      g_blits.push_back({d, s, flags});
    };
    kv_RenderHooks_Register(&g_hooks);
    InstallFakes();
    WriteFile("movie6.snm", MakeMovie(6));
  }
  void Start() {
    ASSERT_EQ(drevTolve_Initialize(&hs_, &module_), 0);
    ASSERT_EQ(module_.startup(), 0);
  }
  void TearDown() override {
    if (module_.shutdown) module_.shutdown();
    if (module_.uninitialize) module_.uninitialize();
    TolveHost_SetTestClock(nullptr);
    drevTolve_ResetCalls();
    Res_ClosePacks();
    kv_Registry_ResetForTest();
    kv_RenderHooks_ResetForTest();
    stdDisplay_backBuffer = savedBack_;
    stdDisplay_Close();
    stdDisplay_ListDevicesForTest(nullptr, 0);
    GameState = savedGameState_;
  }
  // Under the test clock: a tick and an update until the update answers 1,
  // at most 2000 times.
  static int UpdatesUntilEnd() {
    int updates = 0;
    for (int i = 0; i < 2000; ++i, ++updates) {
      TolveHost_TickClock();
      if (drevTolve_Update() != 0) return updates;
    }
    return -1;
  }
  static uint16_t Pixel(int x, int y) {
    DisplayBuffer* b = drevTolve_GetFrameBuffer();
    return static_cast<const uint16_t*>(b->pixels)[y * 640 + x];
  }
  HostServices hs_;
  ModuleDescriptor module_{};
  DisplayBuffer savedBack_{};
  int savedGameState_ = 0;
};

TEST_F(TolveTest, StartTolveFalseKeepsTheLibraryOff) {
  ASSERT_EQ(kv_Registry_WriteString("StartTolve", "false"), 0);
  Start();
  EXPECT_EQ(drevTolve_CreateFrameBuffer(1), 1);
  EXPECT_EQ(drevTolve_Start("movie6.snm", 0, -1, -1), 1);
  EXPECT_EQ(drevTolve_Update(), 1);
  EXPECT_EQ(drevTolve_GetMovieTime(), 0);
}

// The frame buffer takes the display mode's format full screen and the back
// buffer's in a window; without a display mode there is none to take.
TEST_F(TolveTest, FrameBufferTakesTheDisplaysFormat) {
  Start();
  ASSERT_EQ(drevTolve_CreateFrameBuffer(1), 0);
  EXPECT_EQ(drevTolve_GetFrameBuffer()->format.width, 640);
  EXPECT_EQ(drevTolve_GetFrameBuffer()->format.height, 480);
  EXPECT_EQ(drevTolve_GetFrameBuffer()->format.format.greenBits, 6);

  BufferFormat small = Format565();
  small.width = 320;
  small.height = 200;
  small.format.greenBits = 5;
  ASSERT_NE(stdDisplay_ComputeFormatSizes(&small), 0);
  stdDisplay_backBuffer.format = small;
  ASSERT_EQ(drevTolve_CreateFrameBuffer(0), 0);
  EXPECT_EQ(drevTolve_GetFrameBuffer()->format.width, 320);
  EXPECT_EQ(drevTolve_GetFrameBuffer()->format.height, 200);
  EXPECT_EQ(drevTolve_GetFrameBuffer()->format.format.greenBits, 5);

  // A display device that lists no mode.
  stdDisplay_Close();
  static const stdDisplayDeviceEntry noMode{};
  stdDisplay_ListDevicesForTest(&noMode, 1);
  ASSERT_EQ(stdDisplay_Open(0), 1);
  EXPECT_EQ(drevTolve_CreateFrameBuffer(1), 1);
}

TEST_F(TolveTest, PlaysToItsEndThroughTheGammaTable) {
  TolveHost_SetTestClock(SoundKeepsPace);
  Start();
  ASSERT_EQ(drevTolve_CreateFrameBuffer(1), 0);
  // The buffer starts filled with 0xF0 bytes.
  EXPECT_EQ(Pixel(0, 0), 0xF0F0);
  ASSERT_EQ(drevTolve_Start("movie6.snm", 0, -1, -1), 0);
  // The high-definition player that looked for a replacement is left until
  // the cutscene ends.
  EXPECT_NE(MovieHD_GetState().manager, nullptr);
  EXPECT_EQ(drevTolve_IsPlaying(), 1);
  const TolveRect r = TolveHost_MovieRect();
  EXPECT_EQ(r.x, 10);  // the header's place for x and y below 0
  EXPECT_EQ(r.y, 20);
  EXPECT_GT(UpdatesUntilEnd(), 0);
  EXPECT_EQ(drevTolve_IsPlaying(), 0);
  // The last frame, each pixel through the gamma table, inside the rectangle.
  EXPECT_EQ(Pixel(10, 20), FrameColour(5) + 1);
  EXPECT_EQ(Pixel(10 + kW - 1, 20 + kH - 1), FrameColour(5) + 1);
  EXPECT_EQ(Pixel(9, 20), 0xF0F0);
  EXPECT_EQ(Pixel(10 + kW, 20), 0xF0F0);
  ASSERT_FALSE(g_blits.empty());
  EXPECT_EQ(g_blits.back().destination, &stdDisplay_backBuffer);
  EXPECT_EQ(g_blits.back().source, drevTolve_GetFrameBuffer());
  EXPECT_EQ(g_blits.back().flags, 1);
  ASSERT_EQ(g_invalidated.size(), 1u);
  EXPECT_EQ(g_invalidated[0], (std::vector<int>{10, 20, kW, kH, 0}));
  EXPECT_EQ(MovieHD_GetState().manager, nullptr);  // the stop releases it too
}

TEST_F(TolveTest, PositionsFromTheCallerOrTheHeader) {
  Start();
  drevTolve_CreateFrameBuffer(0);
  ASSERT_EQ(drevTolve_Start("movie6.snm", 0, 5, -1), 0);
  EXPECT_EQ(TolveHost_MovieRect().x, 5);
  EXPECT_EQ(TolveHost_MovieRect().y, 20);
  // A second start, while the first plays, takes its own place.
  ASSERT_EQ(drevTolve_Start("movie6.snm", 0, -1, 7), 0);
  EXPECT_EQ(TolveHost_MovieRect().x, 10);
  EXPECT_EQ(TolveHost_MovieRect().y, 7);
  EXPECT_EQ(drevTolve_Start("missing.snm", 0, 0, 0), 1);
}

TEST_F(TolveTest, ALoopingMovieGoesOnWithoutEnding) {
  WriteFile("movie3.snm", MakeMovie(3));
  TolveHost_SetTestClock(SoundKeepsPace);
  Start();
  drevTolve_CreateFrameBuffer(1);
  ASSERT_EQ(drevTolve_Start("movie3.snm", 1, 0, 0), 0);
  // Frame colours 0, 1, 2, then 0, 1 again: the movie went round.
  std::vector<uint16_t> seen;
  for (int i = 0; i < 2000 && seen.size() < 5; ++i) {
    TolveHost_TickClock();
    ASSERT_EQ(drevTolve_Update(), 0) << "update " << i;
    const uint16_t p = uint16_t(Pixel(0, 0) - 1);
    if (p != 0xF0EF && (seen.empty() || seen.back() != p)) seen.push_back(p);
  }
  EXPECT_EQ(seen, (std::vector<uint16_t>{FrameColour(0), FrameColour(1), FrameColour(2),
                                         FrameColour(0), FrameColour(1)}));
  drevTolve_Stop();
  EXPECT_EQ(drevTolve_Update(), 0);  // the frame in which it ends is still shown
  EXPECT_EQ(drevTolve_Update(), 1);
}

// Paused, the movie keeps its frame however far its clock moves.
TEST_F(TolveTest, PausedShowsTheSameFrame) {
  TolveHost_SetTestClock(SoundKeepsPace);
  Start();
  drevTolve_CreateFrameBuffer(1);
  ASSERT_EQ(drevTolve_Start("movie6.snm", 0, 0, 0), 0);
  for (int i = 0; i < 2000 && Pixel(0, 0) == 0xF0F0; ++i) {
    TolveHost_TickClock();
    drevTolve_Update();
  }
  drevTolve_Pause(1);
  const uint16_t held = Pixel(0, 0);
  EXPECT_EQ(held, FrameColour(0) + 1);
  const size_t blits = g_blits.size();
  for (int i = 0; i < 40; ++i) {  // 40 ticks: 10 frames' time
    TolveHost_TickClock();
    EXPECT_EQ(drevTolve_Update(), 0);
  }
  EXPECT_EQ(Pixel(0, 0), held);
  EXPECT_EQ(g_blits.size(), blits + 40);  // shown every frame
  drevTolve_Pause(0);
  EXPECT_GT(UpdatesUntilEnd(), 0);
}

TEST_F(TolveTest, SaveAndRestoreResumeUnlistedCutscenesOnly) {
  WriteFile("ending.snm", MakeMovie(6));
  Start();
  const char table[] = "# name mark end\nending.snm noresume 4000\nmovie6.snm resume -\n";
  ASSERT_EQ(TolveCutscenes_Parse(table, sizeof table - 1), 2);
  drevTolve_CreateFrameBuffer(1);
  for (const char* name : {"movie6.snm", "ending.snm"}) {
    ASSERT_EQ(drevTolve_Start(name, 1, -1, 30), 0) << name;
    g_save.clear();
    ASSERT_EQ(module_.save(SaveWrite), 0);
    EXPECT_EQ(g_save.size(), size_t(kTolveSaveBytes));
    drevTolve_Stop();
    drevTolve_Update();
    EXPECT_EQ(drevTolve_IsPlaying(), 0);
    g_readAt = 0;
    ASSERT_EQ(module_.restore(SaveRead), 0);
    const bool resumes = strcmp(name, "movie6.snm") == 0;
    EXPECT_EQ(drevTolve_IsPlaying(), resumes ? 1 : 0) << name;
    // The load that restored it then shows the resumed movie full screen.
    EXPECT_EQ(drevMain_TakeStateAfterLoad(), resumes ? kGameCutscene : kGameRunning) << name;
    if (resumes) {
      // From its beginning, with the saved loop flag and position.
      EXPECT_EQ(TolveHost_MovieRect().x, 10);
      EXPECT_EQ(TolveHost_MovieRect().y, 30);
      drevTolve_Stop();
      drevTolve_Update();
    }
  }
  EXPECT_EQ(TolveCutscenes_GetEndTime("ending.snm"), 4000u);
  EXPECT_EQ(TolveCutscenes_GetEndTime("movie6.snm"), kTolveNoEndTime);
  EXPECT_EQ(TolveCutscenes_GetEndTime("ENDING.snm"), kTolveNoEndTime);  // case matters
}

// A restored block is saved again byte for byte, whatever movie played
// before it: nothing of an earlier, longer name stays behind the new one.
TEST_F(TolveTest, ARestoredBlockSavesAgainAsItWasRead) {
  WriteFile("a_longer_name.snm", MakeMovie(6));
  Start();
  drevTolve_CreateFrameBuffer(1);
  for (const char* restored : {"", "a.snm"}) {
    ASSERT_EQ(drevTolve_Start("a_longer_name.snm", 0, 0, 0), 0);
    drevTolve_Stop();
    drevTolve_Update();
    std::vector<uint8_t> block(kTolveSaveBytes, 0);  // no movie playing
    memcpy(block.data() + 12, restored, strlen(restored));
    g_save = block;
    g_readAt = 0;
    ASSERT_EQ(module_.restore(SaveRead), 0);
    g_save.clear();
    ASSERT_EQ(module_.save(SaveWrite), 0);
    EXPECT_EQ(g_save, block) << '"' << restored << '"';
  }
}

TEST_F(TolveTest, LengthFromTheHeaderAndTheVoiceClock) {
  Start();
  EXPECT_EQ(drevTolve_GetLength("nothing.snm"), 0.0f);
  snm::Header header;
  header.frameCount = 150;
  header.width = header.height = 8;
  snm::Movie movie(header);
  WriteFile("long.snm", movie.Build());
  // Lengths are read from loose files of the game folders.
  ASSERT_NE(Res_OpenPack("./"), nullptr);
  EXPECT_EQ(drevTolve_GetLength("long.snm"), 150.0f * 66.666664f);
  // The movie time is the voice's clock while a classic movie plays.
  drevTolve_CreateFrameBuffer(1);
  ASSERT_EQ(drevTolve_Start("movie6.snm", 0, 0, 0), 0);
  int32_t time = 0;
  for (int i = 0; i < 2000 && time == 0; ++i) {
    drevTolve_Update();
    time = drevTolve_GetMovieTime();
    kv_Platform_Delay(5);
  }
  EXPECT_GT(time, 0);
}

// The frame of the road beyond the gate that the buffer shows: Quill's feet
// (the lowest row of his grey body, through the gamma table, in the road's
// middle column) stand at row 460 - 6 f in frame f; -1 while he is not there.
int RoadFrameShown() {
  const auto* pixels = static_cast<const uint16_t*>(drevTolve_GetFrameBuffer()->pixels);
  for (int y = 479; y >= 200; --y)
    if (pixels[y * 640 + 320] == 0x8C72 + 1) return (460 - y) % 6 == 0 ? (460 - y) / 6 : -2;
  return -1;
}

// The stream buffer reads ahead the frames whose sound goes first, as the
// file's size says; a compressed file's size is what its trailer claims, so
// a claim of gigabytes in a small movie makes no ring of gigabytes.
TEST(TolveStreamBuffer, ReadsAheadWithinItsMostWhateverTheFileClaims) {
  TolveFileHeader header{};
  header.largestFrame = 20000;
  header.frameCount = 300;
  // An ordinary movie: 45 frames of its mean size, twice over.
  EXPECT_EQ(Tolve_StreamBufferSize(header, 3000000), 20000 + 500000 + 900000);
  for (const int16_t frames : {int16_t{1}, int16_t{0}, int16_t{-5}, int16_t{300}}) {
    header.frameCount = frames;
    EXPECT_EQ(Tolve_StreamBufferSize(header, INT32_MAX), 20000 + 500000 + (32 << 20)) << frames;
  }
}

// The demo game's cutscenes as the build writes them: the table reads, and
// the road beyond the gate, stepped by the test clock, shows each of its 30
// frames once and in order, then ends with its last picture.
TEST_F(TolveTest, TheDemoCutscenesPlay) {
  const char* game = getenv("VQ_GAME_DIR");
  if (!game) GTEST_SKIP() << "VQ_GAME_DIR is not set";
  const std::string dir = std::string(game) + "/";
  std::ifstream table(dir + "cutscenes.txt", std::ios::binary);
  ASSERT_TRUE(table.good());
  const std::string text((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
  TolveHost_SetTestClock(SoundKeepsPace);
  Start();
  ASSERT_EQ(TolveCutscenes_Parse(text.data(), text.size()), 2);
  EXPECT_EQ(TolveCutscenes_IsNonResumable("intro.snm"), 1);
  EXPECT_EQ(TolveCutscenes_GetEndTime("intro.snm"), 3000u);
  EXPECT_EQ(TolveCutscenes_IsNonResumable("gate.snm"), 0);
  // Lengths come from loose files of the game's own folders: a copy of the
  // intro in one.
  fs::create_directories("demo");
  fs::copy_file(dir + "intro.snm", "demo/intro.snm", fs::copy_options::overwrite_existing);
  ASSERT_NE(Res_OpenPack("demo/"), nullptr);
  EXPECT_EQ(drevTolve_GetLength("intro.snm"), 45 * 66.666664f);
  fs::remove_all("demo");

  drevTolve_CreateFrameBuffer(1);
  ASSERT_EQ(drevTolve_Start((dir + "gate.snm").c_str(), 0, -1, -1), 0);
  // The first update shows the first frame at once; until the clock ticks no
  // further frame is due.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(drevTolve_Update(), 0);
    EXPECT_EQ(RoadFrameShown(), 0);
  }
  // One tick before each update: every change of the picture is the next
  // frame, until the update after the last frame answers that none plays.
  std::vector<int> shown;
  int32_t timeHalfway = -1;
  int updates = 0;
  for (; updates < 2000; ++updates) {
    TolveHost_TickClock();
    if (drevTolve_Update() != 0) break;
    const int frame = RoadFrameShown();
    if (frame != (shown.empty() ? -1 : shown.back())) shown.push_back(frame);
    if (frame == 14 && timeHalfway < 0) timeHalfway = drevTolve_GetMovieTime();
    if (shown.size() == 1 && frame == 0) {
      EXPECT_EQ(Pixel(320, 440), 0x8C72 + 1);  // Quill's body (grey 140, 140, 150)
    }
  }
  ASSERT_LT(updates, 2000);
  std::vector<int> frames(30);
  for (int f = 0; f < 30; ++f) frames[size_t(f)] = f;
  EXPECT_EQ(shown, frames);
  EXPECT_EQ(timeHalfway, 1000);  // the movie's time is its sound's: 15 frames
  // Ended: the last frame stays in the buffer, with the road where Quill
  // stood at first and the sky above.
  EXPECT_EQ(drevTolve_IsPlaying(), 0);
  EXPECT_EQ(drevTolve_Update(), 1);
  EXPECT_EQ(RoadFrameShown(), 29);
  EXPECT_EQ(Pixel(320, 440), 0x940C + 1);
  EXPECT_NE(Pixel(320, 100), 0xF0F0);
}

// The cutscene's own clock: the library's timer, whose thread counts real
// time in ticks of 16 ms (and catches up the ticks it missed). A tick adds
// 1/60 s to the timer's time, so the ticks are counted, not that time.
int64_t CutsceneClockMs(uint32_t since) {
  VembraTimerTable* timer = vembra_timer_Table();
  return int64_t(uint32_t(timer->GetTime()) - since) / timer->GetIncrement() * 16;
}

// Plays a movie to its end as the game does, an update at each tick of the
// cutscene's clock; from stallAtMs on, the game stalls for stallMs of that
// clock. The clock's time from the update that showed the first picture to
// the one that found the movie ended (-1 when it did not start or had not
// ended after 20 s).
int64_t PlayOnItsClock(const std::string& path, int64_t stallAtMs, int64_t stallMs) {
  if (drevTolve_Start(path.c_str(), 0, -1, -1) != 0 || drevTolve_Update() != 0) return -1;
  const uint32_t start = uint32_t(vembra_timer_Table()->GetTime());
  bool stalled = false;
  for (;;) {
    const uint32_t tick = uint32_t(vembra_timer_Table()->GetTime());
    while (uint32_t(vembra_timer_Table()->GetTime()) == tick) kv_Platform_Delay(1);
    const int64_t now = CutsceneClockMs(start);
    if (now > 20000) return -1;
    if (!stalled && stallAtMs >= 0 && now >= stallAtMs) {
      stalled = true;
      while (CutsceneClockMs(start) < now + stallMs) kv_Platform_Delay(1);
    }
    if (drevTolve_Update() != 0) return CutsceneClockMs(start);
  }
}

// Whatever the audio device does with its buffer, the picture keeps its own
// clock: SDL's dummy driver takes the sound's blocks on a schedule of its own
// (on a busy machine more slowly than they play), the disk driver writes
// them to a file, and without a device none is taken. With each, the demo's
// 2 s gate cutscene ends within 10 % of 2 s of its clock, and after the game
// stalls for 4 s of it, within 10 % of where it ends without a device.
TEST_F(TolveTest, TheGateCutsceneKeepsItsTimeWithEveryAudioDriver) {
  const char* game = getenv("VQ_GAME_DIR");
  if (!game) GTEST_SKIP() << "VQ_GAME_DIR is not set";
  const std::string gate = std::string(game) + "/gate.snm";
  setenv("SDL_DISKAUDIOFILE", "tolve_disk_audio.raw", 1);
  unsetenv("SDL_DISKAUDIODELAY");
  bool started = false;
  // However the test ends, the library is left running on the dummy driver,
  // which the tests after it find.
  struct DummyAfter {
    ModuleDescriptor& module;
    const bool& started;
    ~DummyAfter() {
      if (started) module.shutdown();
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      std::remove("tolve_disk_audio.raw");
      if (started) {
        EXPECT_EQ(module.startup(), 0);
      }
    }
  } dummyAfter{module_, started};
  int64_t stalledWithoutDevice = -1;
  for (const char* driver : {"no-such-driver", "dummy", "disk"}) {
    SCOPED_TRACE(driver);
    if (started) module_.shutdown();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    setenv("SDL_AUDIODRIVER", driver, 1);
    if (!started) {
      Start();
      started = true;
    } else {
      ASSERT_EQ(module_.startup(), 0);
    }
    ASSERT_EQ(drevTolve_CreateFrameBuffer(1), 0);
    const int64_t end = PlayOnItsClock(gate, -1, 0);
    EXPECT_NEAR(double(end), 2000.0, 200.0);
    const int64_t stalled = PlayOnItsClock(gate, 500, 4000);
    ASSERT_GT(stalled, 0);
    if (stalledWithoutDevice < 0) stalledWithoutDevice = stalled;
    EXPECT_NEAR(double(stalled), double(stalledWithoutDevice), 0.1 * double(stalledWithoutDevice));
  }
}

// A classic cutscene made as docs/formats.md says, from a folder of pictures and
// a WAVE sound: it plays every picture in order to its end, with all of its
// sound.
TEST_F(TolveTest, TheReadmesCutsceneCommandMakesAMovieThatPlaysWithItsSound) {
  namespace fs = std::filesystem;
  fs::remove_all("art");
  fs::create_directories("art/intro");
  // Six frames of 32 x 24, each one solid grey a step lighter.
  constexpr int kFrames = 6;
  for (int f = 0; f < kFrames; ++f) {
    const std::string name = "art/intro/00" + std::to_string(f) + ".png";
    const uint8_t grey = uint8_t(40 * f);
    ASSERT_TRUE(vqtest::WritePng(name, 32, 24, [grey](int, int) {
      return std::array<uint8_t, 3>{grey, grey, grey};
    }));
  }
  // 0.4 s of a tone, mono at 24000 Hz: as long as the six frames.
  melowriter::Bytes samples;
  for (int i = 0; i < kFrames * 1600; ++i) {
    const auto s = int16_t(3000 * std::sin(0.05 * i));
    samples.push_back(uint8_t(s & 0xFF));
    samples.push_back(uint8_t(uint16_t(s) >> 8));
  }
  const melowriter::Bytes wave = melowriter::Wave(24000, 16, 1, samples);
  WriteFile("art/intro.wav", wave);
  ASSERT_EQ(vqtest::RunReadmeVqMake("cutscene"), 0);

  TolveHost_SetTestClock(SoundKeepsPace);
  Start();
  ASSERT_EQ(drevTolve_CreateFrameBuffer(1), 0);
  ASSERT_EQ(drevTolve_Start("mygame/intro.snm", 0, 0, 0), 0);
  std::vector<uint16_t> shown;
  int64_t soundBytes = 0;
  int updates = 0;
  for (; updates < 2000; ++updates) {
    TolveHost_TickClock();
    for (int v = 0; v < Sound_VoiceCount(); ++v)
      soundBytes = std::max(soundBytes, Sound_VoiceWritten(v));
    if (drevTolve_Update() != 0) break;
    const uint16_t pixel = Pixel(5, 5);
    if (pixel != 0xF0F0 && (shown.empty() || shown.back() != pixel)) shown.push_back(pixel);
  }
  ASSERT_LT(updates, 2000);
  EXPECT_EQ(drevTolve_IsPlaying(), 0);
  std::vector<uint16_t> frames;  // each grey in 5-6-5, through the gamma table
  for (int f = 0; f < kFrames; ++f) {
    const int g = 40 * f;
    frames.push_back(uint16_t(((g >> 3) << 11 | (g >> 2) << 5 | (g >> 3)) + 1));
  }
  EXPECT_EQ(shown, frames);
  EXPECT_EQ(soundBytes, int64_t(samples.size()));
  // A sound at another rate is refused, and says why.
  WriteFile("art/intro.wav", melowriter::Wave(22050, 16, 1, samples));
  fs::remove("mygame/intro.snm");
  const vqtest::VqMakeRun run =
      vqtest::RunVqMake(vqtest::ReadmeCommand("vq_make", "build/vq_make", "cutscene"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors,
            "vq_make: art/intro.wav holds 16-bit samples at 22050 Hz in 1 channel; a "
            "cutscene's sound is 16-bit at 24000 Hz, mono or stereo (resample it first)\n");
  EXPECT_FALSE(fs::exists("mygame/intro.snm"));
}

// The movie's frame of the page's command, and a sound of silence for it.
std::string PutMovieArt(uint32_t rate, int bits, int channels) {
  namespace fs = std::filesystem;
  fs::remove_all("art");
  fs::create_directories("art/intro");
  EXPECT_TRUE(vqtest::WritePng("art/intro/000.png", 32, 24, [](int, int) {
    return std::array<uint8_t, 3>{90, 90, 90};
  }));
  melowriter::Bytes wave = melowriter::Wave(48000, bits, channels, melowriter::Bytes(2000, 0));
  Melos_PutLE32(wave.data() + 24, rate);  // the header's field, unsigned, as it comes
  WriteFile("art/intro.wav", wave);
  fs::remove("mygame/MoviesHD/intro.ogv");
  return vqtest::ReadmeCommand("vq_make", "build/vq_make", "movie");
}

// The page's movie command refuses what it cannot make, says why in a
// line that gives the file's own rate and channels, and writes nothing: a
// sound at a rate the page does not name (down to 1 Hz, up to the largest
// the header's unsigned field holds), or of 3 channels, and a frame rate
// outside 1 to 60.
TEST(ReadmeMovie, WhatCannotBeMadeIsRefusedAndNothingIsWritten) {
  namespace fs = std::filesystem;
  const std::string holds = "vq_make: art/intro.wav holds 16-bit samples at ";
  const std::string rule =
      "; a movie's sound is 8- or 16-bit, mono or stereo, at 8000, 11025, 12000, 16000, 22050, "
      "24000, 32000, 44100, 48000, 88200, 96000, 176400 or 192000 Hz (resample it first)\n";
  const struct {
    uint32_t rate;
    int channels;
    const char* frameRate;
    std::string line;
  } refused[] = {
      {1, 1, "15", holds + "1 Hz in 1 channel" + rule},
      {7000, 2, "15", holds + "7000 Hz in 2 channels" + rule},
      {1000000, 1, "15", holds + "1000000 Hz in 1 channel" + rule},
      {4000000000u, 1, "15", holds + "4000000000 Hz in 1 channel" + rule},
      {48000, 3, "15", holds + "48000 Hz in 3 channels" + rule},
      {48000, 1, "0", "vq_make: 0 is not a frame rate from 1 to 60 frames a second\n"},
  };
  for (const auto& r : refused) {
    std::string arguments = PutMovieArt(r.rate, 16, r.channels);
    ASSERT_NE(arguments.find(" 15 "), std::string::npos) << arguments;
    arguments.replace(arguments.find(" 15 "), 4, std::string(" ") + r.frameRate + " ");
    const vqtest::VqMakeRun run = vqtest::RunVqMake(arguments);
    EXPECT_EQ(run.status, 1) << r.line;
    EXPECT_EQ(run.errors, r.line);
    EXPECT_FALSE(fs::exists("mygame/MoviesHD/intro.ogv")) << r.line;
  }
}

// Every rate the page names is made, of 8- and 16-bit samples.
TEST(ReadmeMovie, EveryRateThePageNamesIsMade) {
  namespace fs = std::filesystem;
  for (const uint32_t rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200,
                              96000, 176400, 192000}) {
    for (const int bits : {8, 16}) {
      const vqtest::VqMakeRun run = vqtest::RunVqMake(PutMovieArt(rate, bits, 2));
      EXPECT_EQ(run.status, 0) << rate << " Hz, " << bits << " bits: " << run.errors;
      EXPECT_TRUE(fs::exists("mygame/MoviesHD/intro.ogv")) << rate << " Hz, " << bits << " bits";
    }
  }
}

}  // namespace
