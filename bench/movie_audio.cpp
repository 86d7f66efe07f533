// The movie sound's way into the device's stereo mix: the audio bridge's
// conversion of one Vorbis packet (1024 frames) into the ring, against the
// conversion it replaced, in the same run. The former one kept the front
// left and right of a surround track and dropped the rest, and brought other
// rates to 48 kHz by repeating samples; the bridge folds every channel into
// the stereo mix (SDL's audio stream) and resamples through its filter.
// Three tracks: 5.1 at 48 kHz (the fold), stereo at 44.1 kHz (the filter)
// and stereo at 48 kHz (neither: the same path in both). Prints the time
// ratios, bridge / former, after the table.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "BenchRatio.h"
#include "platform/kv_Audio.h"
#include "video/kvaudio_AudioInterface.h"

namespace {

constexpr int kFrames = 1024;

struct Track {
  const char* name;
  int channels, rate;
};
constexpr Track kTracks[] = {
    {"surround48k", 6, 48000}, {"stereo44k", 2, 44100}, {"stereo48k", 2, 48000}};

std::vector<float> Packet(int channels) {
  std::vector<float> samples(static_cast<size_t>(kFrames * channels));
  for (int f = 0; f < kFrames; ++f) {
    for (int c = 0; c < channels; ++c) {
      samples[static_cast<size_t>(f * channels + c)] =
          static_cast<float>(0.5 * std::sin(0.01 * (c + 1) * f));
    }
  }
  return samples;
}

// The former conversion, as it was: the first channel left, the front right
// right (after the centre from three channels on, but for four), and at other
// rates each frame repeated as often as 48 kHz asks; each frame into a ring
// of the bridge's kind as the bridge wrote it.
kvaudio_AudioRing g_formerRing;

class FormerBridge {
 public:
  FormerBridge(int channels_, int frequency_) : channels(channels_), frequency(frequency_) {}
  void QueueSamples(const float* samples, int count) {
    const int frames = count / channels;
    const int right = channels <= 1 ? 0 : (channels == 2 || channels == 4 || channels > 8) ? 1 : 2;
    for (int f = 0; f < frames; ++f) {
      const float* in = samples + f * channels;
      const int16_t l = kvaudio_FloatToSample(in[0]);
      const int16_t r = kvaudio_FloatToSample(in[right]);
      if (frequency == KVAUDIO_RATE) {
        PutFrame(l, r);
        continue;
      }
      phase += KVAUDIO_RATE;
      while (phase >= frequency) {
        phase -= frequency;
        PutFrame(l, r);
      }
    }
  }

 private:
  static void PutFrame(int16_t left, int16_t right) {
    kvaudio_AudioRing& ring = g_formerRing;
    if (ring.bytesWritten.load() - ring.bytesConsumed.load() + 4 > KVAUDIO_RING_BYTES) {
      ring.overrunLogged.exchange(true);
      return;
    }
    uint32_t pos = ring.writePosition.load();
    const int16_t pair[2] = {left, right};
    for (int16_t s : pair) {
      ring.samples[pos] = static_cast<uint8_t>(s & 0xFF);
      ring.samples[pos + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
      pos = (pos + 2) % KVAUDIO_RING_BYTES;
    }
    ring.writePosition = pos;
    ring.bytesWritten += 4;
  }
  int channels, frequency;
  int64_t phase = 0;
};

void BM_Former(benchmark::State& state, Track track) {
  const std::vector<float> packet = Packet(track.channels);
  FormerBridge bridge(track.channels, track.rate);
  for (auto _ : state) {
    bridge.QueueSamples(packet.data(), static_cast<int>(packet.size()));
    g_formerRing.bytesConsumed = g_formerRing.bytesWritten.load();  // the reader keeps up
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_Bridge(benchmark::State& state, Track track) {
  const std::vector<float> packet = Packet(track.channels);
  kvaudio_AudioInterface bridge(nullptr, track.channels, track.rate, false);
  for (auto _ : state) {
    bridge.QueueSamples(packet.data(), static_cast<int>(packet.size()));
    g_kvaudioRing.bytesConsumed = g_kvaudioRing.bytesWritten.load();  // the reader keeps up
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  benchmark::Initialize(&argc, argv);
  for (const Track& t : kTracks) {
    benchmark::RegisterBenchmark((std::string("BM_Former/") + t.name).c_str(), BM_Former, t);
    benchmark::RegisterBenchmark((std::string("BM_Bridge/") + t.name).c_str(), BM_Bridge, t);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Track& t : kTracks) {
    reporter.PrintRatio(std::string("BM_Bridge/") + t.name, std::string("BM_Former/") + t.name,
                        t.name, "bridge / former time ratio");
  }
  AudioDevice_CloseAll();
  benchmark::Shutdown();
  return 0;
}
