// The movie player's pace with the library's own timer and sound engine, on a
// clock of the test's own: the timer ticks every 16 ms as its thread does, the
// output driver mixes a block of 1536 frames at 48000 Hz every 32 ms as the
// device frees one, and the host steps the player 60 times a second. The test
// reads what the player does (the delay it arms for each frame, the frames it
// shows) and the blocks the sound engine hands the mixer.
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

int g_blockFrames = 0;  // output frames the voices filled in the block being mixed
void CountPiece(const uint8_t*, int, int frames, int, int, int, int) {
  g_blockFrames += frames;
}

// ---- A movie played to its end ------------------------------------------------------

constexpr int64_t kTickUs = 16000, kBlockUs = 32000, kHostUs = 16667;
constexpr int32_t kTarget = 1193180 / 15;  // the frame period in timer units

struct Played {
  std::vector<int64_t> shownUs;  // when each frame was shown
  std::vector<int32_t> delays;   // the delay armed after each frame
  int soundBlocks = 0;           // blocks from the sound's first to its last
  int silentBlocks = 0;          // of those, the ones in which it waited for data
};

Played PlayToTheEnd(const std::string& path) {
  Played played;
  VembraAnimPlayTable* player = vembra_animplay_Table();
  VembraAnimPlay* h = nullptr;
  if (player->Open(&h, path.c_str(), 15, 2000000, 700000, 0x600D) != 0) return played;
  // The blocks of the sound: whether the voice played through each.
  std::vector<bool> sounding;
  int64_t nextTick = kTickUs, nextBlock = kBlockUs / 2, nextHost = 0;
  for (int64_t now = 0; now < 20000000;) {
    now = std::min({nextTick, nextBlock, nextHost});
    if (now == nextTick) {
      vembra_timer_Tick();
      nextTick += kTickUs;
    }
    if (now == nextBlock) {
      g_blockFrames = 0;
      g_mix(1536, 48000, CountPiece);
      sounding.push_back(g_blockFrames > 0 && Sound_VoiceState(0) == kVoicePlaying);
      nextBlock += kBlockUs;
    }
    if (now == nextHost) {
      nextHost += kHostUs;
      uint32_t frameFlags = 0, paletteFlags = 0;
      uint8_t palette[1024] = {};
      const int r =
          player->Step(h, nullptr, nullptr, 0, 0, palette, &frameFlags, &paletteFlags, 1, 0);
      if (r < 0) break;
      if (r <= kAnimShownReplay || r == kAnimLastFrame) {
        played.shownUs.push_back(now);
        played.delays.push_back(vembra_animplay_CurrentDelay(h));
      }
      if (r == kAnimLastFrame) break;
    }
  }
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

// 30 frames of 64 x 48 without sound.
std::string SilentMovie() {
  snm::Header header;
  header.frameCount = 30;
  header.width = 64;
  header.height = 48;
  header.periodUs = 1000000 / 15;
  snm::Movie movie(header);
  movie.Flhd(snm::Block("Bl16", snm::Bl16FlhdPayload(64, 48)));
  snm::Bl16Encoder encoder(64, 48);
  for (int f = 0; f < 30; ++f)
    movie.Frame(
        snm::Block("Bl16", encoder.Encode(std::vector<uint16_t>(64 * 48, uint16_t(f * 99)))));
  const snm::Bytes bytes = movie.Build();
  const std::string path = vqtest::TempDir() + "/silent.snm";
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
  std::vector<Case> cases = {{"silent", SilentMovie(), 30, false}};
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

}  // namespace
