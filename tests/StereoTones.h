// What a capture of the device's 48 kHz 16-bit stereo holds of a track whose
// every channel carries a tone of its own pitch: the power of one frequency
// in one side (Goertzel), and the check that each channel's tone is heard,
// on its side (the movie sound tests, the player's and the program's).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// kOut: a channel a stereo mix leaves out (the low frequencies).
enum class ToneSide { kLeft, kRight, kBoth, kOut };

// The sides of a 5.1 track's channels, in the Vorbis order FL C FR RL RR LFE:
// as film players fold it by default, the low frequencies are left out.
inline const std::vector<ToneSide> kFiveOneSides = {ToneSide::kLeft,  ToneSide::kBoth,
                                                    ToneSide::kRight, ToneSide::kLeft,
                                                    ToneSide::kRight, ToneSide::kOut};

// The power of hz in one side (0 left, 1 right) of interleaved stereo.
inline double TonePower(const std::vector<int16_t>& stereo, int side, double hz) {
  const double k = 2 * std::cos(2 * M_PI * hz / 48000.0);
  double s1 = 0, s2 = 0;
  for (size_t i = static_cast<size_t>(side); i < stereo.size(); i += 2) {
    const double s = stereo[i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// Channel k's tone (tones[k]) against the strongest of all: heard (above
// -30 dB); a side's channel twice as strong on its side as on the other;
// one of both sides within 1 dB on the two; one left out not heard (below
// -30 dB).
inline void ExpectTonesOnTheirSides(const std::vector<int16_t>& stereo,
                                    const std::vector<double>& tones,
                                    const std::vector<ToneSide>& sides) {
  ASSERT_EQ(tones.size(), sides.size());
  std::vector<double> left, right;
  double strongest = 0;
  for (double hz : tones) {
    left.push_back(TonePower(stereo, 0, hz));
    right.push_back(TonePower(stereo, 1, hz));
    strongest = std::max({strongest, left.back(), right.back()});
  }
  ASSERT_GT(strongest, 0);
  for (size_t k = 0; k < tones.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "channel " << k << " (" << tones[k] << " Hz)");
    if (sides[k] == ToneSide::kOut) {
      EXPECT_LT(std::max(left[k], right[k]), strongest / 1000);
      continue;
    }
    EXPECT_GT(std::max(left[k], right[k]), strongest / 1000);
    switch (sides[k]) {
      case ToneSide::kLeft:
        EXPECT_GT(left[k], 2 * right[k]);
        break;
      case ToneSide::kRight:
        EXPECT_GT(right[k], 2 * left[k]);
        break;
      case ToneSide::kBoth:
        EXPECT_LT(std::fabs(10 * std::log10(left[k] / right[k])), 1.0);
        break;
      case ToneSide::kOut:
        break;
    }
  }
}
