#include "video/kvaudio_AudioInterface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "platform/kv_Audio.h"
#include "platform/kv_Thread.h"
#include "video/KineBase.h"
#include "video/KineVideoClip.h"
#include "video/kvaudio_Resampler.h"

kvaudio_AudioRing g_kvaudioRing;

namespace {

constexpr int kChannel = 2;
// Far past full scale (no recording holds such a sample): the bound a
// decoder's sample is held to, so that the fold and the filter, which sum
// many samples, stay finite.
constexpr float kLoudestSample = 16.0f;

const kvaudio_Channel kDeviceChannel = {
    AudioChannel_WaitFree,     AudioChannel_Lock,          AudioChannel_Unlock,
    AudioChannel_GetBuffer,    AudioChannel_GetWriteBlock, AudioChannel_CommitBlock,
    AudioChannel_SignalFilled, AudioChannel_IsActive,
};
std::atomic<const kvaudio_Channel*> g_channel{&kDeviceChannel};
std::atomic<bool> g_clockByHand{false};

// Vorbis orders the channels of a frame by their count: mono; left, right;
// left, centre, right; front left, front right, rear left, rear right; then
// from five on front left, centre, front right, the surrounds and rears, and
// the low frequencies last (5.1: FL C FR RL RR LFE; 6.1: FL C FR SL SR RC
// LFE; 7.1: FL C FR SL SR RL RR LFE).
//
// The fold into stereo is the one film players make by default: each front
// at its full level into its own side, as a stereo clip plays its sides; the
// centre (the dialogue) and the surrounds 3 dB down, the centre and a rear
// centre into both sides, each other surround into its own; the low
// frequencies left out. A loud passage may sum past full scale: the
// conversion to 16 bits holds such peaks at full scale, rather than the
// whole mix being scaled down so that it never could (which left a 5.1
// movie 10 to 14 dB quieter than a stereo one).
struct FoldGain {
  float left, right;
};
constexpr float kMinus3Db = 0.70710678f;
constexpr FoldGain kFrontLeft{1.0f, 0.0f}, kFrontRight{0.0f, 1.0f}, kCentre{kMinus3Db, kMinus3Db},
    kSurroundLeft{kMinus3Db, 0.0f}, kSurroundRight{0.0f, kMinus3Db}, kLowFrequencies{0.0f, 0.0f};
constexpr FoldGain kFolds[9][8] = {
    {},
    {{1.0f, 1.0f}},
    {kFrontLeft, kFrontRight},
    {kFrontLeft, kCentre, kFrontRight},
    {kFrontLeft, kFrontRight, kSurroundLeft, kSurroundRight},
    {kFrontLeft, kCentre, kFrontRight, kSurroundLeft, kSurroundRight},
    {kFrontLeft, kCentre, kFrontRight, kSurroundLeft, kSurroundRight, kLowFrequencies},
    {kFrontLeft, kCentre, kFrontRight, kSurroundLeft, kSurroundRight, kCentre, kLowFrequencies},
    {kFrontLeft, kCentre, kFrontRight, kSurroundLeft, kSurroundRight, kSurroundLeft, kSurroundRight,
     kLowFrequencies},
};

}  // namespace

void kvaudio_SetClockByHand(bool byHand) {
  g_clockByHand = byHand;
}

void kvaudio_SetChannel(const kvaudio_Channel* channel) {
  g_channel = channel ? channel : &kDeviceChannel;
}

int16_t kvaudio_FloatToSample(float x) {
  // A sample that is not a number, or infinite, is silence (its cast would
  // be undefined).
  if (!std::isfinite(x)) return 0;
  if (x > 1.0f) return 32767;
  if (x < -1.0f) return -32767;
  return static_cast<int16_t>(x * 32767.0f);
}

kvaudio_AudioInterface::kvaudio_AudioInterface(KineVideoClip* clip_, int channels, int frequency,
                                               bool startThread)
    : KineAudioInterface(clip_, channels, frequency), clip(clip_) {
  AudioChannel_Open(kChannel, KVAUDIO_BLOCK_BYTES, 3);
  if (clip) clip->SetTimer(this);
  kvaudio_AudioRing& ring = g_kvaudioRing;
  ring.starvation = 0.0f;
  ring.bytesWritten = 0;
  ring.bytesConsumed = 0;
  ring.writePosition = 0;
  ring.readPosition = 0;
  ring.finished = false;
  ring.overrunLogged = false;
  if (frequency > 0 && frequency != KVAUDIO_RATE) {
    resampler = std::make_unique<kvaudio_Resampler>(frequency, KVAUDIO_RATE);
  }
  if (startThread) thread = kv_Thread_Create(ThreadBody, "FMV_AUDIO_UPDATE", this, 4, 1);
}

kvaudio_AudioInterface::~kvaudio_AudioInterface() {
  if (thread) kv_Thread_Join(thread);
}

void kvaudio_AudioInterface::PutFrames(const float* pairs, int frames) {
  kvaudio_AudioRing& ring = g_kvaudioRing;
  // The ring never overwrites samples the thread has not read yet.
  const uint64_t waiting = ring.bytesWritten.load() - ring.bytesConsumed.load();
  const uint64_t room = waiting < KVAUDIO_RING_BYTES ? (KVAUDIO_RING_BYTES - waiting) / 4 : 0;
  int n = frames;
  if (static_cast<uint64_t>(n) > room) {
    n = static_cast<int>(room);
    if (!ring.overrunLogged.exchange(true)) {
      KineLog("kvaudio: movie audio ring full, samples dropped");
    }
  }
  uint32_t pos = ring.writePosition.load();
  for (int i = 0; i < 2 * n; ++i) {
    const int16_t s = kvaudio_FloatToSample(pairs[i]);
    ring.samples[pos] = static_cast<uint8_t>(s & 0xFF);
    ring.samples[pos + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
    pos = (pos + 2) % KVAUDIO_RING_BYTES;
  }
  // The samples are in place before the thread can see them counted.
  ring.writePosition = pos;
  ring.bytesWritten += static_cast<uint64_t>(n) * 4;
}

const float* kvaudio_AudioInterface::ToStereo(const float* samples, int frames) {
  if (channels == 2) return samples;
  stereo.resize(static_cast<size_t>(frames) * 2);
  if (channels <= 8) {
    const FoldGain* gains = kFolds[channels];
    for (int f = 0; f < frames; ++f) {
      const float* in = samples + static_cast<size_t>(f) * channels;
      float left = 0.0f, right = 0.0f;
      for (int c = 0; c < channels; ++c) {
        left += in[c] * gains[c].left;
        right += in[c] * gains[c].right;
      }
      stereo[static_cast<size_t>(f) * 2] = left;
      stereo[static_cast<size_t>(f) * 2 + 1] = right;
    }
    return stereo.data();
  }
  // Above eight channels the order is the file's own: the first channel
  // left, the third (after the centre, as up to eight) right.
  for (int f = 0; f < frames; ++f) {
    const float* in = samples + static_cast<size_t>(f) * channels;
    stereo[static_cast<size_t>(f) * 2] = in[0];
    stereo[static_cast<size_t>(f) * 2 + 1] = in[2];
  }
  return stereo.data();
}

const float* kvaudio_AudioInterface::Clean(const float* samples, int count) {
  const auto wild = [](float x) { return !(std::fabs(x) <= kLoudestSample); };  // NaN too
  if (std::none_of(samples, samples + count, wild)) return samples;
  clean.assign(samples, samples + count);
  for (float& x : clean) {
    if (wild(x)) x = std::isfinite(x) ? std::copysign(kLoudestSample, x) : 0.0f;
  }
  return clean.data();
}

void kvaudio_AudioInterface::QueueSamples(const float* samples, int count) {
  if (!samples || count <= 0 || channels <= 0 || frequency <= 0) return;
  const int frames = count / channels;
  if (frames <= 0) return;
  samples = Clean(samples, frames * channels);
  const float* pairs = ToStereo(samples, frames);
  int pairCount = frames;
  if (resampler) {
    resampled.clear();
    resampler->Run(pairs, frames, resampled);
    pairs = resampled.data();
    pairCount = static_cast<int>(resampled.size() / 2);
  }
  PutFrames(pairs, pairCount);
}

void kvaudio_AudioInterface::SoundEnded() {
  if (resampler) {
    resampled.clear();
    resampler->Flush(resampled);
    PutFrames(resampled.data(), static_cast<int>(resampled.size() / 2));
  }
  const uint64_t part = g_kvaudioRing.bytesWritten.load() % static_cast<uint64_t>(blockSize);
  if (part != 0) {
    stereo.assign((static_cast<size_t>(blockSize) - part) / 2, 0.0f);
    PutFrames(stereo.data(), static_cast<int>(stereo.size() / 2));
  }
}

bool kvaudio_AudioInterface::IsFinished() const {
  return g_kvaudioRing.bytesWritten.load() > 0 && g_kvaudioRing.finished.load();
}

bool kvaudio_AudioInterface::Step(uint32_t now, uint32_t last) {
  kvaudio_AudioRing& ring = g_kvaudioRing;
  const uint64_t available = ring.bytesWritten.load() - ring.bytesConsumed.load();
  if (available < static_cast<uint64_t>(blockSize)) {
    ring.starvation = ring.starvation.load() + static_cast<float>(now - last) / 1000.0f;
    if (ring.bytesConsumed.load() != 0 && ring.starvation.load() > 0.5f) ring.finished = true;
    return false;
  }
  ring.starvation = 0.0f;
  const kvaudio_Channel* ch = g_channel.load();
  ch->waitFree(kChannel);
  ch->lock(kChannel);
  uint8_t* buffer = ch->getBuffer(kChannel);
  uint32_t readPos = ring.readPosition.load();
  int first = blockSize;
  if (readPos + static_cast<uint32_t>(first) > KVAUDIO_RING_BYTES) {
    first = static_cast<int>(KVAUDIO_RING_BYTES - readPos);
  }
  if (buffer) {
    uint8_t* dst = buffer + ch->getWriteBlock(kChannel) * blockSize;
    std::memcpy(dst, ring.samples + readPos, static_cast<size_t>(first));
    if (first < blockSize) {
      std::memcpy(dst + first, ring.samples, static_cast<size_t>(blockSize - first));
    }
  }
  ring.readPosition = (readPos + static_cast<uint32_t>(blockSize)) % KVAUDIO_RING_BYTES;
  ring.bytesConsumed += static_cast<uint64_t>(blockSize);
  ch->commitBlock(kChannel);
  ch->unlock(kChannel);
  ch->signalFilled(kChannel);
  // The ring always holds 48000 Hz stereo, 16-bit.
  time = time.load() + static_cast<float>(blockSize) / (KVAUDIO_RATE * 4.0f);
  return true;
}

int kvaudio_AudioInterface::ThreadBody(void* record) {
  kv_Thread* self = static_cast<kv_Thread*>(record);
  kv_Thread_ApplyPriority(self);
  auto* bridge = static_cast<kvaudio_AudioInterface*>(kv_Thread_GetUserData(self));
  uint32_t last = kv_Platform_GetTicks();
  uint32_t lastBlock = last;
  if (!kv_Thread_IsRunning(self)) return 0;
  for (;;) {
    const uint32_t now = kv_Platform_GetTicks();
    if (!bridge->Step(now, last)) {
      // Less than a block waits: poll again shortly.
      kv_Platform_Delay(1);
    } else {
      // Without a device nothing paces the channel: keep real time, one
      // block every 32 ms, so that the clip clock does not race.
      if (!g_channel.load()->isActive(kChannel)) {
        const uint32_t due = lastBlock + 32;
        const uint32_t at = kv_Platform_GetTicks();
        if (static_cast<int32_t>(due - at) > 0) {
          kv_Platform_Delay(due - at);
          lastBlock = due;
        } else {
          lastBlock = at;  // behind: no burst to catch up
        }
      } else {
        lastBlock = now;
      }
    }
    if (!kv_Thread_IsRunning(self)) break;
    last = now;
  }
  return 0;
}

KineAudioInterface* kvaudio_AudioInterfaceFactory::CreateInstance(KineVideoClip* clip, int channels,
                                                                  int frequency) {
  // A rate far outside what sound is recorded at would make the filter give
  // a flood of frames for each one (or stretch it past its bound): such a
  // movie plays without its sound, on its own clock.
  if (frequency < KVAUDIO_LOWEST_RATE || frequency > KVAUDIO_HIGHEST_RATE || channels < 1) {
    KineLog("kvaudio: movie sound at " + std::to_string(frequency) + " Hz is outside " +
            std::to_string(KVAUDIO_LOWEST_RATE) + " to " + std::to_string(KVAUDIO_HIGHEST_RATE) +
            " Hz: the movie plays without it");
    return nullptr;
  }
  return new (std::nothrow) kvaudio_AudioInterface(clip, channels, frequency, !g_clockByHand);
}
