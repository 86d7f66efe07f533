// Vorbis tracks of two and six (5.1) channels, made by the project's Ogg
// writer with a tone of its own in every channel, played by the player
// through the movie audio bridge into the audio device on SDL's disk driver,
// at the device's rate and at 44.1 kHz: every channel is heard in the
// captured stereo, each side's channels on their side (by the Vorbis channel
// order: left, centre, right, rear left, rear right, low frequencies), the
// centre and the low frequencies equally in both.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../StereoTones.h"
#include "OggWriter.h"
#include "VideoTestClips.h"
#include "platform/kv_Audio.h"
#include "video/KineVideoClip.h"
#include "video/KineVideoManager.h"
#include "video/kvaudio_AudioInterface.h"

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
    ExpectTonesOnTheirSides(capture, tones, c.sides);
  }
  KineSetLogFunction(nullptr);
}
