// Vorbis tracks of two and six (5.1) channels, made by the project's Ogg
// writer with a tone of its own in every channel, played by the player
// through the movie audio bridge into the audio device on SDL's disk driver,
// at the device's rate and at 44.1 kHz: every channel but the low
// frequencies is heard in the captured stereo, each side's channels on their
// side (by the Vorbis channel order: left, centre, right, rear left, rear
// right, low frequencies), the centre equally in both; and a 5.1 clip's
// fronts at a stereo clip's level, its centre 3 dB below.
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
#include <utility>
#include <vector>

#include "../StereoTones.h"
#include "OggWriter.h"
#include "VideoTestClips.h"
#include "platform/kv_Audio.h"
#include "video/KineVideoClip.h"
#include "video/KineVideoManager.h"
#include "video/kvaudio_AudioInterface.h"

namespace {

// Plays a clip made by the Ogg writer through the bridge into the audio
// device on SDL's disk driver, in the test's own working folder and paced in
// real time, until its sound has run dry; returns the captured stereo.
std::vector<int16_t> PlayOnTheDevice(const OggWriterOptions& o) {
  const std::vector<uint8_t> bytes = OggWriter_Write(o);
  EXPECT_FALSE(bytes.empty());
  if (bytes.empty()) return {};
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
        new KineMemoryFileDataSource("surround", bytes.data(), static_cast<int32_t>(bytes.size())),
        TH_RGBX, 16, false, 0);
    EXPECT_NE(clip, nullptr);
    auto* bridge =
        clip ? dynamic_cast<kvaudio_AudioInterface*>(clip->GetAudioInterface()) : nullptr;
    EXPECT_NE(bridge, nullptr);
    if (bridge) {
      clip->Play();
      // Until the sound has run dry (with a generous bound for slow machines).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!bridge->IsFinished() && std::chrono::steady_clock::now() < deadline) {
        manager.Update(0.005f);
        while (clip->GetNextFrame()) clip->PopFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_TRUE(bridge->IsFinished());
    }
    if (clip) manager.DestroyClip(clip);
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
  return capture;
}

OggWriterOptions Clip(int channels, int rate, std::vector<double> tones, int frames = 25) {
  OggWriterOptions o;
  o.frames = frames;  // 25: one second
  o.audioLanguages = {"eng"};
  o.audioChannels = channels;
  o.audioRate = rate;
  o.channelTones = std::move(tones);
  return o;
}

}  // namespace

TEST(MovieSurround, EveryChannelHeardOnItsSide) {
  KineSetLogFunction(LogCapture::Log);
  const std::vector<ToneSide> stereo = {ToneSide::kLeft, ToneSide::kRight};
  const struct {
    const std::vector<ToneSide>& sides;
    int rate;
  } cases[] = {{stereo, 48000}, {kFiveOneSides, 48000}, {kFiveOneSides, 44100}};
  for (const auto& c : cases) {
    const int channels = static_cast<int>(c.sides.size());
    SCOPED_TRACE(testing::Message() << channels << " channels at " << c.rate << " Hz");
    // A tone of its own in each channel; the low frequencies' one low, as
    // Vorbis keeps little of that channel above the low frequencies.
    std::vector<double> tones;
    for (int k = 0; k < channels; ++k) tones.push_back(220.0 + 110.0 * k);
    if (channels == 6) tones[5] = 80.0;
    const std::vector<int16_t> capture = PlayOnTheDevice(Clip(channels, c.rate, tones));
    ASSERT_GT(capture.size(), static_cast<size_t>(KVAUDIO_RATE));  // half a second at least
    ExpectTonesOnTheirSides(capture, tones, c.sides);
  }
  KineSetLogFunction(nullptr);
}

namespace {

// The level of the left side in dB of full scale: the median of its 32 ms
// blocks that carry sound (a block the device played late is silence, not a
// quieter tone).
double LeftLevelDb(const std::vector<int16_t>& stereo) {
  std::vector<double> blocks;
  constexpr size_t kFrames = 1536;
  for (size_t at = 0; at + 2 * kFrames <= stereo.size(); at += 2 * kFrames) {
    double sum = 0;
    for (size_t i = 0; i < kFrames; ++i)
      sum += static_cast<double>(stereo[at + 2 * i]) * stereo[at + 2 * i];
    const double rms = std::sqrt(sum / kFrames) / 32767.0;
    if (rms > 0.01) blocks.push_back(rms);
  }
  if (blocks.empty()) return -200.0;
  std::nth_element(blocks.begin(), blocks.begin() + blocks.size() / 2, blocks.end());
  return 20 * std::log10(blocks[blocks.size() / 2]);
}

}  // namespace

// A 1 kHz tone in a stereo clip, in the fronts of a 5.1 clip and in the
// centre alone, heard through the device: the 5.1 fronts as loud as the
// stereo clip (the fronts play as a stereo clip's sides do), the centre, the
// dialogue, 3 dB below it in each side.
TEST(MovieSurround, FiveOnePlaysAtAStereoClipsLevel) {
  KineSetLogFunction(LogCapture::Log);
  const double stereo = LeftLevelDb(PlayOnTheDevice(Clip(2, 48000, {1000, 1000})));
  const double fronts = LeftLevelDb(PlayOnTheDevice(Clip(6, 48000, {1000, 0, 1000, 0, 0, 0})));
  const double centre = LeftLevelDb(PlayOnTheDevice(Clip(6, 48000, {0, 1000, 0, 0, 0, 0})));
  KineSetLogFunction(nullptr);
  EXPECT_NEAR(stereo, -15.1, 1.0);  // a sine of amplitude 0.25
  EXPECT_NEAR(fronts, stereo, 1.5);
  EXPECT_NEAR(centre, stereo, 4.0);
  EXPECT_LT(centre, stereo - 2.0);
}

// A second of a 1 kHz tone at 8 kHz (resampled) and at 48 kHz, heard
// through the device to its end: the filter's last input frames and the
// last part-filled block are played when the clip's sound ends, so the tone
// lasts its whole second.
TEST(MovieSurround, TheClipsLastSamplesAreHeard) {
  KineSetLogFunction(LogCapture::Log);
  for (const int rate : {8000, 48000}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    const std::vector<int16_t> capture = PlayOnTheDevice(Clip(2, rate, {1000, 1000}));
    // The left side from its first to its last sound, less the silent
    // stretches of 2 ms or more within (a block the device played late).
    size_t first = capture.size(), last = 0;
    for (size_t i = 0; i < capture.size(); i += 2) {
      if (std::abs(capture[i]) > 1000) {
        first = std::min(first, i / 2);
        last = i / 2;
      }
    }
    ASSERT_LT(first, last);
    size_t heard = last - first + 1, quiet = 0;
    for (size_t f = first; f <= last; ++f) {
      if (std::abs(capture[2 * f]) > 1000) {
        if (quiet >= 96) heard -= quiet;
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    EXPECT_NEAR(static_cast<double>(heard) / KVAUDIO_RATE, 1.0, 0.002);
  }
  KineSetLogFunction(nullptr);
}
