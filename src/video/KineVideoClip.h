// The playable clip: a clock, a fixed ring of decoded frames, an optional
// audio sink, and the rules that turn clock time into the frame to show.
// Codec work is in the virtual operations (KineVideoClip_Theora).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "video/KineBase.h"
#include "video/KineDataSource.h"
#include "video/KineTimer.h"
#include "video/KineYuvConvert.h"

class KineVideoClip;
class KineWorkerThread;

// The pixels of a queue's frames in one block, aligned to the system's huge
// pages (2 MB) and a whole number of them, which it asks the system to back
// it with. The system gives memory a page at a time, at its first write, and
// each page costs the writer a trip into the system (far dearer under a
// virtual machine or a busy one, and holding a lock of the process's memory
// map that its other threads' own mappings wait on): a 1920 x 1088 frame is
// some 2,000 pages of 4 KB but four huge pages, and a clip's first decodes
// are the first writes into its frames. A small block (below one huge page)
// is plain memory.
class KineFrameMemory {
 public:
  // Room for `frames` frames of `frameBytes` each; null when there is none.
  static std::unique_ptr<KineFrameMemory> Allocate(size_t frameBytes, int frames);
  ~KineFrameMemory();
  KineFrameMemory(const KineFrameMemory&) = delete;
  KineFrameMemory& operator=(const KineFrameMemory&) = delete;
  // Frame i's bytes.
  uint8_t* Frame(int i) const { return block + static_cast<size_t>(i) * spacing; }

 private:
  KineFrameMemory(uint8_t* memory, size_t frameSpacing) : block(memory), spacing(frameSpacing) {}
  uint8_t* block;
  size_t spacing;
};

class KineVideoFrame {
 public:
  // The frame's pixels are `memory` (of the frame's size, owned by the
  // caller), or a buffer of its own when null.
  explicit KineVideoFrame(KineVideoClip* clip, uint8_t* memory = nullptr);
  virtual ~KineVideoFrame() = default;
  // The bytes of a frame of the clip's requested output mode and size.
  static size_t BytesFor(const KineVideoClip* clip);
  // Fills the buffer with 0xFF the first time, then converts (or copies a
  // packed source) into it; then ready.
  virtual void Decode(const KineConversionJob& job);
  int GetWidth() const;
  int GetHeight() const;
  int GetStride() const;
  uint8_t* GetBuffer() { return buffer; }
  // Clears ready and in use.
  void Clear() { ready = inUse = false; }

  KineVideoClip* parent;
  // The pixels: the queue's memory, or `owned`.
  uint8_t* buffer = nullptr;
  std::unique_ptr<uint8_t[]> owned;
  size_t bufferSize = 0;
  // The buffer has had its 0xFF fill (at its first decode).
  bool filled = false;
  int number = 0;
  float timeToDisplay = 0.0f;
  bool ready = false;
  bool inUse = false;
  int iteration = 0;
  int bytesPerPixel = 0;
};

class KineFrameQueue {
 public:
  explicit KineFrameQueue(KineVideoClip* clip) : parent(clip) {}
  ~KineFrameQueue() { frames.clear(); }
  void SetSize(int n);
  int GetSize() const { return count.load(); }
  KineVideoFrame* TakeFreeFrame();
  KineVideoFrame* PeekReady();
  void Pop();
  void Clear();
  // Frees a frame taken for a decode step that found nothing to decode.
  void Release(KineVideoFrame* frame);
  int CountReady();
  int CountInUse();
  bool IsFull();
  void Lock() { mutex.Lock(); }
  void Unlock() { mutex.Unlock(); }
  // A frame with a buffer of its own.
  KineVideoFrame* CreateFrame();
  // The frame at the front, whatever its flags (for the loop clean-up).
  std::list<std::unique_ptr<KineVideoFrame>>& GetFrames() { return frames; }

 private:
  std::list<std::unique_ptr<KineVideoFrame>> frames;
  // The frames' pixels, when one block could be had for them all.
  std::unique_ptr<KineFrameMemory> memory;
  // Read by workers choosing a clip while the main thread may resize.
  std::atomic<int> count{0};
  KineVideoClip* parent;
  KineMutex mutex;
};

class KineVideoClip {
 public:
  // Takes ownership of the source.
  KineVideoClip(KineDataSource* source, int outputMode, int precachedFrames, bool powerOfTwoStride);
  virtual ~KineVideoClip();
  KineVideoClip(const KineVideoClip&) = delete;
  KineVideoClip& operator=(const KineVideoClip&) = delete;

  virtual void PerformSeek() = 0;
  virtual bool ReadMoreData() = 0;
  virtual float DecodeAudio() = 0;
  virtual void Load(KineDataSource* source) = 0;
  virtual void Restart() = 0;
  virtual std::string GetDecoderName() = 0;
  virtual bool DecodeFrame() = 0;
  virtual void DeliverAudio() = 0;

  void Update(float dt);
  KineVideoFrame* GetNextFrame();
  void PopFrame();
  float AdvanceToNextFrame();
  void SetOutputMode(int mode);
  int GetOutputMode() const { return outputMode.load(); }
  bool IsBusy() const { return assignedWorker.load() || outputMode != requestedOutputMode; }

  float GetTime() { return clock.load()->GetTime(); }
  void Play() { clock.load()->Play(); }
  void Pause() { clock.load()->Pause(); }
  bool IsPaused() { return clock.load()->IsPaused(); }
  void SetSpeed(float s) { clock.load()->SetSpeed(s); }
  float GetSpeed() { return clock.load()->GetSpeed(); }
  void SetTimer(KineTimer* timer) { clock = timer ? timer : ownClock.get(); }
  KineTimer* GetTimer() { return clock.load(); }

  void Seek(float seconds);
  void SeekToFrame(int frame);
  void Stop();
  void Rewind();
  bool IsDone();
  int GetReadyFrameCount();
  float GetPrecachedReadyCount();
  int GetPrecachedFrameCount() { return frameQueue ? frameQueue->GetSize() : 0; }
  void SetPrecachedFrameCount(int n);
  void WaitForCache(float factor, float maxSeconds);
  bool IsWaitingForCache() const { return waitingForCache.load(); }
  void SetAudioInterface(KineAudioInterface* sink);
  KineAudioInterface* GetAudioInterface() { return audioSink.get(); }
  void SetAudioGain(float g);
  float GetAudioGain() const { return audioGain; }
  void SetAutoRestart(bool flag);
  bool GetAutoRestart() const { return autoRestart; }

  const std::string& GetName() const { return name; }
  int GetWidth() const { return alpha ? width / 2 : width; }
  int GetHeight() const { return height; }
  int GetPictureWidth() const { return pictureWidth; }
  int GetPictureHeight() const { return pictureHeight; }
  // The visible region's offset in the coded frame, from its top-left.
  int GetPictureX() const { return pictureX; }
  int GetPictureY() const { return pictureY; }
  int GetStride() const { return stride; }
  float GetDuration() const { return duration; }
  float GetFps() const { return fps; }
  float GetPriority() const { return priority; }
  void SetPriority(float p) { priority = p; }
  KineFrameQueue* GetFrameQueue() { return frameQueue.get(); }
  int GetDroppedFrames() const { return droppedFrames; }
  int GetDisplayedFrames() const { return displayedFrames; }
  int GetFrameCount() const { return frameCount; }
  int GetSeekFrame() const { return seekFrame.load(); }
  int GetIteration() const { return iteration; }
  int GetShownIteration() const { return shownIteration; }
  bool IsRestarted() const { return restarted.load(); }
  // Bytes per pixel of the frames of the requested mode.
  int GetRequestedOutputMode() const { return requestedOutputMode.load(); }
  // The lock over the clip's sound (null without a sink), for tests.
  KineMutex* GetAudioMutex() { return audioMutex.get(); }

  // The worker decoding the clip now (set under the manager's mutex,
  // cleared under the clip mutex).
  std::atomic<KineWorkerThread*> assignedWorker{nullptr};
  // Entries of this clip in the manager's pick history.
  int pickCount = 0;
  // Held by a worker for a whole decode step.
  KineMutex clipMutex;
  // Set by a decode step that met the end of the data.
  std::atomic<bool> lastStepMetEnd{false};

 protected:
  std::unique_ptr<KineFrameQueue> frameQueue;
  std::unique_ptr<KineAudioInterface> audioSink;
  std::unique_ptr<KineDataSource> dataSource;
  std::atomic<KineTimer*> clock{nullptr};
  std::unique_ptr<KineTimer> ownClock;
  bool alpha = false;
  std::atomic<bool> waitingForCache{false};
  int droppedFrames = 0;
  int displayedFrames = 0;
  int precachedFrames;
  std::atomic<int> seekFrame{-1};
  float duration = -1.0f;
  float frameDuration = 0.0f;
  float fps = 1.0f;
  float priority = 1.0f;
  std::string name;
  int width = 0, height = 0;
  int stride;
  int pictureWidth = 0, pictureHeight = 0;
  int pictureX = 0, pictureY = 0;
  int frameCount = -1;
  // Set by the main thread, read by the worker that decodes the audio.
  std::atomic<float> audioGain{1.0f};
  std::atomic<int> outputMode{TH_UNDEFINED};
  std::atomic<int> requestedOutputMode{TH_UNDEFINED};
  bool autoRestart = false;
  std::atomic<bool> endOfData{false};
  std::atomic<bool> restarted{false};
  int iteration = 0;
  int shownIteration = 0;
  std::unique_ptr<KineMutex> audioMutex;
};
