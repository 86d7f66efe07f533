// A clip without a codec for the clip and manager tests: frames are made
// ready by hand at chosen times, and the decode step can be held on a latch.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kv_Audio.h"
#include "video/KineVideoClip.h"
#include "video/kvaudio_AudioInterface.h"

class StubClip : public KineVideoClip {
 public:
  // The clip owns the data source it is given (the manager's, when the
  // manager makes it).
  StubClip(int frames = 4, float clipFps = 4.0f, float clipDuration = 10.0f,
           const std::string& clipName = "stub", KineDataSource* source = nullptr)
      : KineVideoClip(source, TH_RGBX, frames, false) {
    name = clipName;
    width = height = stride = 16;
    fps = clipFps;
    frameDuration = 1.0f / clipFps;
    duration = clipDuration;
    frameQueue = std::make_unique<KineFrameQueue>(this);
    frameQueue->SetSize(frames);
  }
  // A ready frame to show at time t.
  KineVideoFrame* AddReady(float t, int iter = 0) {
    KineVideoFrame* f = frameQueue->TakeFreeFrame();
    if (!f) return nullptr;
    f->timeToDisplay = t;
    f->iteration = iter;
    std::vector<uint8_t> pixels(16 * 16 * 4, 7);
    KineConversionJob job{pixels.data(), nullptr, nullptr, nullptr, nullptr, 0, 0, 16 * 4, 0, 0, 0};
    f->Decode(job);
    return f;
  }
  void SetRestarted(bool r) { restarted = r; }

  void PerformSeek() override {}
  bool ReadMoreData() override { return false; }
  float DecodeAudio() override { return -1.0f; }
  void Load(KineDataSource*) override {}
  void Restart() override {}
  std::string GetDecoderName() override { return "Stub"; }
  bool DecodeFrame() override {
    entered = true;
    while (holdDecode.load()) std::this_thread::yield();
    return false;
  }
  void DeliverAudio() override {}

  std::atomic<bool> holdDecode{false};
  std::atomic<bool> entered{false};
};

// Gives the clip a sound bridge as the player's movies have (it becomes the
// clip's clock) and runs its sound dry: one block played over a channel that
// takes it, then 0.6 s without another. The bridge opens the device's movie
// channel; the program closes it with the device at its end
// (AudioDevice_CloseAll).
inline void RunSoundDry(KineVideoClip* clip) {
  static uint8_t block[KVAUDIO_BLOCK_BYTES];
  static const kvaudio_Channel kTakesBlocks = {[](int) {},
                                               [](int) {},
                                               [](int) {},
                                               [](int) { return static_cast<uint8_t*>(block); },
                                               [](int) { return 0; },
                                               [](int) {},
                                               [](int) {},
                                               [](int) { return 0; }};
  const float time = clip->GetTime();
  auto* bridge = new kvaudio_AudioInterface(clip, 2, KVAUDIO_RATE, false);
  clip->SetAudioInterface(bridge);
  kvaudio_SetChannel(&kTakesBlocks);
  std::vector<float> samples(KVAUDIO_BLOCK_BYTES / 2, 0.0f);
  bridge->QueueSamples(samples.data(), static_cast<int>(samples.size()));
  bridge->Step(10, 0);
  bridge->Step(610, 10);
  kvaudio_SetChannel(nullptr);
  bridge->Seek(time);  // the clip's clock stays where it was
}

// Collects the player's log lines.
struct LogCapture {
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Log(const std::string& text) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().push_back(text);
  }
  static int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(Mutex());
    int n = 0;
    for (const std::string& l : Lines()) n += l == text ? 1 : 0;
    return n;
  }
  static void Clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().clear();
  }
};
