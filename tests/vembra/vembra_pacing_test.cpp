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
#include <string>
#include <vector>

#include "../TestTempDir.h"
#include "SnmWriter.h"
#include "VembraTestHost.h"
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

// The game loop: a step every hostUs, none from stallAtUs for stallUs.
struct GameLoop {
  int64_t hostUs = 16667;
  int64_t stallAtUs = -1, stallUs = 0;
};

struct Played {
  std::vector<int64_t> shownUs;  // when each frame was shown
  std::vector<int32_t> delays;   // the delay armed after each frame
  int64_t endUs = -1;            // when the player said the movie ended
  int soundBlocks = 0;           // blocks from the sound's first to its last
  int silentBlocks = 0;          // of those, the ones in which it waited for data
  int64_t soundBytes = 0;        // the sound's bytes mixed while it did not wait
  int64_t soundWritten = 0;      // the sound's bytes the movie handed the sound engine
};

Played PlayToTheEnd(const std::string& path, const GameLoop& loop = {}) {
  Played played;
  VembraAnimPlayTable* player = vembra_animplay_Table();
  VembraAnimPlay* h = nullptr;
  if (player->Open(&h, path.c_str(), 15, 2000000, 700000, 0x600D) != 0) return played;
  // The blocks of the sound: whether the voice played through each.
  std::vector<bool> sounding;
  int64_t nextTick = kTickUs, nextBlock = kBlockUs / 2, nextHost = 0;
  int32_t lastShown = -1;
  for (int64_t now = 0; now < 20000000;) {
    now = std::min({nextTick, nextBlock, nextHost});
    if (now == nextTick) {
      vembra_timer_Tick();
      nextTick += kTickUs;
    }
    if (now == nextBlock) {
      g_blockFrames = g_blockBytes = 0;
      g_mix(1536, 48000, CountPiece);
      const bool waited = Sound_VoiceState(0) == kVoiceWaiting;
      sounding.push_back(g_blockFrames > 0 && !waited);
      if (!waited) played.soundBytes += g_blockBytes;
      nextBlock += kBlockUs;
    }
    if (now == nextHost) {
      nextHost += loop.hostUs;
      if (now >= loop.stallAtUs && now < loop.stallAtUs + loop.stallUs) continue;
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

// `frames` pictures of 64 x 48 at 15 a second with the sound of the first
// `soundFrames` (none: a silent movie), mono at 24000 Hz, carried
// kSoundLeadFrames ahead of the pictures as the game's movies carry it: the
// first frame holds the sound up to that lead, each later one the sound of
// the frame that far ahead.
std::string WriteMovie(const std::string& name, int frames, int soundFrames) {
  snm::Header header;
  header.frameCount = int16_t(frames);
  header.width = 64;
  header.height = 48;
  header.periodUs = 1000000 / 15;
  snm::Movie movie(header);
  snm::Bytes flhd = snm::Block("Bl16", snm::Bl16FlhdPayload(64, 48));
  if (soundFrames > 0)
    snm::Append(
        flhd,
        snm::Block("Wave", snm::WaveFlhdPayload(uint32_t(soundFrames * kSamplesPerFrame * 2))));
  movie.Flhd(flhd);
  snm::Bl16Encoder encoder(64, 48);
  for (int f = 0; f < frames; ++f) {
    snm::Bytes frame =
        snm::Block("Bl16", encoder.Encode(std::vector<uint16_t>(64 * 48, uint16_t(f * 99))));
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
// the movie nor breaks its sound: the pictures it cannot show are skipped, the
// movie ends within 10 % of its length, and every byte of its sound is handed
// over once and mixed, none of it while the sound waited for data.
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Played p = PlayToTheEnd(WriteMovie("paced", kFrames, c.soundFrames), c.loop);
    ASSERT_FALSE(p.shownUs.empty());
    ASSERT_GE(p.endUs, 0);
    const double lengthUs = double(kFrames * kFrameUs);
    EXPECT_NEAR(double(p.endUs - p.shownUs.front()), lengthUs, lengthUs * 0.1);
    EXPECT_EQ(p.silentBlocks, 0);
    const int64_t soundBytes = int64_t(c.soundFrames) * kSamplesPerFrame * 2;
    EXPECT_EQ(p.soundBytes, soundBytes);
    if (soundBytes > 0) {
      EXPECT_EQ(p.soundWritten, soundBytes);
    }
  }
}

}  // namespace
