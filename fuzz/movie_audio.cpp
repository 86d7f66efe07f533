// Fuzz target for movie sound through the audio bridge: a track of 1 to 10
// channels at a rate the bridge takes, whose samples are the input's bytes
// read as floats (not numbers, infinities and samples far past full scale
// among them), handed over in packets of a size the input chooses, folded
// into stereo, resampled and converted into the ring, played out at the
// sound's end, and sent in blocks over a channel of the target's own.
// Input: [channels][rate][rate, 2 bytes][packet frames][floats...].
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "video/KineBase.h"
#include "video/kvaudio_AudioInterface.h"

namespace {

uint8_t g_block[KVAUDIO_BLOCK_BYTES];
const kvaudio_Channel kTakesBlocks = {[](int) {},
                                      [](int) {},
                                      [](int) {},
                                      [](int) { return static_cast<uint8_t*>(g_block); },
                                      [](int) { return 0; },
                                      [](int) {},
                                      [](int) {},
                                      [](int) { return 0; }};
constexpr int kRates[] = {8000, 11025, 22050, 44100, 48000, 96000, 384000, 1000};

void Quiet(const std::string&) {}

// Sends every whole block the ring holds.
void SendBlocks(kvaudio_AudioInterface* bridge) {
  while (bridge->Step(0, 0)) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    // No audio device: the bridge's channel stays closed, the target's own
    // channel takes the blocks.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    KineSetLogFunction(Quiet);
    kvaudio_SetChannel(&kTakesBlocks);
    kvaudio_SetClockByHand(true);  // no thread: the blocks are sent here
    return true;
  }();
  (void)ready;
  if (size < 5 || size > (1u << 16)) return 0;
  const int channels = 1 + data[0] % 10;
  // A rate of the list, or (top bit set) any from 1000 Hz up in steps of 6 Hz.
  const int rate = (data[1] & 0x80) ? 1000 + 6 * (data[2] | data[3] << 8) : kRates[data[1] % 8];
  const int packetFrames = 1 + data[4];
  kvaudio_AudioInterfaceFactory factory;
  std::unique_ptr<KineAudioInterface> sink(factory.CreateInstance(nullptr, channels, rate));
  auto* bridge = dynamic_cast<kvaudio_AudioInterface*>(sink.get());
  if (!bridge) return 0;
  std::vector<float> samples((size - 5) / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), data + 5, samples.size() * sizeof(float));
  const size_t packet = static_cast<size_t>(packetFrames * channels);
  for (size_t at = 0; at < samples.size(); at += packet) {
    const size_t n = std::min(packet, samples.size() - at);
    bridge->QueueSamples(samples.data() + at, static_cast<int>(n));
    SendBlocks(bridge);
  }
  // The end of the sound, told twice (the clip tells it at every delivery
  // until a seek): the second time adds nothing.
  bridge->SoundEnded();
  bridge->SoundEnded();
  SendBlocks(bridge);
  return 0;
}
