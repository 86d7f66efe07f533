// Vorbis tracks of two, three and six (5.1) channels, made by the project's
// Ogg writer with a tone of its own in every channel, played by the player
// through the movie audio bridge into the audio device on SDL's disk driver:
// the captured left output carries the track's left channel and the right
// output its right channel, taken by the Vorbis channel order (left, centre,
// right, ... from three channels on), never the centre.
#include <SDL.h>
#include <gtest/gtest.h>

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

// The channel of the track whose tone is strongest in one output (0 left,
// 1 right), and whether it is at least ten times stronger than any other.
int StrongestChannel(const std::vector<int16_t>& capture, int output, int channels, bool* clear) {
  std::vector<double> power;
  for (int c = 0; c < channels; ++c) power.push_back(Power(capture, output, 220.0 + 110.0 * c));
  int best = 0;
  for (int c = 1; c < channels; ++c) best = power[c] > power[best] ? c : best;
  *clear = power[best] > 0;
  for (int c = 0; c < channels; ++c) *clear = *clear && (c == best || power[best] > 10 * power[c]);
  return best;
}

}  // namespace

TEST(MovieSurround, LeftAndRightByTheVorbisChannelOrder) {
  KineSetLogFunction(LogCapture::Log);
  const struct { int channels, right; } cases[] = {{2, 1}, {3, 2}, {6, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels");
    OggWriterOptions o;
    o.frames = 25;  // one second
    o.audioLanguages = {"eng"};
    o.audioChannels = c.channels;
    o.tonePerChannel = true;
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
    bool clear = false;
    EXPECT_EQ(StrongestChannel(capture, 0, c.channels, &clear), 0);
    EXPECT_TRUE(clear) << "left";
    EXPECT_EQ(StrongestChannel(capture, 1, c.channels, &clear), c.right);
    EXPECT_TRUE(clear) << "right";
  }
  KineSetLogFunction(nullptr);
}
