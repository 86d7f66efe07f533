// The audio bridge stepped by hand over a channel of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/kv_Audio.h"
#include "video/KineBase.h"
#include "video/kvaudio_AudioInterface.h"

namespace {

std::vector<uint8_t> g_block(KVAUDIO_BLOCK_BYTES);
int g_commits = 0;

void Nop(int) {}
uint8_t* Buffer(int) {
  return g_block.data();
}
int Zero(int) {
  return 0;
}
void Commit(int) {
  ++g_commits;
}
const kvaudio_Channel kFake = {Nop, Nop, Nop, Buffer, Zero, Commit, Nop, Zero};

struct FakeChannel {
  FakeChannel() {
    g_commits = 0;
    kvaudio_SetChannel(&kFake);
  }
  // The bridge opens the device's movie channel as it is made; the program
  // closes it with the device at its end, as each test does here.
  ~FakeChannel() {
    kvaudio_SetChannel(nullptr);
    AudioDevice_CloseAll();
  }
};

int16_t SampleAt(const uint8_t* p) {
  return static_cast<int16_t>(p[0] | (p[1] << 8));
}

}  // namespace

TEST(KvAudio, FloatToSample) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<float, int16_t> cases[] = {{1.5f, 32767}, {-1.5f, -32767}, {0.99999f, 32766},
                                             {1.0f, 32767}, {-0.5f, -16383}, {0.0f, 0},
                                             {inf, 0},      {-inf, 0},       {std::nanf(""), 0}};
  for (auto [x, s] : cases) EXPECT_EQ(kvaudio_FloatToSample(x), s) << x;
}

// A tone of a quarter of full scale with one sample that is not a number or
// infinite, at the device's rate and at rates the filter converts, in
// stereo and in 5.1 (the tone in the front left): that sample is silence,
// and nothing near it is louder than the tone.
TEST(KvAudio, SamplesThatAreNotFiniteAreSilence) {
  const float bad[] = {std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), std::nanf("")};
  for (const int rate : {48000, 44100, 96000, 384000}) {
    for (const int channels : {2, 6}) {
      for (const float x : bad) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels, " << x);
        FakeChannel fake;
        kvaudio_AudioInterface bridge(nullptr, channels, rate, false);
        const int frames = rate / 10;
        std::vector<float> samples(static_cast<size_t>(frames * channels), 0.0f);
        for (int f = 0; f < frames; ++f) {
          const float tone = static_cast<float>(0.25 * std::sin(2 * M_PI * 440.0 * f / rate));
          samples[static_cast<size_t>(f * channels)] = tone;
          if (channels == 2) samples[static_cast<size_t>(f * channels + 1)] = tone;
        }
        samples[static_cast<size_t>(frames / 2 * channels)] = x;
        bridge.QueueSamples(samples.data(), static_cast<int>(samples.size()));
        ASSERT_GT(g_kvaudioRing.bytesWritten.load(), 4000u * 4u);
        int loudest = 0;
        for (uint64_t at = 0; at < g_kvaudioRing.bytesWritten.load(); at += 2) {
          loudest =
              std::max(loudest, std::abs(static_cast<int>(SampleAt(g_kvaudioRing.samples + at))));
        }
        EXPECT_LT(loudest, 0.3 * 32767);
      }
    }
  }
}

TEST(KvAudio, BlocksAdvanceTheClockAndStarvationEndsTheSound) {
  FakeChannel fake;
  kvaudio_AudioInterface bridge(nullptr, 2, 48000, false);
  std::vector<float> samples(6143 / 2, 0.5f);  // 6142 bytes: less than a block
  bridge.QueueSamples(samples.data(), static_cast<int>(samples.size()));
  EXPECT_FALSE(bridge.Step(2000, 0));
  EXPECT_FALSE(bridge.IsFinished());  // nothing consumed yet, however long
  EXPECT_EQ(g_commits, 0);
  EXPECT_EQ(bridge.GetTime(), 0.0f);
  EXPECT_FLOAT_EQ(g_kvaudioRing.starvation.load(), 2.0f);

  bridge.QueueSamples(samples.data(), 2);  // now 6146 bytes
  EXPECT_TRUE(bridge.Step(2010, 2000));
  EXPECT_EQ(g_commits, 1);
  EXPECT_FLOAT_EQ(bridge.GetTime(), 0.032f);
  EXPECT_EQ(g_kvaudioRing.starvation.load(), 0.0f);
  EXPECT_EQ(SampleAt(g_block.data()), 16383);
  bridge.Pause();  // the clock moves with consumed audio, paused or not
  bridge.Update(5.0f);
  EXPECT_FLOAT_EQ(bridge.GetTime(), 0.032f);

  EXPECT_FALSE(bridge.Step(2300, 2010));
  EXPECT_FALSE(bridge.IsFinished());
  EXPECT_FALSE(bridge.Step(2600, 2300));  // 0.59 s without a block
  EXPECT_TRUE(bridge.IsFinished());
}

TEST(KvAudio, RingWrapsAtTwoMegabytes) {
  FakeChannel fake;
  kvaudio_AudioInterface bridge(nullptr, 2, 48000, false);
  std::vector<float> block(KVAUDIO_BLOCK_BYTES / 2, 0.0f);
  for (int i = 0; i < KVAUDIO_RING_BYTES / KVAUDIO_BLOCK_BYTES; ++i) {
    bridge.QueueSamples(block.data(), static_cast<int>(block.size()));
    ASSERT_TRUE(bridge.Step(0, 0));
  }
  // 2048 bytes remain before the end: this block continues at position 0.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i % 100) / 200.0f;
  bridge.QueueSamples(block.data(), static_cast<int>(block.size()));
  EXPECT_EQ(g_kvaudioRing.writePosition.load(), 4096u);
  ASSERT_TRUE(bridge.Step(0, 0));
  EXPECT_EQ(g_kvaudioRing.readPosition.load(), 4096u);
  for (size_t i = 0; i < block.size(); ++i) {
    ASSERT_EQ(SampleAt(g_block.data() + 2 * i), kvaudio_FloatToSample(block[i])) << i;
  }
}

TEST(KvAudio, FullRingDropsInsteadOfOverwriting) {
  FakeChannel fake;
  kvaudio_AudioInterface bridge(nullptr, 2, 48000, false);
  std::vector<float> second(48000 * 2, 0.1f);
  for (int i = 0; i < 12; ++i) bridge.QueueSamples(second.data(), static_cast<int>(second.size()));
  EXPECT_EQ(g_kvaudioRing.bytesWritten.load(), static_cast<uint64_t>(KVAUDIO_RING_BYTES));
}

namespace {

// The ring's frames from the start, as floats per channel.
std::vector<double> RingChannel(int channel) {
  std::vector<double> out;
  const uint64_t bytes = g_kvaudioRing.bytesWritten.load();
  for (uint64_t at = static_cast<uint64_t>(channel) * 2; at + 1 < bytes; at += 4) {
    out.push_back(SampleAt(g_kvaudioRing.samples + at) / 32767.0);
  }
  return out;
}

// What is left of a signal once the best sine of one frequency is taken out,
// against that sine, in dB (the frames from `from` to `to`); with hz 0 the
// power against a sine of amplitude 0.5.
double ResidualDb(const std::vector<double>& x, double hz, size_t from, size_t to) {
  double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
  for (size_t i = from; i < to; ++i) {
    const double c = std::cos(2 * M_PI * hz * i / KVAUDIO_RATE);
    const double s = std::sin(2 * M_PI * hz * i / KVAUDIO_RATE);
    cc += c * c, ss += s * s, cs += c * s, xc += x[i] * c, xs += x[i] * s;
  }
  const double det = cc * ss - cs * cs;
  const double a = hz > 0 ? (xc * ss - xs * cs) / det : 0;
  const double b = hz > 0 ? (xs * cc - xc * cs) / det : 0;
  double rest = 0, sine = 0;
  for (size_t i = from; i < to; ++i) {
    const double m = a * std::cos(2 * M_PI * hz * i / KVAUDIO_RATE) +
                     b * std::sin(2 * M_PI * hz * i / KVAUDIO_RATE);
    rest += (x[i] - m) * (x[i] - m);
    sine += hz > 0 ? m * m : 0.125;
  }
  return 10 * std::log10(rest / sine);
}

}  // namespace

// A second of a tone at other rates, handed over in packets of Vorbis's
// sizes: the device gets the tone at its own rate and nothing else (no
// images of a lower rate, no repeated samples), and a tone above the
// device's band from a higher rate does not come through as an alias.
TEST(KvAudio, OtherRatesResampledThroughABandLimit) {
  const struct {
    int rate, channels;
    double hz;
    bool passes;
  } cases[] = {
      {44100, 2, 1000, true}, {44100, 2, 15000, true},  {22050, 1, 5000, true},
      {96000, 2, 1000, true}, {96000, 2, 30000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rate << " Hz, " << c.channels << " channels, tone " << c.hz);
    FakeChannel fake;
    kvaudio_AudioInterface bridge(nullptr, c.channels, c.rate, false);
    std::vector<float> samples;
    for (int i = 0; i < c.rate; ++i) {
      for (int ch = 0; ch < c.channels; ++ch) {
        samples.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * c.hz * i / c.rate)));
      }
    }
    for (size_t at = 0; at < samples.size();) {
      const size_t n = std::min<size_t>(1024 * c.channels, samples.size() - at);
      bridge.QueueSamples(samples.data() + at, static_cast<int>(n));
      at += n;
    }
    const std::vector<double> left = RingChannel(0), right = RingChannel(1);
    // A second at the device's rate, less the two milliseconds at most that
    // the filter still waits on.
    EXPECT_LE(left.size(), static_cast<size_t>(KVAUDIO_RATE));
    EXPECT_GE(left.size(), static_cast<size_t>(KVAUDIO_RATE - 96));
    ASSERT_GT(left.size(), 4000u);
    EXPECT_EQ(left, right);
    const size_t from = 1000, to = left.size() - 1000;
    if (c.passes) {
      EXPECT_LT(ResidualDb(left, c.hz, from, to), -70.0);
    } else {
      EXPECT_LT(ResidualDb(left, 0, from, to), -70.0);
    }
  }
}

// Each channel of every Vorbis layout alone, at half scale: it reaches the
// stereo mix as film players fold it by default, a front at its full level
// on its side (as a stereo clip's sides play), the centre and the surrounds
// 3 dB down, the centre (and the rear centre) in both sides, the low
// frequencies left out. With every channel at 0.9 the sum passes full scale:
// it is held there, never wrapped.
TEST(KvAudio, EveryChannelFoldedIntoTheStereoMixAtItsLevel) {
  constexpr double h = 0.70710678;  // -3 dB
  struct Gain {
    double left, right;
  };
  const Gain front_l{1, 0}, front_r{0, 1}, centre{h, h}, surround_l{h, 0}, surround_r{0, h},
      lfe{0, 0};
  const std::vector<std::vector<Gain>> layouts = {
      {{1, 1}},                                                         // mono
      {front_l, front_r},                                               // L R
      {front_l, centre, front_r},                                       // L C R
      {front_l, front_r, surround_l, surround_r},                       // FL FR RL RR
      {front_l, centre, front_r, surround_l, surround_r},               // FL C FR RL RR
      {front_l, centre, front_r, surround_l, surround_r, lfe},          // 5.1
      {front_l, centre, front_r, surround_l, surround_r, centre, lfe},  // 6.1: RC LFE
      {front_l, centre, front_r, surround_l, surround_r, surround_l, surround_r, lfe},  // 7.1
  };
  for (const std::vector<Gain>& gains : layouts) {
    const int channels = static_cast<int>(gains.size());
    for (int c = -1; c < channels; ++c) {
      SCOPED_TRACE(testing::Message() << channels << " channels, channel " << c);
      FakeChannel fake;
      kvaudio_AudioInterface bridge(nullptr, channels, KVAUDIO_RATE, false);
      // Channel c alone at 0.5, or (c = -1) every channel at 0.9.
      std::vector<float> frames(static_cast<size_t>(64 * channels), c < 0 ? 0.9f : 0.0f);
      if (c >= 0) {
        for (int f = 0; f < 64; ++f) frames[static_cast<size_t>(f * channels + c)] = 0.5f;
      }
      bridge.QueueSamples(frames.data(), static_cast<int>(frames.size()));
      ASSERT_EQ(g_kvaudioRing.bytesWritten.load(), 64u * 4u);
      const int16_t left = SampleAt(g_kvaudioRing.samples + 32 * 4);
      const int16_t right = SampleAt(g_kvaudioRing.samples + 32 * 4 + 2);
      double wantLeft = 0, wantRight = 0;
      for (int k = 0; k < channels; ++k) {
        if (c >= 0 && k != c) continue;
        const double level = c < 0 ? 0.9 : 0.5;
        wantLeft += level * gains[static_cast<size_t>(k)].left;
        wantRight += level * gains[static_cast<size_t>(k)].right;
      }
      EXPECT_NEAR(left, kvaudio_FloatToSample(static_cast<float>(wantLeft)), 2);
      EXPECT_NEAR(right, kvaudio_FloatToSample(static_cast<float>(wantRight)), 2);
    }
  }
}

// Sound at a rate far outside what sound is recorded at gets no bridge, with
// a log line: the movie plays without it, on its own clock, rather than the
// filter making a flood of frames from each one.
TEST(KvAudio, NoBridgeForRatesOutsideTheFilters) {
  FakeChannel fake;
  static std::vector<std::string> lines;
  lines.clear();
  KineSetLogFunction([](const std::string& text) { lines.push_back(text); });
  kvaudio_SetClockByHand(true);
  kvaudio_AudioInterfaceFactory factory;
  const std::pair<int, bool> cases[] = {{-44100, false}, {999, false},    {1000, true},
                                        {384000, true},  {384001, false}, {1, false}};
  for (auto [rate, made] : cases) {
    KineAudioInterface* sink = factory.CreateInstance(nullptr, 2, rate);
    EXPECT_EQ(sink != nullptr, made) << rate;
    delete sink;
  }
  kvaudio_SetClockByHand(false);
  KineSetLogFunction(nullptr);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1],
            "kvaudio: movie sound at 999 Hz is outside 1000 to 384000 Hz: the movie "
            "plays without it");
}
