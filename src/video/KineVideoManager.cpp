/*
 * Owns the clips and a pool of worker threads, and publishes itself through a global that each
 * worker reads on every loop. A worker asks PickClipToDecode for a clip under the clip-list lock,
 * which marks the clip with its worker. It then locks the clip, performs any pending seek, decodes
 * one frame and clears the mark. DestroyClip waits for that mark to clear before deleting, and
 * Update advances every clip and hands its audio on, once per engine frame.
 */
#include "video/KineVideoManager.h"

#include <theora/theoradec.h>
#include <vorbis/codec.h>

#include <chrono>
#include <thread>

#include "platform/kv_Thread.h"
#include "video/KineVideoClip_Theora.h"
#include "video/KineYuvConvert.h"

namespace {

// Set by the constructor and cleared by the destructor only while it still points at that manager.
std::atomic<KineVideoManager*> g_instance{nullptr};
// Null means clips are made as KineVideoClip_Theora.
std::atomic<KineVideoManager::ClipMaker> g_clipMaker{nullptr};

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

KineVideoManager* KineVideoManager::GetInstance() {
  return g_instance.load();
}

KineVideoManager::KineVideoManager(int workerCount) {
  if (workerCount < 1) {
    throw KINE_EXCEPTION(
        "Unable to create KineVideoManager, at least one "
        "worker thread is reqired");
  }
  // Published before CreateWorkers, since a worker finds the manager only through GetInstance and
  // rests while it is null.
  g_instance = this;
  // Four lines, each a text of its own: the program log keeps one line to a
  // text and would show a line break inside one as "\n".
  Log("Initializing Kine Playback Library (" + GetVersionString() + ")");
  Log(std::string("  - libtheora version: ") + th_version_string());
  Log(std::string("  - libvorbis version: ") + vorbis_version_string());
  Log("------------------------------------");
  audioFactory = nullptr;
  languageCodes = {"eng", "spa", "ger", "ita", "fre", "por"};
  YuvTables_Build();
  CreateWorkers(workerCount);
}

KineVideoManager::~KineVideoManager() {
  // Each Stop joins its thread, so no worker is still decoding a clip when the clips are deleted
  // below.
  DestroyWorkers();
  for (KineVideoClip* clip : clips) delete clip;
  clips.clear();
  pickHistory.clear();
  KineVideoManager* self = this;
  // A manager made after this one stays published.
  g_instance.compare_exchange_strong(self, nullptr);
}

std::string KineVideoManager::GetVersionString() const {
  // Yields "0.1 RC4".
  return std::to_string(0) + "." + std::to_string(1) + " RC" + std::to_string(4);
}

void KineVideoManager::CreateWorkers(int n) {
  for (int i = 0; i < n; ++i) {
    auto worker = std::make_unique<KineWorkerThread>();
    worker->Start();
    workers.push_back(std::move(worker));
  }
}

void KineVideoManager::DestroyWorkers() {
  for (auto& worker : workers) worker->Stop();
  workers.clear();
}

void KineVideoManager::SetWorkerCount(int n) {
  if (n == GetWorkerCount()) return;
  if (n < 1) {
    throw KINE_EXCEPTION(
        "Unable to change the number of worker threads in "
        "KineVideoManager, at least one worker "
        "thread is reqired");
  }
  Log("changing number of worker threats to: " + std::to_string(n));
  DestroyWorkers();
  CreateWorkers(n);
}

KineVideoClip* KineVideoManager::CreateClip(const std::string& fileName, int outputMode,
                                            int precachedFrames, bool powerOfTwoStride,
                                            uint32_t audioTrack) {
  return CreateClipFromSource(new KineFileDataSource(fileName), outputMode, precachedFrames,
                              powerOfTwoStride, audioTrack);
}

KineVideoClip* KineVideoManager::CreateClipFromSource(KineDataSource* source, int outputMode,
                                                      int precachedFrames, bool powerOfTwoStride,
                                                      uint32_t audioTrack) {
  KineLock lock(clipListMutex);
  // A precachedFrames of 0 means defaultPrecachedFrames, 8 unless changed.
  const int precached = precachedFrames ? precachedFrames : defaultPrecachedFrames;
  Log("Creating video from data source: " + source->Describe());
  const ClipMaker maker = g_clipMaker.load();
  // Held in a unique_ptr, so a Load that throws deletes the clip instead of listing it.
  std::unique_ptr<KineVideoClip> clip(
      maker
          ? maker(source, outputMode, precached, powerOfTwoStride, audioTrack)
          : new KineVideoClip_Theora(source, outputMode, precached, powerOfTwoStride, audioTrack));
  clip->Load(source);
  AddClip(clip.get());
  return clip.release();
}

void KineVideoManager::SetClipMakerForTest(ClipMaker maker) {
  g_clipMaker = maker;
}

void KineVideoManager::AddClip(KineVideoClip* clip) {
  KineLock lock(clipListMutex);
  clips.push_back(clip);
  // A worker resting for want of work starts on it now, not at the end of
  // its rest.
  for (auto& worker : workers) worker->Wake();
}

void KineVideoManager::DestroyClip(KineVideoClip* clip) {
  if (!clip) return;
  Log("Destroying video clip: " + clip->GetName());
  KineLock lock(clipListMutex);
  bool waited = false;
  // The list lock is held, so PickClipToDecode cannot hand the clip out again; the worker clears
  // the mark without that lock, so this wait ends.
  while (clip->assignedWorker.load()) {
    if (!waited) Log("Waiting for WorkerThread to finish decoding in order to destroy");
    waited = true;
    SleepMs(1);
  }
  if (waited) Log("WorkerThread done, destroying..");
  for (auto it = clips.begin(); it != clips.end(); ++it) {
    if (*it == clip) {
      clips.erase(it);
      break;
    }
  }
  // Otherwise the trimming in PickClipToDecode would later decrement a deleted clip's pickCount.
  pickHistory.remove(clip);
  delete clip;
  Log("Destroyed video.");
}

KineVideoClip* KineVideoManager::PickClipToDecode(KineWorkerThread* worker) {
  KineLock lock(clipListMutex);
  struct Candidate {
    KineVideoClip* clip;
    float priority, buffered, picks, share;
  };
  std::vector<Candidate> candidates;
  // Pass 0 leaves out paused clips not waiting for their cache; pass 1 admits them only when pass
  // 0 found none.
  for (int pass = 0; pass < 2 && candidates.empty(); ++pass) {
    for (KineVideoClip* c : clips) {
      if (c->assignedWorker.load()) continue;
      // A clip whose output mode change is still pending is not decoded.
      if (c->GetOutputMode() != c->GetRequestedOutputMode()) continue;
      if (pass == 0 && c->IsPaused() && !c->IsWaitingForCache()) continue;
      const int ready = c->GetReadyFrameCount();  // 0 while a seek is pending
      if (ready == c->GetPrecachedFrameCount()) continue;
      // Seconds of frames ready, e.g. 4 frames at 25 fps and speed 1 give 0.16.
      const float buffered = static_cast<float>(ready) / (c->GetSpeed() * c->GetFps());
      candidates.push_back({c, c->GetPriority(), buffered, static_cast<float>(c->pickCount), 0});
    }
  }
  float totalPicks = 0, maxBuffered = 0;
  for (const Candidate& c : candidates) {
    totalPicks += c.picks;
    if (c.buffered > maxBuffered) maxBuffered = c.buffered;
  }
  if (totalPicks == 0) totalPicks = 1;
  if (maxBuffered == 0) maxBuffered = 1;
  float totalWeight = 0;
  for (Candidate& c : candidates) {
    c.picks /= totalPicks;
    // Priority times a factor from 1 for an empty cache down to 0.5 for the clip with the most
    // seconds buffered.
    c.share = c.priority * (1.0f - 0.5f * c.buffered / maxBuffered);
    totalWeight += c.share;
  }
  KineVideoClip* chosen = nullptr;
  float best = -1.0f;
  for (Candidate& c : candidates) {
    c.share = totalWeight != 0 ? c.share / totalWeight : 0;
    // The largest share less its part of recent picks wins. E.g. equal priorities, A holds 0.4 s
    // and B 0.2 s: shares 0.5 and 0.75 normalise to 0.4 and 0.6; with 30 and 20 picks (0.6, 0.4),
    // A scores -0.2 and B 0.2, so B wins.
    if (c.share - c.picks > best) {
      best = c.share - c.picks;
      chosen = c.clip;
    }
  }
  if (chosen) {
    chosen->assignedWorker = worker;
    // With a single clip no history is kept.
    if (clips.size() > 1) {
      pickHistory.push_front(chosen);
      ++chosen->pickCount;
    }
    // Each clip beyond the first allows 50 entries; each entry dropped takes back its pick.
    const size_t limit = 50 * (clips.size() - 1);
    while (pickHistory.size() > limit) {
      --pickHistory.back()->pickCount;
      pickHistory.pop_back();
    }
  }
  return chosen;
}

void KineVideoManager::Update(float dt) {
  for (KineVideoClip* clip : clips) {
    clip->Update(dt);
    // After Update, so audio is handed on with the clip's clock already advanced.
    clip->DeliverAudio();
  }
}

KineVideoClip* KineVideoManager::FindClip(const std::string& name) {
  for (KineVideoClip* clip : clips) {
    if (clip->GetName() == name) return clip;
  }
  return nullptr;
}

void KineWorkerThread::Wake() {
  {
    std::lock_guard<std::mutex> lock(restMutex);
    // Set under the mutex so a Wake that comes before Rest starts waiting is still seen by its
    // predicate.
    woken = true;
  }
  restSignal.notify_one();
}

void KineWorkerThread::Stop() {
  running = false;
  Wake();
  Join();
}

void KineWorkerThread::Rest(int ms) {
  std::unique_lock<std::mutex> lock(restMutex);
  restSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return woken || !running; });
  // Cleared so the next Rest waits again.
  woken = false;
}

void KineWorkerThread::Execute() {
  // The running flag was set by Start, before the thread began.
  while (running) {
    // The program may end without its shutdown: nothing more is decoded.
    kv_Thread_HaltPoint();
    KineVideoManager* manager = KineVideoManager::GetInstance();
    // With no manager published the worker only rests.
    KineVideoClip* c = manager ? manager->PickClipToDecode(this) : nullptr;
    clip = c;
    if (!c) {
      Rest(100);
      continue;
    }
    c->clipMutex.Lock();
    // A pending seek is done first, under the same clip lock as the decode.
    if (c->GetSeekFrame() >= 0) c->PerformSeek();
    const bool decoded = c->DecodeFrame();
    // A step at the end of the data rests like one that found no frame.
    const bool rest = !decoded || c->lastStepMetEnd.load();
    // Cleared before unlocking; DestroyClip waits on this.
    c->assignedWorker = nullptr;
    c->clipMutex.Unlock();
    clip = nullptr;
    // A short pause so that a clip with nothing to decode is not polled in a tight loop.
    if (rest) SleepMs(1);
  }
}
