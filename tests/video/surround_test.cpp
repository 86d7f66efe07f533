// Vorbis tracks of two and six (5.1) channels, made by the project's Ogg
// writer with a tone of its own in every channel, played by the player
// through the movie audio bridge into the audio device on SDL's disk driver,
// at the device's rate and at 44.1 kHz: every channel is heard in the
// captured stereo, each side's channels on their side (by the Vorbis channel
// order: left, centre, right, rear left, rear right, low frequencies), the
// centre and the low frequencies equally in both.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "OggWriter.h"
#include "VideoTestClips.h"
#include "platform/kv_Audio.h"
#include "video/KineVideoClip.h"
#include "video/KineVideoManager.h"
#include "video/kvaudio_AudioInterface.h"

namespace {

// The power of one frequency in every second sample from `first` on
// (Goertzel).
double Power(const std::vector<int16_t>& interleaved, int first, double hz) {
  const double k = 2 * std::cos(2 * M_PI * hz / KVAUDIO_RATE);
  double s1 = 0, s2 = 0;
  for (size_t i = static_cast<size_t>(first); i < interleaved.size(); i += 2) {
    const double s = interleaved[i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

enum Side { kLeft, kRight, kBoth };

}  // namespace

TEST(MovieSurround, EveryChannelHeardOnItsSide) {
  KineSetLogFunction(LogCapture::Log);
  const std::vector<Side> stereo = {kLeft, kRight};
  const std::vector<Side> surround = {kLeft, kBoth, kRight, kLeft, kRight, kBoth};
  const struct {
    const std::vector<Side>& sides;
    int rate;
  } cases[] = {{stereo, 48000}, {surround, 48000}, {surround, 44100}};
  for (const auto& c : cases) {
    const int channels = static_cast<int>(c.sides.size());
    SCOPED_TRACE(testing::Message() << channels << " channels at " << c.rate << " Hz");
    OggWriterOptions o;
    o.frames = 25;  // one second
    o.audioLanguages = {"eng"};
    o.audioChannels = channels;
    o.audioRate = c.rate;
    // A tone of its own in each channel; the low frequencies' one low, as
    // Vorbis keeps little of that channel above the low frequencies.
    std::vector<double> tones;
    for (int k = 0; k < channels; ++k) tones.push_back(220.0 + 110.0 * k);
    if (channels == 6) tones[5] = 80.0;
    o.channelTones = tones;
    const std::vector<uint8_t> bytes = OggWriter_Write(o);
    ASSERT_FALSE(bytes.empty());

    // In the test's own working folder, paced in real time.
    const std::string path = "vq_surround_capture.raw";
    std::remove(path.c_str());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");
    {
      KineVideoManager manager(1);
      kvaudio_AudioInterfaceFactory factory;
      manager.SetAudioFactory(&factory);
      KineVideoClip* clip = manager.CreateClipFromSource(
          new KineMemoryFileDataSource("surround", bytes.data(),
                                       static_cast<int32_t>(bytes.size())),
          TH_RGBX, 16, false, 0);
      ASSERT_NE(clip, nullptr);
      auto* bridge = dynamic_cast<kvaudio_AudioInterface*>(clip->GetAudioInterface());
      ASSERT_NE(bridge, nullptr);
      clip->Play();
      // Until the sound has run dry (with a generous bound for slow machines).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!bridge->IsFinished() && std::chrono::steady_clock::now() < deadline) {
        manager.Update(0.005f);
        while (clip->GetNextFrame()) clip->PopFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_TRUE(bridge->IsFinished());
      manager.DestroyClip(clip);
    }
    AudioDevice_CloseAll();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<int16_t> capture;
    {
      std::ifstream in(path, std::ios::binary);
      std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      capture.assign(reinterpret_cast<const int16_t*>(raw.data()),
                     reinterpret_cast<const int16_t*>(raw.data() + raw.size() / 4 * 4));
    }
    std::remove(path.c_str());
    ASSERT_GT(capture.size(), static_cast<size_t>(KVAUDIO_RATE));  // half a second at least
    // Channel k's tone in each output against the strongest tone of all.
    std::vector<double> left, right;
    double strongest = 0;
    for (int k = 0; k < channels; ++k) {
      left.push_back(Power(capture, 0, tones[static_cast<size_t>(k)]));
      right.push_back(Power(capture, 1, tones[static_cast<size_t>(k)]));
      strongest = std::max({strongest, left.back(), right.back()});
    }
    ASSERT_GT(strongest, 0);
    for (int k = 0; k < channels; ++k) {
      SCOPED_TRACE(testing::Message() << "channel " << k);
      EXPECT_GT(std::max(left[k], right[k]), strongest / 1000);  // heard, above -30 dB
      switch (c.sides[static_cast<size_t>(k)]) {
        case kLeft:
          EXPECT_GT(left[k], 2 * right[k]);
          break;
        case kRight:
          EXPECT_GT(right[k], 2 * left[k]);
          break;
        case kBoth:  // within 1 dB
          EXPECT_LT(std::fabs(10 * std::log10(left[k] / right[k])), 1.0);
          break;
      }
    }
  }
  KineSetLogFunction(nullptr);
}
