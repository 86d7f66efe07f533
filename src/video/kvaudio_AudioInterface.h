// The movie audio bridge: clip audio as 16-bit samples in one process-wide
// 2 MB ring, moved to audio channel 2 in 6144-byte blocks by the thread
// "FMV_AUDIO_UPDATE"; each block advances the clip clock by its duration.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "video/KineTimer.h"

struct kv_Thread;
class kvaudio_Resampler;

constexpr int KVAUDIO_RING_BYTES = 2097152;
constexpr int KVAUDIO_BLOCK_BYTES = 6144;
constexpr int KVAUDIO_RATE = 48000;
// The rates of movie sound the bridge plays (the factory makes no bridge for
// others, logged).
constexpr int KVAUDIO_LOWEST_RATE = 1000;
constexpr int KVAUDIO_HIGHEST_RATE = 384000;

// The operations of the output channel the bridge writes, replaceable so
// that tests can step the thread body over a channel of their own.
struct kvaudio_Channel {
  void (*waitFree)(int channel);
  void (*lock)(int channel);
  void (*unlock)(int channel);
  uint8_t* (*getBuffer)(int channel);
  int (*getWriteBlock)(int channel);
  void (*commitBlock)(int channel);
  void (*signalFilled)(int channel);
  int (*isActive)(int channel);
};
// Null restores audio channel 2 of the device.
void kvaudio_SetChannel(const kvaudio_Channel* channel);

// 32767 above 1.0, -32767 below -1.0, else x x 32767 truncated toward zero;
// 0 for a sample that is not a number or infinite.
int16_t kvaudio_FloatToSample(float x);

struct kvaudio_AudioRing {
  uint8_t samples[KVAUDIO_RING_BYTES];
  std::atomic<uint32_t> writePosition;
  std::atomic<uint64_t> bytesWritten;
  std::atomic<uint64_t> bytesConsumed;
  std::atomic<uint32_t> readPosition;
  std::atomic<float> starvation;
  std::atomic<bool> finished;
  std::atomic<bool> overrunLogged;
};
extern kvaudio_AudioRing g_kvaudioRing;

class kvaudio_AudioInterface : public KineAudioInterface, public KineTimer {
 public:
  // Opens channel 2, makes this bridge the clip's clock, resets the ring and
  // starts the thread (tests step the body by hand with startThread false).
  kvaudio_AudioInterface(KineVideoClip* clip, int channels, int frequency, bool startThread = true);
  ~kvaudio_AudioInterface() override;
  // Converts to 48000 Hz stereo 16-bit samples into the ring: every channel
  // folded into the stereo mix by its place in the Vorbis channel order (as
  // film players fold surround by default), other rates resampled through a
  // band-limiting filter.
  void QueueSamples(const float* samples, int count) override;
  // Plays out what is held back at the clip's end: the filter's last frames,
  // and the last part-filled block, filled up with silence (the thread sends
  // whole blocks only).
  void SoundEnded() override;
  // The time moves only with consumed audio.
  void Update(float) override {}
  bool IsFinished() const;
  // Adds to the timer time (nothing calls it).
  void AddTime(float seconds) { time = time.load() + seconds; }
  // One pass of the thread body at tick `now` (ms), the previous pass at
  // `last`: sends one block when a whole one waits, else counts starvation.
  // Returns true when a block was sent.
  bool Step(uint32_t now, uint32_t last);

 private:
  static int ThreadBody(void* record);
  // Converts stereo frames to 16-bit samples into the ring (as many as it
  // has room for) and counts them written.
  void PutFrames(const float* pairs, int frames);
  // The samples as the fold and the filter take them: one that is not
  // finite is silence, one far past full scale held to a bound (the samples
  // themselves when all are sound, else the clean scratch).
  const float* Clean(const float* samples, int count);
  // The frames as stereo at the clip's rate: the samples themselves when they
  // are stereo, else folded into the stereo scratch.
  const float* ToStereo(const float* samples, int frames);

  int blockSize = KVAUDIO_BLOCK_BYTES;
  KineVideoClip* clip;
  kv_Thread* thread = nullptr;
  // The rate conversion (null at the device's rate).
  std::unique_ptr<kvaudio_Resampler> resampler;
  // Scratch that grows to the largest packet and is kept.
  std::vector<float> clean, stereo, resampled;
};

// The movie's clock is its sound: each block the bridge's thread hands to
// the channel moves the clip clock by the block's 32 ms. With the clock by
// hand (tests), the bridges the factory makes from then on have no thread:
// the clock moves only when the test calls a bridge's Step. False goes back
// to the thread.
void kvaudio_SetClockByHand(bool byHand);

class kvaudio_AudioInterfaceFactory : public KineAudioInterfaceFactory {
 public:
  // Null, with a log line, for a rate outside KVAUDIO_LOWEST_RATE to
  // KVAUDIO_HIGHEST_RATE or no channel.
  KineAudioInterface* CreateInstance(KineVideoClip* clip, int channels, int frequency) override;
};
