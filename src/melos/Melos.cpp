// The Melos library core: start and end, the music lock, the nested pause, the
// volume groups, the sound parameters, the numbered commands, the heartbeat
// step and the library block of the save.
#include "melos/Melos.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "melos/MelosBytes.h"
#include "melos/MelosInternal.h"
#include "melos/MelosMixer.h"
#include "platform/kv_Log.h"
#include "platform/kv_Thread.h"

namespace {

// One tuning value per MELOS_CFG_COUNT slot; Melos_Config returns the array itself, so callers
// read and change these values in place.
int32_t g_config[MELOS_CFG_COUNT] = {176000, 44000, 88000, 528000, 44000, 352000,  700000,
                                     1,      48000, 4,     300000, 8,     1048576, 1};
// Filled in by the host through Melos_HostCallbacks; each MelosHost_ wrapper below checks its
// entry for null before calling it.
MelosHostCallbacks g_host{};

std::atomic<bool> g_started{false};
kv_Mutex g_lock = nullptr;
// Counts current lock holders; the heartbeat skips the device fill while this is above zero.
std::atomic<int> g_holders{0};
// Nesting count shared by Melos_Pause and Melos_Resume; only the steps from 0 to 1 and from 1 to 0
// reach the tracks.
std::atomic<int> g_pauseDepth{0};
// These budgets grow by 20000 on each unpaused heartbeat and are spent in steps of 20000 for fades
// and 200000 for ducking.
uint32_t g_fadeAccumulator = 0;
uint32_t g_duckAccumulator = 0;
std::atomic<uint32_t> g_lastBeat{0};
std::atomic<int> g_inHeartbeat{0};

// Group settings from 0 to 127, with slot 0 as the master; Melos_Init sets all sixteen to 127.
std::atomic<int> g_groupSetting[16];
// The settings scaled by the master, rebuilt by RecomputeGroups whenever a setting changes.
std::atomic<int> g_groupEffective[16];

// The test is unsigned, so it rejects 0 and the sixteen ids -16 through -1; every other value,
// including other negative ids, passes.
bool ValidId(int32_t sound) {
  return sound != 0 && static_cast<uint32_t>(sound) < 0xFFFFFFF0u;
}

// A group's setting and the effective volumes change together: the main
// thread and the heartbeat both set groups, and neither may write effective
// volumes from settings that the other has already replaced.
std::mutex g_groupLock;

// Callers hold g_groupLock. Group 0 passes the master through, and every other group becomes
// (setting + 1) * master / 128, rounded down: with a master of 127, settings of 127, 63 and 0 give
// 127, 63 and 0.
void RecomputeGroups() {
  const int master = g_groupSetting[0].load();
  g_groupEffective[0] = master;
  for (int g = 1; g < 16; ++g) g_groupEffective[g] = (g_groupSetting[g].load() + 1) * master >> 7;
}

}  // namespace

int32_t* Melos_Config(void) {
  return g_config;
}
MelosHostCallbacks* Melos_HostCallbacks(void) {
  return &g_host;
}
bool Melos_IsStarted(void) {
  return g_started.load();
}

// --- lock ----------------------------------------------------------------------

void MelosLock_Create(void) {
  // A mutex that already exists is kept; only the holder count starts again from zero.
  if (!g_lock) g_lock = kv_Mutex_Create();
  g_holders = 0;
}
void MelosLock_Destroy(void) {
  kv_Mutex_Destroy(g_lock);
  g_lock = nullptr;
}
void MelosLock_Enter(void) {
  // Before Melos_Init and after Melos_Terminate there is no mutex, so entering and leaving do
  // nothing.
  if (!g_lock) return;
  kv_Mutex_Lock(g_lock);
  ++g_holders;
}
void MelosLock_Leave(void) {
  if (!g_lock) return;
  // The count is lowered only while it is positive, so it never goes below zero.
  if (g_holders.load() > 0) --g_holders;
  kv_Mutex_Unlock(g_lock);
}
int MelosLock_Holders(void) {
  return g_holders.load();
}

int MelosGroups_Effective(int group) {
  // Groups outside 0 to 15 read as volume 0.
  return group >= 0 && group < 16 ? g_groupEffective[group].load() : 0;
}

// --- host guards -----------------------------------------------------------------

const uint8_t* MelosHost_Header(int32_t sound, uint32_t* size) {
  *size = 0;
  // The size is zeroed before any check, so each failure path, including a null answer from the
  // host below, leaves the caller with a size of 0 and a null pointer.
  if (!g_host.header || !ValidId(sound)) return nullptr;
  const uint8_t* h = g_host.header(sound, size);
  if (!h) *size = 0;
  return h;
}
const uint8_t* MelosHost_SampleBase(int32_t sound, uint32_t* loadedSize) {
  *loadedSize = 0;
  if (!g_host.sampleBase || !ValidId(sound)) return nullptr;
  const uint8_t* b = g_host.sampleBase(sound, loadedSize);
  if (!b) *loadedSize = 0;
  return b;
}
void MelosHost_Trigger(const char* marker, const int32_t* args) {
  if (g_host.trigger) g_host.trigger(marker, args);
}
int32_t MelosHost_Seek(int32_t sound, int32_t offset, int32_t whence) {
  if (!g_host.seek || !ValidId(sound)) return 0;
  return g_host.seek(sound, offset, whence);
}
int32_t MelosHost_Read(int32_t sound, void* buffer, int32_t count) {
  if (!g_host.read || !ValidId(sound)) return 0;
  return g_host.read(sound, buffer, count);
}
MelosMemoryBlock* MelosHost_Block(int32_t index) {
  // Block index 0 is refused without asking the host.
  if (!g_host.memoryBlock || index == 0) return nullptr;
  return g_host.memoryBlock(index);
}

// --- start and end ---------------------------------------------------------------

int Melos_Init(void) {
  // A second start is refused; on success the caller gets MELOS_SAVE_VERSION rather than 0.
  if (g_started.load()) return -1;
  g_fadeAccumulator = g_duckAccumulator = 0;
  {
    std::lock_guard<std::mutex> lock(g_groupLock);
    // Every group, the master included, starts at 127, which RecomputeGroups turns into an
    // effective 127 for each.
    for (int g = 0; g < 16; ++g) g_groupSetting[g] = 127;
    RecomputeGroups();
  }
  MelosTimed_Init();
  // If the tracks fail to start, the library stays stopped and no lock has been made yet.
  if (MelosTracks_Init() != 0) return -1;
  MelosLock_Create();
  g_inHeartbeat = 0;
  g_pauseDepth = 0;
  g_started = true;
  return MELOS_SAVE_VERSION;
}

int Melos_Terminate(void) {
  if (!g_started.load()) return -1;
  // Cleared first, so entry points that test it turn away while the tracks and the recorder are
  // torn down and the lock is destroyed.
  g_started = false;
  MelosTracks_Terminate();
  MelosRecorder_Finish();
  MelosLock_Destroy();
  return 0;
}

int Melos_Pause(void) {
  // Pauses are counted even before the library starts; only the first level pauses the tracks.
  const int depth = ++g_pauseDepth;
  if (depth == 1 && g_started.load()) MelosTracks_SetPaused(1);
  return depth;
}

int Melos_Resume(void) {
  int depth = g_pauseDepth.load();
  // Decrements only while the depth is positive; on a lost race compare_exchange_weak reloads
  // depth and tries again, so depth ends as the value just before this call's decrement.
  while (depth > 0 && !g_pauseDepth.compare_exchange_weak(depth, depth - 1)) {
  }
  // Resuming with nothing paused changes nothing and returns 0.
  if (depth <= 0) return 0;
  // Only leaving the last level, from 1 to 0, unpauses the tracks; the return value is the new
  // depth.
  if (depth == 1 && g_started.load()) MelosTracks_SetPaused(0);
  return depth - 1;
}

int Melos_GroupVolume(int32_t group, int32_t value) {
  if (group < 0 || group > 15) return -5;
  // A value of -1 only reads the current setting.
  if (value == -1) return g_groupSetting[group].load();
  if (value < 0 || value > 127) return -5;
  int previous = 0;
  {
    std::lock_guard<std::mutex> lock(g_groupLock);
    // The setting and the effective volumes change under one lock; the tracks are told afterwards,
    // outside it, and the old setting is returned.
    previous = g_groupSetting[group].exchange(value);
    RecomputeGroups();
  }
  if (g_started.load()) MelosTracks_RecomputeVolumes();
  return previous;
}

// --- sounds ------------------------------------------------------------------------

int Melos_StartSound(int32_t sound, int32_t priority) {
  if (!g_started.load()) return -1;
  MelosLockGuard lock;
  uint32_t size = 0;
  const uint8_t* h = MelosHost_Header(sound, &size);
  // The host header must be at least 4 bytes long and carry the "Melo" tag; Melos_StartStream
  // skips this check.
  if (!h || size < 4 || !Melos_Tag(h, "Melo")) return -1;
  return MelosTracks_Start(sound, priority, 0);
}

int Melos_StartStream(int32_t sound, int32_t priority, int32_t block) {
  if (!g_started.load() || !ValidId(sound)) return -1;
  return MelosTracks_Start(sound, priority, block);
}

int Melos_StopSound(int32_t sound) {
  if (!g_started.load()) return -1;
  MelosLockGuard lock;
  int stopped = 0;
  // Each pass finds one track for the id and releases it, so every track playing the sound is
  // stopped; -1 means none was playing.
  while (MelosTrack* t = MelosTracks_Find(sound)) {
    MelosTracks_Release(t);
    ++stopped;
  }
  return stopped ? 0 : -1;
}

int Melos_StopAllSounds(void) {
  if (!g_started.load()) return 0;
  MelosLockGuard lock;
  while (MelosTrack* t = MelosTracks_Head()) MelosTracks_Release(t);
  return 0;
}

// Returns the smallest playing id above sound, or 0. With 3, 5 and 9 playing, calls with 0, 3, 5
// and 9 return 3, 5, 9 and 0; the heartbeat walks the playing sounds this way.
int Melos_NextSound(int32_t sound) {
  if (!g_started.load()) return 0;
  MelosLockGuard lock;
  int32_t best = 0;
  for (MelosTrack* t = MelosTracks_Head(); t; t = t->next)
    if (t->sound > sound && (best == 0 || t->sound < best)) best = t->sound;
  return best;
}

int Melos_GetParam(int32_t sound, int32_t param) {
  // Version and pending starts are answered without the library running and without taking the
  // lock.
  if (param == MELOS_PARAM_VERSION) return 2;
  if (param == MELOS_PARAM_PENDING) return Melos_PendingStarts(sound);
  if (!g_started.load()) return param == MELOS_PARAM_PLAYING ? 0 : -1;
  MelosLockGuard lock;
  if (param == MELOS_PARAM_PLAYING) {
    int n = 0;
    for (MelosTrack* t = MelosTracks_Head(); t; t = t->next)
      if (t->sound == sound) ++n;
    return n;
  }
  // Unknown parameters fail with -5 before the track lookup, so only known parameters can give -4
  // for a missing sound.
  switch (param) {
    case MELOS_PARAM_RESERVED:
    case MELOS_PARAM_GROUP:
    case MELOS_PARAM_PRIORITY:
    case MELOS_PARAM_VOLUME:
    case MELOS_PARAM_PAN:
    case MELOS_PARAM_DETUNE:
    case MELOS_PARAM_TRANSPOSE:
    case MELOS_PARAM_MAILBOX:
    case MELOS_PARAM_STREAMED:
    case MELOS_PARAM_BLOCK:
    case MELOS_PARAM_POSITION:
      break;
    default:
      return -5;
  }
  // When several tracks play the sound, only the one MelosTracks_Find returns is read.
  MelosTrack* t = MelosTracks_Find(sound);
  if (!t) return -4;
  const MelosDispatch* d = t->dispatch;
  switch (param) {
    case MELOS_PARAM_RESERVED:
      return t->reserved;
    case MELOS_PARAM_GROUP:
      return t->group;
    case MELOS_PARAM_PRIORITY:
      return t->priority;
    case MELOS_PARAM_VOLUME:
      return t->volume;
    case MELOS_PARAM_PAN:
      return t->pan;
    case MELOS_PARAM_DETUNE:
      return t->detune;
    case MELOS_PARAM_TRANSPOSE:
      return t->transpose;
    case MELOS_PARAM_MAILBOX:
      return t->mailbox;
    case MELOS_PARAM_STREAMED:
      return d->stream ? 1 : 0;
    case MELOS_PARAM_BLOCK:
      return d->stream ? d->streamBlock : 0;
    default: {
      // Bytes per second divided by 200, so the result is position * 1000 / bytes per second. For
      // 16-bit stereo at 22050 this is 2 * 22050 * 2 / 200 = 441, and a position of 88200 returns
      // 88200 * 5 / 441 = 1000.
      const int64_t perFive = static_cast<int64_t>(d->bits / 8) * d->rate * d->channels / 200;
      // A rate, channel count or byte width of 0 reports position 0 instead of dividing by zero.
      if (perFive <= 0) return 0;
      return static_cast<int>(static_cast<int64_t>(d->position) * 5 / perFive);
    }
  }
}

int Melos_SetParam(int32_t sound, int32_t param, int32_t value) {
  if (!g_started.load()) return -1;
  struct Range {
    int32_t param, low, high;
  };
  // Accepted ranges. The mailbox takes any 32-bit value, and any parameter not listed, such as
  // position, fails with -5.
  static const Range kRanges[] = {{MELOS_PARAM_GROUP, 0, 15},
                                  {MELOS_PARAM_PRIORITY, 0, 127},
                                  {MELOS_PARAM_VOLUME, 0, 127},
                                  {MELOS_PARAM_PAN, 0, 127},
                                  {MELOS_PARAM_DETUNE, -9216, 9216},
                                  {MELOS_PARAM_TRANSPOSE, 0, 4095},
                                  {MELOS_PARAM_MAILBOX, INT32_MIN, INT32_MAX}};
  const Range* range = nullptr;
  for (const Range& r : kRanges)
    if (r.param == param) range = &r;
  // The range is checked before the lock and the track lookup, so a bad value gives -5 even for a
  // sound that is not playing.
  if (!range || value < range->low || value > range->high) return -5;
  MelosLockGuard lock;
  MelosTrack* t = MelosTracks_Find(sound);
  if (!t) return -4;
  switch (param) {
    case MELOS_PARAM_GROUP:
      t->group = value;
      // The track volume is scaled by its group's effective volume: an effective 127 with a volume
      // of 127 gives 127 * 128 >> 7 = 127.
      t->effectiveVolume = MelosGroups_Effective(t->group) * (t->volume + 1) >> 7;
      break;
    case MELOS_PARAM_PRIORITY:
      t->priority = value;
      break;
    case MELOS_PARAM_VOLUME:
      t->volume = value;
      t->effectiveVolume = MelosGroups_Effective(t->group) * (t->volume + 1) >> 7;
      break;
    case MELOS_PARAM_PAN:
      t->pan = value;
      break;
    // The pitch factor is the transpose's factor (256, the sound's own
    // rate, until a transpose is set) plus the detune: a detune of 0 leaves
    // the sound at that factor, and each changes the pitch alone.
    case MELOS_PARAM_DETUNE:
      // Swaps the old detune for the new one: a pitch of 256 with detune 0 becomes 266 for a
      // detune of 10, and a later transpose of 300 gives 310.
      t->pitch = t->pitch - t->detune + value;
      t->detune = value;
      break;
    case MELOS_PARAM_TRANSPOSE:
      t->transpose = value;
      t->pitch = value + t->detune;
      break;
    default:
      t->mailbox = value;
      break;
  }
  return 0;
}

int Melos_SetHook(int32_t sound, int32_t hook) {
  // The hook range is checked before the started test, so a hook of 129 gives -5 even while the
  // library is stopped.
  if (hook < 0 || hook > 128) return -5;
  if (!g_started.load()) return -1;
  MelosLockGuard lock;
  MelosTrack* t = MelosTracks_Find(sound);
  if (!t) return -4;
  t->hook = hook;
  return 0;
}

int Melos_GetHook(int32_t sound) {
  if (!g_started.load()) return -1;
  MelosLockGuard lock;
  MelosTrack* t = MelosTracks_Find(sound);
  return t ? t->hook.load() : -4;
}

// --- heartbeat ----------------------------------------------------------------------

void Melos_Heartbeat(void) {
  if (!g_started.load()) return;
  g_lastBeat = kv_Platform_GetTicks();
  g_inHeartbeat = 1;
  // The device is filled only when nobody holds the lock at this moment; otherwise this beat skips
  // the fill.
  if (MelosLock_Holders() == 0) MelosTracks_DeviceFill();
  if (g_pauseDepth.load() == 0) {
    // Adding 20000 and spending it in steps of 20000 means fades and deferred commands step
    // exactly once per unpaused beat.
    g_fadeAccumulator += 20000;
    while (g_fadeAccumulator >= 20000) {
      g_fadeAccumulator -= 20000;
      MelosFades_Step();
      MelosDeferred_Step();
    }
    g_duckAccumulator += 20000;
    // Ducking runs on every tenth unpaused beat, since 200000 / 20000 = 10.
    while (g_duckAccumulator >= 200000) {
      g_duckAccumulator -= 200000;
      // Duck the playing music (group 4) under speech (a group-2 sound).
      int target = g_groupSetting[3].load();
      // The target starts at group 3's setting. If any playing sound reports group 2, the target
      // drops to 77/128 of it, so 127 becomes 127 * 77 >> 7 = 76. Melos_NextSound and
      // Melos_GetParam take the lock themselves.
      for (int32_t s = Melos_NextSound(0); s != 0; s = Melos_NextSound(s)) {
        if (Melos_GetParam(s, MELOS_PARAM_GROUP) == 2) {
          target = target * 77 >> 7;
          break;
        }
      }
      const int current = g_groupSetting[4].load();
      int next = current;
      // Group 4 falls by at most 36 per step and rises by 1 per step, stopping at the target: from
      // 127 toward 76 it goes to 91, then 76.
      if (current > target)
        next = std::max(current - 36, target);
      else if (current < target)
        next = std::min(current + 1, target);
      // The result never exceeds group 3's setting, and nothing is written once group 4 already
      // equals the target.
      next = std::min(next, g_groupSetting[3].load());
      if (current != target) Melos_GroupVolume(4, next);
    }
  }
  g_inHeartbeat = 0;
}

// --- save and restore --------------------------------------------------------------

int Melos_Save(uint8_t* buffer, int32_t room) {
  // The room must cover MELOS_SAVE_ROOM up front. The block holds the version as 4 little-endian
  // bytes, then fades, triggers and tracks, each written after the one before and given the room
  // left.
  if (!buffer || room < MELOS_SAVE_ROOM) return -1;
  Melos_PutLE32(buffer, MELOS_SAVE_VERSION);
  int32_t at = 4;
  int n = MelosTimed_SaveFades(buffer + at, room - at);
  // A negative result from any section is returned as is; otherwise the function returns the total
  // byte count.
  if (n < 0) return n;
  at += n;
  n = MelosTimed_SaveTriggers(buffer + at, room - at);
  if (n < 0) return n;
  at += n;
  n = MelosTracks_Save(buffer + at, room - at);
  if (n < 0) return n;
  return at + n;
}

int Melos_Restore(const uint8_t* buffer, uint32_t size) {
  if (!g_started.load() || !buffer) return -1;
  // All tracks are released before the block is checked, so a rejected block also leaves nothing
  // playing.
  MelosLockGuard lock;
  while (MelosTrack* t = MelosTracks_Head()) MelosTracks_Release(t);
  // The smallest block accepted: the version word plus every section at its fixed size.
  constexpr uint32_t kTotal =
      4 + MELOS_FADE_BLOCK + MELOS_TRIGGER_BLOCK + MELOS_DISPATCH_BLOCK + MELOS_TRACK_BLOCK;
  if (size < 4 || Melos_LE32(buffer) != static_cast<uint32_t>(MELOS_SAVE_VERSION)) {
    kv_Log_Printf("[Melos] - restore: not a version 49 library block");
    return -1;
  }
  if (size < kTotal) {
    kv_Log_Printf("[Melos] - restore: the library block is cut short (%u bytes)", size);
    return -1;
  }
  uint32_t at = 4;
  MelosTimed_RestoreFades(buffer + at, size - at);
  // Fades and triggers sit at fixed offsets, so the cursor moves by their block sizes rather than
  // by what each restore reads; only the track section reports its own length.
  at += MELOS_FADE_BLOCK;
  MelosTimed_RestoreTriggers(buffer + at, size - at);
  at += MELOS_TRIGGER_BLOCK;
  const int n = MelosTracks_Restore(buffer + at, size - at);
  if (n < 0) return -1;
  // Returns the number of bytes consumed, counting the version word.
  return static_cast<int>(at) + n;
}

// --- numbered commands ----------------------------------------------------------------

int Melos_CommandV(int32_t code, const intptr_t* args, int count) {
  if (!g_started.load()) return -1;
  // Up to 13 arguments are copied into a zeroed array, so missing ones read as 0 and extra ones
  // are ignored.
  intptr_t a[13] = {};
  for (int i = 0; i < std::min(count, 13); ++i) a[i] = args[i];
  const auto i32 = [&](int k) { return static_cast<int32_t>(a[k]); };
  int32_t rest[10];
  // rest holds arguments 3 to 12 for Melos_SetTrigger, and deferArgs holds arguments 2 to 11 for
  // Melos_DeferCommand.
  for (int k = 0; k < 10; ++k) rest[k] = i32(3 + k);
  int32_t deferArgs[10];
  for (int k = 0; k < 10; ++k) deferArgs[k] = i32(2 + k);
  switch (code) {
    case 0:
      return Melos_Init();
    case 1:
      return Melos_Terminate();
    // Code 2 succeeds without doing anything.
    case 2:
      return 0;
    case 3:
      return Melos_Pause();
    case 4:
      return Melos_Resume();
    case 5:
      return Melos_Save(reinterpret_cast<uint8_t*>(a[0]), i32(1));
    case 6:
      return Melos_Restore(reinterpret_cast<const uint8_t*>(a[0]), static_cast<uint32_t>(a[1]));
    case 7:
      return Melos_GroupVolume(i32(0), i32(1));
    case 8:
      return Melos_StartSound(i32(0), i32(1));
    case 9:
      return Melos_StopSound(i32(0));
    case 10:
      return Melos_StopAllSounds();
    case 11:
      return Melos_NextSound(i32(0));
    case 12:
      return Melos_SetParam(i32(0), i32(1), i32(2));
    case 13:
      return Melos_GetParam(i32(0), i32(1));
    case 14:
      return Melos_FadeParam(i32(0), i32(1), i32(2), i32(3));
    case 15:
      return Melos_SetHook(i32(0), i32(1));
    case 16:
      return Melos_GetHook(i32(0));
    case 17:
      return Melos_SetTrigger(i32(0), reinterpret_cast<const char*>(a[1]), i32(2), rest);
    case 18:
      return Melos_CountTriggers(i32(0), reinterpret_cast<const char*>(a[1]), i32(2));
    case 19:
      return Melos_ClearTriggers(i32(0), reinterpret_cast<const char*>(a[1]), i32(2));
    case 20:
      return Melos_DeferCommand(i32(0), i32(1), deferArgs);
    case 25:
      return Melos_StartStream(i32(0), i32(1), i32(2));
    case 26:
      return Melos_SwitchStream(i32(0), i32(1), i32(2), i32(3), i32(4));
    case 27:
      return Melos_ServiceStreams();
    case 28:
      return Melos_GetStreamInfo(i32(0), reinterpret_cast<int32_t*>(a[1]),
                                 reinterpret_cast<int32_t*>(a[2]), reinterpret_cast<int32_t*>(a[3]),
                                 reinterpret_cast<int32_t*>(a[4]));
    case 29:
      return Melos_FeedStream(i32(0), reinterpret_cast<const uint8_t*>(a[1]), i32(2), i32(3));
    // Codes 21 to 24, and any other code not listed, return -1.
    default:
      return -1;
  }
}
