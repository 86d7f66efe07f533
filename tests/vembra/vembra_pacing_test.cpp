// The movie player's pace with the library's own timer and sound engine, on a
// clock of the test's own: the timer ticks every 16 ms as its thread does, the
// output driver mixes a block of 1536 frames at 48000 Hz every 32 ms as the
// device frees one, and the host steps the player at the game's frame rate
// (60 a second unless a case says otherwise), perhaps stalling once. The test
// reads what the player does (the delay it arms for each frame, the frames it
// shows, when it ends) and the pieces the sound engine hands the mixer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../TestTempDir.h"
#include "SnmWriter.h"
#include "VembraTestHost.h"
#include "vembra/TolveHost.h"
#include "vembra/vembra_animframe.h"
#include "vembra/vembra_animplay.h"
#include "vembra/vembra_bitmap.h"
#include "vembra/vembra_blocky16.h"
#include "vembra/vembra_sound.h"
#include "vembra/vembra_streamer.h"
#include "vembra/vembra_timer.h"
#include "vembra/vembra_wave.h"

namespace {

// ---- The output driver: the test mixes its blocks ---------------------------------

SoundMixFn g_mix = nullptr;
VembraSndDriverTable g_driver = {[](int, int, SoundMixFn mix) {
                                   g_mix = mix;
                                   return 0;
                                 },
                                 [] { g_mix = nullptr; },
                                 [](int) {},
                                 [] { return 127; },
                                 [] { return 0; },
                                 [] { return 24000; }};

int RegisterDriver(OrnShareServices* s, const char*) {
  s->Publish("SNDDRIVER=test", &g_driver);
  return 0;
}

const OrnModuleListEntry kModules[] = {{vembratest::RegisterTestMemory, nullptr},
                                       {vembra_timer_Register, nullptr},
                                       {vembra_bitmap_Register, nullptr},
                                       {vembratest::RegisterTestStdio, nullptr},
                                       {vembra_blocky16_Register, nullptr},
                                       {vembra_wave_Register, nullptr},
                                       {RegisterDriver, nullptr},
                                       {vembra_sound_Register, nullptr},
                                       {vembra_streamer_Register, nullptr},
                                       {vembra_animframe_Register, nullptr},
                                       {vembra_animplay_Register, nullptr},
                                       {nullptr, nullptr}};

// What the voices handed the mixer in the block being mixed: output frames
// and the sound's own bytes.
int g_blockFrames = 0, g_blockBytes = 0;
void CountPiece(const uint8_t*, int, int frames, int bytes, int, int, int) {
  g_blockFrames += frames;
  g_blockBytes += bytes;
}

// ---- A movie played to its end ------------------------------------------------------

constexpr int64_t kTickUs = 16000, kBlockUs = 32000;
constexpr int64_t kFrameUs = 1000000 / 15;
constexpr int32_t kTarget = 1193180 / 15;  // the frame period in timer units

// The game loop: a step every hostUs, none from stallAtUs for stallUs. When
// the whole machine stalls, the timer's thread gets no time either and
// catches up one tick per 10 ms after it, as the thread does.
struct GameLoop {
  int64_t hostUs = 16667;
  int64_t stallAtUs = -1, stallUs = 0;
  bool timerStalls = false;
  bool Stalled(int64_t now) const { return now >= stallAtUs && now < stallAtUs + stallUs; }
};

struct Played {
  std::vector<int64_t> shownUs;  // when each frame was shown
  std::vector<int32_t> delays;   // the delay armed after each frame
  int64_t endUs = -1;            // when the player said the movie ended
  int64_t soundEndUs = -1;       // when the block that mixed the sound's last bytes was played
  int64_t trailUs = 0;           // the most the picture trailed the sound's clock after a step
  int soundBlocks = 0;           // blocks from the sound's first to its last
  int silentBlocks = 0;          // of those, the ones in which it waited for data
  int64_t soundBytes = 0;        // the sound's bytes mixed while it did not wait
  int64_t soundWritten = 0;      // the sound's bytes the movie handed the sound engine
};

Played PlayToTheEnd(const std::string& path, const GameLoop& loop = {}) {
  Played played;
  // The movie opens as the engine opens it: a stream buffer sized by its
  // header and its file's size.
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  TolveFileHeader header{};
  if (file.size() < 16 || Tolve_ParseFileHeader(file.data() + 16, file.size() - 16, &header) != 0)
    return played;
  VembraAnimPlayTable* player = vembra_animplay_Table();
  VembraAnimPlay* h = nullptr;
  if (player->Open(&h, path.c_str(), 15, Tolve_StreamBufferSize(header, int32_t(file.size())),
                   int32_t(header.largestFrame) + 10000, 0x600D) != 0)
    return played;
  // The blocks of the sound: whether the voice played through each.
  std::vector<bool> sounding;
  // The timer's thread runs at nextTimer; tickDue is when its next tick is due.
  int64_t nextTimer = kTickUs, tickDue = kTickUs, nextBlock = kBlockUs / 2, nextHost = 0;
  int32_t lastShown = -1;
  for (int64_t now = 0; now < 20000000;) {
    now = std::min({nextTimer, nextBlock, nextHost});
    if (now == nextTimer) {
      if (loop.timerStalls && loop.Stalled(now)) {
        nextTimer = loop.stallAtUs + loop.stallUs;
      } else {
        vembra_timer_Tick();
        tickDue += kTickUs;
        nextTimer = std::max(tickDue, now + 10000);
      }
    }
    if (now == nextBlock) {
      g_blockFrames = g_blockBytes = 0;
      g_mix(1536, 48000, CountPiece);
      const bool waited = Sound_VoiceState(0) == kVoiceWaiting;
      sounding.push_back(g_blockFrames > 0 && !waited);
      if (!waited) played.soundBytes += g_blockBytes;
      if (g_blockFrames > 0 && !waited) played.soundEndUs = now + kBlockUs;
      nextBlock += kBlockUs;
    }
    if (now == nextHost) {
      nextHost += loop.hostUs;
      if (loop.Stalled(now)) continue;
      uint32_t frameFlags = 0, paletteFlags = 0;
      uint8_t palette[1024] = {};
      const int r =
          player->Step(h, nullptr, nullptr, 0, 0, palette, &frameFlags, &paletteFlags, 1, 0);
      if (r < 0) break;
      // A frame is shown once, though the last one may be shown before the
      // movie's sound ends and the player says the movie has ended.
      const bool shown = r <= kAnimShownReplay || r == kAnimLastFrame;
      if (shown && vembra_animplay_FrameNumber(h) != lastShown) {
        lastShown = vembra_animplay_FrameNumber(h);
        played.shownUs.push_back(now);
        played.delays.push_back(vembra_animplay_CurrentDelay(h));
      }
      if (lastShown >= 0 && Sound_VoiceState(0) == kVoicePlaying)
        played.trailUs = std::max(
            played.trailUs, int64_t(Sound_GetVoiceTimeMs(0)) * 1000 - (lastShown + 1) * kFrameUs);
      if (r == kAnimLastFrame) {
        played.endUs = now;
        break;
      }
    }
  }
  played.soundWritten = Sound_VoiceWritten(0);
  player->Close(&h);
  Sound_StopAll();
  size_t first = 0, last = sounding.size();
  while (first < last && !sounding[first]) ++first;
  while (last > first && !sounding[last - 1]) --last;
  played.soundBlocks = int(last - first);
  for (size_t i = first; i < last; ++i) played.silentBlocks += sounding[i] ? 0 : 1;
  return played;
}

class PacingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The timer without its thread: the test ticks it.
    ASSERT_EQ(vembra_timer_Start(false), 0);
    OrnShare_Init(nullptr, kModules, nullptr, nullptr);
    ASSERT_EQ(OrnShare_Startup(), 0);
    ASSERT_NE(g_mix, nullptr);
  }
  void TearDown() override {
    OrnShare_Shutdown();
    OrnShare_UnregisterAll();
    vembra_timer_Stop();
  }
};

constexpr int kSamplesPerFrame = 24000 / 15;
constexpr int kSoundLeadFrames = 4;

// `frames` pictures of 160 x 120 at 15 a second with the sound of the first
// `soundFrames` (none: a silent movie), mono at 24000 Hz, carried
// kSoundLeadFrames ahead of the pictures as the game's movies carry it: the
// first frame holds the sound up to that lead, each later one the sound of
// the frame that far ahead. The pictures are stored whole, so that a frame
// takes about as many bytes of the file as the demo's cutscenes do (38400).
constexpr int kW = 160, kH = 120;
std::string WriteMovie(const std::string& name, int frames, int soundFrames) {
  snm::Header header;
  header.frameCount = int16_t(frames);
  header.width = kW;
  header.height = kH;
  header.periodUs = 1000000 / 15;
  snm::Movie movie(header);
  snm::Bytes flhd = snm::Block("Bl16", snm::Bl16FlhdPayload(kW, kH));
  if (soundFrames > 0)
    snm::Append(
        flhd,
        snm::Block("Wave", snm::WaveFlhdPayload(uint32_t(soundFrames * kSamplesPerFrame * 2))));
  movie.Flhd(flhd);
  snm::Bl16Encoder encoder(kW, kH);
  for (int f = 0; f < frames; ++f) {
    snm::Bytes frame =
        snm::Block("Bl16", encoder.Encode(std::vector<uint16_t>(kW * kH, uint16_t(f * 99)), true));
    const int from = f == 0 ? 0 : f + kSoundLeadFrames;
    const int to = std::min(f + kSoundLeadFrames + 1, soundFrames);
    if (from < to) {
      std::vector<int16_t> samples(size_t(to - from) * kSamplesPerFrame);
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(4000 * ((from * kSamplesPerFrame + int(i)) / 30 % 2 ? 1 : -1));
      snm::Append(frame, snm::Block("Wave", snm::WavePayload(samples, 1)));
    }
    movie.Frame(frame);
  }
  const snm::Bytes bytes = movie.Build();
  const std::string path = vqtest::TempDir() + "/" + name + ".snm";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// A movie is paced at its frame period: every frame shown once, 15 a second
// (within 5 %) from the first to the last, no delay armed at the ceiling of
// 4/3 of the period (where a movie whose clock runs away from its pictures
// stays), and its sound, if it has one, plays without a break.
TEST_F(PacingTest, SilentAndDemoCutscenesKeepTheirFrameRate) {
  struct Case {
    std::string name, path;
    int frames;
    bool sound;
  };
  std::vector<Case> cases = {{"silent", WriteMovie("silent", 30, 0), 30, false}};
  if (const char* game = getenv("VQ_GAME_DIR"))
    cases.push_back({"gate", std::string(game) + "/gate.snm", 30, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Played p = PlayToTheEnd(c.path);
    ASSERT_EQ(int(p.shownUs.size()), c.frames);
    const double periodUs = double(p.shownUs.back() - p.shownUs.front()) / (c.frames - 1);
    EXPECT_NEAR(periodUs, 1e6 / 15, 1e6 / 15 * 0.05);
    std::string delays;
    for (int32_t d : p.delays) delays += std::to_string(d) + " ";
    EXPECT_LT(*std::max_element(p.delays.begin(), p.delays.end()), kTarget * 4 / 3) << delays;
    if (c.sound) {
      // The sound's 2 s in blocks of 32 ms, none of them silent.
      EXPECT_GE(p.soundBlocks, 60);
      EXPECT_EQ(p.silentBlocks, 0);
    } else {
      EXPECT_EQ(p.soundBlocks, 0);
    }
  }
}

// A game that draws fewer frames than the movie has, or stalls, neither slows
// the movie nor breaks its sound: the pictures it cannot show are skipped,
// after each step the picture is less than two frames behind its sound, the
// movie ends within 10 % of its length and with its sound (the game's step
// after the sound's last block, give or take a frame), and every byte of its
// sound is handed over once and mixed, none of it while the sound waited for
// data. A stall of 1.5 s right after the step that starts the movie is what
// a movie started just after a load meets on a busy machine, the timer's
// thread starved with the game.
TEST_F(PacingTest, ASlowOrStallingGameKeepsTheMoviesTimeAndItsWholeSound) {
  struct Case {
    const char* name;
    int soundFrames;
    GameLoop loop;
  };
  constexpr int kFrames = 45;
  const Case cases[] = {
      {"16 a second", kFrames, {62500}},
      {"8 a second", kFrames, {125000}},
      {"8 a second, silent", 0, {125000}},
      {"8 a second, the sound ends halfway", 22, {125000}},
      {"8 a second, the sound outlasts the pictures", kFrames + 2, {125000}},
      {"a stall of 0.7 s", kFrames, {16667, 800000, 700000}},
      {"a stall of 0.7 s, the sound ends halfway", 22, {16667, 300000, 700000}},
      {"a stall of 1.5 s right after the start", kFrames, {16667, 1, 1500000}},
      {"a stall of 1.5 s right after the start, the timer's too",
       kFrames,
       {16667, 1, 1500000, true}},
      {"a stall of 1.5 s in the middle", kFrames, {16667, 1000000, 1500000}},
      {"a stall of 1.5 s in the middle, the timer's too, 8 a second",
       kFrames,
       {125000, 1000000, 1500000, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Played p = PlayToTheEnd(WriteMovie("paced", kFrames, c.soundFrames), c.loop);
    ASSERT_FALSE(p.shownUs.empty());
    ASSERT_GE(p.endUs, 0);
    const double lengthUs = double(kFrames * kFrameUs);
    EXPECT_NEAR(double(p.endUs), lengthUs, lengthUs * 0.1);  // from the start, at 0
    EXPECT_EQ(p.silentBlocks, 0);
    const int64_t soundBytes = int64_t(c.soundFrames) * kSamplesPerFrame * 2;
    EXPECT_EQ(p.soundBytes, soundBytes);
    if (soundBytes > 0) {
      EXPECT_EQ(p.soundWritten, soundBytes);
    }
    EXPECT_LT(p.trailUs, 2 * kFrameUs);
    if (c.soundFrames >= kFrames) {
      EXPECT_LE(p.endUs, p.soundEndUs + c.loop.hostUs + kFrameUs);
    }
  }
}

// A stall longer than the sound handed over ahead of the pictures: the sound
// waits where its data ends, the pictures go there however far behind they
// are, and picture and sound go on together and end together, the sound
// whole.
TEST_F(PacingTest, AfterAStallLongerThanTheSoundAheadPictureAndSoundEndTogether) {
  constexpr int kFrames = 120;
  const GameLoop loop = {16667, 1000000, 4000000, true};
  const Played p = PlayToTheEnd(WriteMovie("long", kFrames, kFrames), loop);
  ASSERT_GE(p.endUs, 0);
  EXPECT_GT(p.silentBlocks, 0);  // the stall outlasted the sound it had
  EXPECT_EQ(p.soundBytes, int64_t(kFrames) * kSamplesPerFrame * 2);
  EXPECT_LT(p.trailUs, 2 * kFrameUs);
  EXPECT_LE(p.endUs, p.soundEndUs + loop.hostUs + kFrameUs);
}

// A voice whose ring is smaller than the sound the player would hand over
// ahead (100000 bytes, about two seconds of this sound) gets what it has
// room for, so that no byte arrives over one it has not played: the sound
// plays whole and unbroken.
TEST_F(PacingTest, TheSoundAheadKeepsWithinTheVoicesRing) {
  OrnShare_Shutdown();
  const intptr_t ring[] = {4, 100000, 0};
  ASSERT_EQ(vembra_sound_Configure(ring), 0);
  ASSERT_EQ(OrnShare_Startup(), 0);
  constexpr int kFrames = 60;
  const Played p = PlayToTheEnd(WriteMovie("ring", kFrames, kFrames));
  ASSERT_GE(p.endUs, 0);
  EXPECT_EQ(p.silentBlocks, 0);
  EXPECT_EQ(p.soundBytes, int64_t(kFrames) * kSamplesPerFrame * 2);
}

}  // namespace
