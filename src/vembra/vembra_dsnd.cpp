// The cutscene sound output driver.
#include "vembra/vembra_dsnd.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/kv_Audio.h"
#include "platform/kv_Log.h"
#include "platform/kv_Thread.h"
#include "vembra/vembra_mixer.h"
#include "vembra/vembra_timer.h"

namespace {

constexpr uint32_t kBlockMs = 32;  // 1536 frames at 48000 Hz

struct DriverState {
  OrnShareServices* services = nullptr;
  const char* context = nullptr;
  VembraTimerTable* timer = nullptr;  // held, not used
  VembraMemory* memory = nullptr;
  SoundMixFn mix = nullptr;
  kv_Thread* thread = nullptr;
  bool open = false;
  // The fill thread's sleep: woken on close and when a movie clock starts.
  std::mutex wakeMutex;
  std::condition_variable wake;
  uint64_t wakes = 0;             // under wakeMutex
  std::atomic<bool> stop{false};  // written under wakeMutex
  std::atomic<int> volume{127};
  intptr_t options[5] = {-1, -1, -1, -1, -1};
};

DriverState g_driver;

const char kModuleKey[] = "ORNMODULE=vembra_dsnd";
const char kDriverKey[] = "SNDDRIVER=vembra_dsnd";

int Reserved4(void) {
  return 0;
}

VembraSndDriverTable g_table = {SndDriver_Open,      SndDriver_Close, SndDriver_SetVolume,
                                SndDriver_GetVolume, Reserved4,       SndDriver_GetRate};

// How the fill thread's next block is mixed.
enum class Block {
  kStop,       // the driver closes
  kChannel,    // into the channel's write block
  kClockOnly,  // for the clock alone: the device took no block in its time
};

// The blocks keep the time of the real clock whatever the device does with
// its buffer: the movie clock is the sound mixed, and the pictures follow it.
// A device may take a block as far ahead of the block's time as its ring
// reaches (as it does when it plays in time); one that has freed none a
// block's time after it (SDL's dummy driver takes its blocks on a schedule of
// its own, on a busy machine more slowly than they play) loses that block's
// sound, not its time.
constexpr int32_t kLeadMs = (kDsndBlockCount - 1) * int32_t(kBlockMs);
constexpr int32_t kLateMs = int32_t(kBlockMs);
// Past this the thread itself did not run (the machine stalled): the
// schedule starts again rather than catching up in a burst.
constexpr int32_t kStalledMs = 4 * int32_t(kBlockMs);

// The fill thread's next block, at *next on the real clock; kStop once the
// driver closes (close hands the channel one more free block, and wakes the
// thread's sleep, so that it sees it). Without a device the thread mixes at
// the block's time while a timer follows the movie clock, and otherwise
// sleeps until such a timer is created: its sound would be dropped and no
// clock needs it.
Block TakeBlock(uint32_t* next) {
  std::unique_lock<std::mutex> lock(g_driver.wakeMutex);
  for (;;) {
    if (g_driver.stop) return Block::kStop;
    const bool device = AudioChannel_IsActive(kDsndChannel) != 0;
    if (!device && !vembra_timer_HasExternalSync()) {
      const uint64_t seen = g_driver.wakes;
      g_driver.wake.wait(lock, [seen] { return g_driver.stop || g_driver.wakes != seen; });
      // The clock starts now: its first block is mixed one block time later.
      *next = kv_Platform_GetTicks() + kBlockMs;
      continue;
    }
    const uint32_t now = kv_Platform_GetTicks();
    int32_t late = int32_t(now - *next);
    if (late > kStalledMs) {
      *next = now;
      late = 0;
    }
    const int32_t earliest = device ? -kLeadMs : 0;
    if (late < earliest) {
      g_driver.wake.wait_for(lock, std::chrono::milliseconds(earliest - late));
      continue;
    }
    if (!device) {
      *next += kBlockMs;
      return Block::kChannel;
    }
    // A free block now, or one that comes before the block is late.
    lock.unlock();
    const int taken = AudioChannel_WaitFreeFor(kDsndChannel, uint32_t(std::max(kLateMs - late, 0)));
    lock.lock();
    if (g_driver.stop) return Block::kStop;
    if (taken != 0 && late < kLateMs) continue;  // none yet: the clock says whether it is late
    *next += kBlockMs;
    return taken == 0 ? Block::kChannel : Block::kClockOnly;
  }
}

void WakeFillThread(void) {
  {
    std::lock_guard<std::mutex> lock(g_driver.wakeMutex);
    g_driver.wakes++;
  }
  g_driver.wake.notify_all();
}

// One block mixed: the engine's voices go on and the movie clock with them.
void MixForTheClock() {
  Mixer_Clear();
  if (g_driver.mix) g_driver.mix(kDsndBlockFrames, AudioDevice_GetSampleRate(), Mixer_AddPiece);
}

int FillThread(void* record) {
  kv_Thread_ApplyPriority(static_cast<kv_Thread*>(record));
  uint32_t next = kv_Platform_GetTicks();
  for (Block block; (block = TakeBlock(&next)) != Block::kStop;) {
    // The program may end without its shutdown while this thread waited.
    kv_Thread_HaltPoint();
    if (block == Block::kChannel)
      SndDriver_FillStep();
    else
      MixForTheClock();
  }
  return 0;
}

void Unsubscribe(void) {
  if (g_driver.timer) OrnShare_Unsubscribe(g_driver.timer);
  if (g_driver.memory) OrnShare_Unsubscribe(g_driver.memory);
  g_driver.timer = nullptr;
  g_driver.memory = nullptr;
}

int Startup(void) {
  g_driver.timer =
      static_cast<VembraTimerTable*>(OrnShare_Subscribe("TIMER=clock", g_driver.context));
  if (g_driver.timer)
    g_driver.memory =
        static_cast<VembraMemory*>(OrnShare_Subscribe("MEMORY.mixertable", g_driver.context));
  if (!g_driver.timer || !g_driver.memory) {
    OrnShare_GetErrorPrinter()("DirectSoundDriver Module: Cannot allocate timer services.");
    Unsubscribe();
    return -1;
  }
  return 0;
}

void Shutdown(void) {
  Unsubscribe();
}

void Unregister(void) {
  OrnShare_Unpublish(kModuleKey);
  OrnShare_Unpublish(kDriverKey);
}

OrnModuleTable g_module = {vembra_dsnd_Register, Unregister, Startup, Shutdown};

}  // namespace

int vembra_dsnd_Register(OrnShareServices* services, const char* context) {
  g_driver.services = services;
  g_driver.context = context;
  services->Publish(kModuleKey, &g_module);
  services->Publish(kDriverKey, &g_table);
  std::fill(std::begin(g_driver.options), std::end(g_driver.options), -1);
  return 0;
}

int vembra_dsnd_Configure(const intptr_t* options) {
  for (const intptr_t* o = options; o && o[0] != 0; o += 2) {
    if (o[0] < 1 || o[0] > 5) return -1;
    g_driver.options[o[0] - 1] = o[1];
  }
  return 0;
}

VembraSndDriverTable* vembra_dsnd_Table(void) {
  return &g_table;
}

// The rate asked for is not used: the driver's rate is fixed at 24000.
int SndDriver_Open(int, int, SoundMixFn mix) {
  return vembra_dsnd_Open(mix, true);
}

int vembra_dsnd_Open(SoundMixFn mix, bool withThread) {
  if (g_driver.open) return -1;
  // Without a device the channel still gets its ring: it stays inactive and
  // the sound is dropped, while the thread keeps the movie clock running.
  if (AudioChannel_Open(kDsndChannel, kDsndBlockBytes, kDsndBlockCount) != 0) {
    if (!AudioChannel_GetBuffer(kDsndChannel)) return -1;
    kv_Log_Printf("[Tolve] - no audio device: cutscene sound is not heard");
  }
  if (Mixer_Init(g_driver.memory, 2, kMixerFrames * 8) != 0) {
    AudioChannel_Close(kDsndChannel);
    return -1;
  }
  g_driver.mix = mix;
  if (withThread) {
    g_driver.stop = false;
    vembra_timer_SetSyncWake(WakeFillThread);
    g_driver.thread = kv_Thread_Create(FillThread, "dsn_fill_thread", nullptr, 0, 1);
    if (!g_driver.thread) {
      vembra_timer_SetSyncWake(nullptr);
      Mixer_Free(g_driver.memory);
      AudioChannel_Close(kDsndChannel);
      return -1;
    }
  }
  g_driver.open = true;
  return 0;
}

void SndDriver_Close(void) {
  if (!g_driver.open) return;
  g_driver.open = false;
  if (g_driver.thread) {
    vembra_timer_SetSyncWake(nullptr);
    {
      std::lock_guard<std::mutex> lock(g_driver.wakeMutex);
      g_driver.stop = true;
    }
    g_driver.wake.notify_all();
    AudioChannel_SignalFree(kDsndChannel);
    const int result = kv_Thread_Join(g_driver.thread);
    g_driver.thread = nullptr;
    if (result != 0) printf("ERROR dsn_fill_thread returned with non-zero return: 0x%0X\n", result);
  }
  Mixer_Free(g_driver.memory);
  AudioChannel_Close(kDsndChannel);
  g_driver.mix = nullptr;
}

void SndDriver_SetVolume(int volume) {
  g_driver.volume = volume & 127;
}

int SndDriver_GetVolume(void) {
  return g_driver.volume;
}

int SndDriver_GetRate(void) {
  return kDsndRate;
}

void SndDriver_FillStep(void) {
  AudioChannel_Lock(kDsndChannel);
  uint8_t* ring = AudioChannel_GetBuffer(kDsndChannel);
  const int block = AudioChannel_GetWriteBlock(kDsndChannel);
  MixForTheClock();
  if (ring)
    Mixer_Output(reinterpret_cast<int16_t*>(ring + size_t(block) * kDsndBlockBytes),
                 kDsndBlockFrames);
  AudioChannel_CommitBlock(kDsndChannel);
  AudioChannel_Unlock(kDsndChannel);
  AudioChannel_SignalFilled(kDsndChannel);
}
