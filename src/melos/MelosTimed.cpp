// Triggers (commands run at a sound's markers), deferred commands (run after
// a number of heartbeats) and parameter fades, with their save tables. The
// main thread changes the tables and the heartbeat steps them, both under the
// music lock.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "melos/MelosBytes.h"
#include "melos/MelosInternal.h"
#include "platform/kv_Log.h"

namespace {

// Each of these eight slots holds one trigger, and Melos_SetTrigger returns -6 when none is free.
constexpr int kTriggers = 8;
constexpr int kDeferred = 8;
constexpr int kFades = 16;
// Melos_SetTrigger and Melos_FireTriggers refuse any text of 256 characters or more, so every
// stored marker fits in a slot with its terminator.
constexpr int kMarker = 256;
// A registered handler gets command number 30 plus its slot, so the registered commands run from
// 30 to 45.
constexpr int kHandlers = 16;
// Every fadable parameter lies within -9216..9216, so a fade's value and step
// do too; a restored fade outside is damage.
constexpr int32_t kFadeRange = 20000;

// A slot is free while sound is 0. The removed flag is set only by Melos_ClearTriggers during a
// firing, and the outermost firing frees marked slots when it ends.
struct Trigger {
  int32_t sound;  // 0 = free
  char marker[kMarker];
  int32_t command;
  int32_t args[10];
  int32_t removed;
};
// ticks counts down one per heartbeat. When it reaches 0 the command runs, and the slot is free
// again in the same step.
struct Deferred {
  int32_t ticks;  // 0 = free
  int32_t command;
  int32_t args[10];
};
// step is the whole part of delta/ticks and remainder is |delta| % ticks. The accumulator collects
// remainders and adds one sign each time it passes total, so the fade lands exactly on its target.
struct Fade {
  int32_t active, sound, param, current, remaining, total, step, remainder, accumulator, sign;
};

Trigger g_triggers[kTriggers];
Deferred g_deferred[kDeferred];
Fade g_fades[kFades];
// Each step function clears its flag at the start and sets it again for every live entry. An idle
// table therefore costs one early return per heartbeat.
bool g_fadePending = false;
bool g_deferredPending = false;
// This counts the Melos_FireTriggers calls under way. It is above 1 when a fired command fires
// triggers again.
int g_nesting = 0;
// The text now being fired. Nested firings overwrite it, so each firing saves and restores it
// around every command it runs.
char g_marker[kMarker];
MelosCommandHandler g_handlers[kHandlers];

// Commands whose arguments include pointers: the tables hold 32-bit integers.
bool TakesPointer(int32_t command) {
  // These commands are rejected when setting, deferring and running, because their pointer
  // arguments cannot survive in 32-bit slots.
  return command == 5 || command == 6 || (command >= 17 && command <= 19) || command == 28 ||
         command == 29;
}

// A null args gives ten zeros.
void CopyArgs(int32_t* to, const int32_t* from) {
  for (int i = 0; i < 10; ++i) to[i] = from ? from[i] : 0;
}

// A volume reaching 0 stops the sound rather than setting it, which also removes the sound's fades
// and triggers.
void ApplyFade(const Fade& f, int32_t value) {
  if (f.param == MELOS_PARAM_VOLUME && value == 0)
    Melos_StopSound(f.sound);
  else
    Melos_SetParam(f.sound, f.param, value);
}

}  // namespace

// Clears the triggers, deferred commands and fades. Registered handlers are kept.
void MelosTimed_Init(void) {
  MelosLockGuard lock;
  std::memset(g_triggers, 0, sizeof g_triggers);
  std::memset(g_deferred, 0, sizeof g_deferred);
  std::memset(g_fades, 0, sizeof g_fades);
  g_fadePending = g_deferredPending = false;
  g_nesting = 0;
  g_marker[0] = 0;
}

// Registering the same handler again returns its existing number. A null handler gives -5, and a
// full table gives -6. Slots are never emptied here, so the scan can stop at the first empty slot.
int Melos_RegisterCommand(MelosCommandHandler handler) {
  if (!handler) return -5;
  MelosLockGuard lock;
  for (int i = 0; i < kHandlers; ++i) {
    if (g_handlers[i] == handler) return 30 + i;
    if (!g_handlers[i]) {
      g_handlers[i] = handler;
      return 30 + i;
    }
  }
  return -6;
}

// Command 0 goes to the host's trigger callback, and 1 to 29 go to Melos_CommandV. Registered
// handlers take 30 and up, and anything else is logged and gives -1. The marker is passed on only
// when trigger is true; deferred runs pass null.
int MelosTimed_Run(int32_t command, const char* marker, const int32_t* args, bool trigger) {
  if (command == 0) {
    MelosHost_Trigger(trigger ? marker : nullptr, args);
    return 0;
  }
  if (command >= 1 && command <= 29) {
    // This check is repeated here because restored tables are not checked against it.
    if (TakesPointer(command)) return -5;
    // Only the ten arguments are filled in; the rest stay zero, and the count passed is 10.
    intptr_t wide[13] = {};
    for (int i = 0; i < 10; ++i) wide[i] = args[i];
    return Melos_CommandV(command, wide, 10);
  }
  if (command >= 30 && command < 30 + kHandlers && g_handlers[command - 30]) {
    g_handlers[command - 30](trigger ? marker : nullptr, args);
    return 0;
  }
  kv_Log_Printf("[Melos] - command %d is not known", command);
  return -1;
}

// --- triggers ------------------------------------------------------------------

int Melos_SetTrigger(int32_t sound, const char* marker, int32_t command, const int32_t* args) {
  // Sound 0 marks a free slot, so it cannot own a trigger.
  if (sound == 0) return -5;
  // An empty marker fires on any marker text of its sound.
  if (!marker) marker = "";
  // Negative commands are refused because -1 is the wildcard in matching.
  if (std::strlen(marker) >= kMarker || TakesPointer(command) || command < 0) return -5;
  MelosLockGuard lock;
  // Duplicates are allowed; the first free slot is taken.
  for (Trigger& t : g_triggers) {
    if (t.sound != 0) continue;
    t.sound = sound;
    std::strcpy(t.marker, marker);
    t.command = command;
    CopyArgs(t.args, args);
    t.removed = 0;
    return 0;
  }
  return -6;
}

namespace {
// An entry marked removed during a firing is still in use until the firing
// ends: it is counted, cleared again and fired like any other.
bool TriggerMatches(const Trigger& t, int32_t sound, const char* marker, int32_t command) {
  // Here -1 is a wildcard for sound and for command, and a null or (intptr_t)-1 marker matches any
  // marker. For example, (5, nullptr, -1) matches every trigger of sound 5.
  return t.sound != 0 && (sound == -1 || t.sound == sound) &&
         (command == -1 || t.command == command) &&
         (!marker || reinterpret_cast<intptr_t>(marker) == -1 ||
          std::strcmp(t.marker, marker) == 0);
}
}  // namespace

int Melos_CountTriggers(int32_t sound, const char* marker, int32_t command) {
  MelosLockGuard lock;
  int n = 0;
  for (const Trigger& t : g_triggers)
    if (TriggerMatches(t, sound, marker, command)) ++n;
  return n;
}

int Melos_ClearTriggers(int32_t sound, const char* marker, int32_t command) {
  MelosLockGuard lock;
  for (Trigger& t : g_triggers) {
    if (!TriggerMatches(t, sound, marker, command)) continue;
    if (g_nesting > 0)
      t.removed = 1;
    else
      t = Trigger{};
  }
  return 0;
}

// Clears every trigger of the sound, whatever its marker and command.
void Melos_RemoveTriggers(int32_t sound) {
  Melos_ClearTriggers(sound, nullptr, -1);
}

// Null text, or text of 256 or more characters, fires nothing.
void Melos_FireTriggers(int32_t sound, const char* text) {
  if (!text || std::strlen(text) >= kMarker) return;
  MelosLockGuard lock;
  std::strcpy(g_marker, text);
  ++g_nesting;
  // A command may clear triggers (a stream switch clears those of its old
  // sound): they are only marked, and those still ahead fire in this pass.
  for (Trigger& t : g_triggers) {
    if (t.sound == 0 || t.sound != sound) continue;
    if (t.marker[0] != 0 && std::strcmp(t.marker, g_marker) != 0) continue;
    // A nested firing run by the command changes g_marker. Restoring it keeps the rest of this
    // pass comparing against the original text.
    char saved[kMarker];
    std::strcpy(saved, g_marker);
    // The entry is copied before its slot is freed, so the command may reuse the slot without
    // changing what runs.
    const Trigger fired = t;
    t = Trigger{};  // triggers fire once
    MelosTimed_Run(fired.command, g_marker, fired.args, true);
    std::strcpy(g_marker, saved);
  }
  // Only the outermost firing frees the entries that were marked removed.
  if (--g_nesting == 0) {
    for (Trigger& t : g_triggers)
      if (t.removed) t = Trigger{};
  }
}

// --- deferred commands -----------------------------------------------------------

int Melos_DeferCommand(int32_t ticks, int32_t command, const int32_t* args) {
  // ticks must be positive, since 0 marks a free slot.
  if (ticks <= 0 || command < 0 || TakesPointer(command)) return -5;
  MelosLockGuard lock;
  for (Deferred& d : g_deferred) {
    if (d.ticks != 0) continue;
    d.ticks = ticks;
    d.command = command;
    CopyArgs(d.args, args);
    g_deferredPending = true;
    return 0;
  }
  return -6;
}

// An entry deferred with 3 ticks runs on the third step after it is set.
void MelosDeferred_Step(void) {
  MelosLockGuard lock;
  if (!g_deferredPending) return;
  g_deferredPending = false;
  for (Deferred& d : g_deferred) {
    if (d.ticks <= 0) continue;
    // An entry that has just run still sets the flag, so one more pass happens before the flag
    // drops.
    g_deferredPending = true;
    if (--d.ticks == 0) {
      // The entry is copied because the command may defer again into this slot, which is now free.
      const Deferred run = d;
      MelosTimed_Run(run.command, nullptr, run.args, false);
    }
  }
}

// Counts the waiting triggers and deferred commands that will start the sound: command 8 naming it
// in args[0], or command 26 naming it in args[1].
int Melos_PendingStarts(int32_t sound) {
  MelosLockGuard lock;
  int n = 0;
  for (const Trigger& t : g_triggers)
    if (t.sound != 0 &&
        ((t.command == 8 && t.args[0] == sound) || (t.command == 26 && t.args[1] == sound)))
      ++n;
  for (const Deferred& d : g_deferred)
    if (d.ticks > 0 &&
        ((d.command == 8 && d.args[0] == sound) || (d.command == 26 && d.args[1] == sound)))
      ++n;
  return n;
}

// --- fades -----------------------------------------------------------------------

void Melos_RemoveFades(int32_t sound, int32_t param) {
  // A param of -1 removes every fade of the sound.
  MelosLockGuard lock;
  for (Fade& f : g_fades)
    if (f.active && f.sound == sound && (param == -1 || f.param == param)) f = Fade{};
}

int Melos_FadeParam(int32_t sound, int32_t param, int32_t target, int32_t ticks) {
  // Only the four fadable parameters are accepted, and a negative ticks gives -5.
  if (sound == 0 || ticks < 0) return -5;
  if (param != MELOS_PARAM_PRIORITY && param != MELOS_PARAM_VOLUME && param != MELOS_PARAM_PAN &&
      param != MELOS_PARAM_DETUNE)
    return -5;
  MelosLockGuard lock;
  // A new fade replaces any running fade of the same sound and parameter.
  Melos_RemoveFades(sound, param);
  // Scales the count: 60 gives 50 steps, and 1 gives 0, which applies the target at once.
  ticks = static_cast<int32_t>(static_cast<int64_t>(ticks) * 5 / 6);
  if (ticks == 0) {
    if (param == MELOS_PARAM_VOLUME && target == 0)
      Melos_StopSound(sound);
    else
      Melos_SetParam(sound, param, target);
    return 0;
  }
  for (Fade& f : g_fades) {
    if (f.active) continue;
    f.current = Melos_GetParam(sound, param);
    f.sound = sound;
    f.param = param;
    f.total = f.remaining = ticks;
    // With current 0, target 7 and 3 steps: step 2, remainder 1, sign 1. The steps give 2, then 4,
    // then 7 when the carry arrives. Negative deltas mirror this, because division truncates
    // toward zero.
    const int64_t delta = static_cast<int64_t>(target) - f.current;
    f.sign = delta < 0 ? -1 : 1;
    f.step = static_cast<int32_t>(delta / ticks);
    f.remainder = static_cast<int32_t>((delta < 0 ? -delta : delta) % ticks);
    f.accumulator = 0;
    f.active = 1;
    g_fadePending = true;
    return 0;
  }
  return -6;
}

// Runs once per heartbeat and advances every active fade by one step.
void MelosFades_Step(void) {
  MelosLockGuard lock;
  if (!g_fadePending) return;
  g_fadePending = false;
  for (Fade& f : g_fades) {
    if (!f.active) continue;
    g_fadePending = true;
    f.remaining -= 1;
    int64_t value = static_cast<int64_t>(f.current) + f.step;
    f.accumulator += f.remainder;
    if (f.accumulator >= f.total) {
      f.accumulator -= f.total;
      value += f.sign;
    }
    // The value is written only on steps where it changes and remaining is a multiple of 5. Over
    // 50 steps those are remaining 45, 40 and so on down to 0, so the last step is always written
    // if its value changes.
    if (value != f.current) {
      f.current = static_cast<int32_t>(value);
      // Applying may stop the sound, which removes its fades: work on a copy.
      const Fade at = f;
      // A finished fade frees its slot before its last value is applied.
      if (at.remaining <= 0) f = Fade{};
      if (at.remaining % 5 == 0) ApplyFade(at, at.current);
    } else if (f.remaining <= 0) {
      f = Fade{};
    }
  }
}

// --- what is waiting --------------------------------------------------------------

int MelosTimed_Triggers(MelosTriggerEntry* out, int room) {
  // Returns the number of live triggers even when room is smaller, filling at most room entries. A
  // null out only counts.
  MelosLockGuard lock;
  int n = 0;
  for (const Trigger& t : g_triggers) {
    if (t.sound == 0) continue;
    if (out && n < room) {
      MelosTriggerEntry& e = out[n];
      e.sound = t.sound;
      std::memcpy(e.marker, t.marker, sizeof e.marker);
      e.command = t.command;
      std::memcpy(e.args, t.args, sizeof e.args);
    }
    ++n;
  }
  return n;
}

int MelosTimed_Fades(MelosFadeEntry* out, int room) {
  MelosLockGuard lock;
  int n = 0;
  for (const Fade& f : g_fades) {
    if (!f.active) continue;
    if (out && n < room) {
      // Each step adds step and carries one more in sign whenever the
      // accumulated remainder passes the total.
      const int64_t carries =
          (static_cast<int64_t>(f.accumulator) + static_cast<int64_t>(f.remainder) * f.remaining) /
          f.total;
      out[n] = {f.sound, f.param,
                static_cast<int32_t>(f.current + static_cast<int64_t>(f.step) * f.remaining +
                                     f.sign * carries),
                f.remaining};
    }
    ++n;
  }
  return n;
}

// --- save and restore -------------------------------------------------------------

int MelosTimed_SaveFades(uint8_t* buffer, int32_t room) {
  // Writes all sixteen slots, free ones included, as ten little-endian words each, in field order.
  if (room < MELOS_FADE_BLOCK) return -5;
  MelosLockGuard lock;
  uint8_t* p = buffer;
  for (const Fade& f : g_fades) {
    const int32_t w[10] = {f.active, f.sound, f.param,     f.current,     f.remaining,
                           f.total,  f.step,  f.remainder, f.accumulator, f.sign};
    for (int k = 0; k < 10; ++k, p += 4) Melos_PutLE32(p, static_cast<uint32_t>(w[k]));
  }
  return MELOS_FADE_BLOCK;
}

// Writes 308-byte trigger records (sound, 256 marker bytes, command, ten args, removed), then
// 48-byte deferred records (ticks, command, ten args).
int MelosTimed_SaveTriggers(uint8_t* buffer, int32_t room) {
  if (room < MELOS_TRIGGER_BLOCK) return -5;
  MelosLockGuard lock;
  uint8_t* p = buffer;
  for (const Trigger& t : g_triggers) {
    Melos_PutLE32(p, static_cast<uint32_t>(t.sound));
    std::memcpy(p + 4, t.marker, kMarker);
    Melos_PutLE32(p + 260, static_cast<uint32_t>(t.command));
    for (int k = 0; k < 10; ++k) Melos_PutLE32(p + 264 + 4 * k, static_cast<uint32_t>(t.args[k]));
    Melos_PutLE32(p + 304, static_cast<uint32_t>(t.removed));
    p += 308;
  }
  for (const Deferred& d : g_deferred) {
    Melos_PutLE32(p, static_cast<uint32_t>(d.ticks));
    Melos_PutLE32(p + 4, static_cast<uint32_t>(d.command));
    for (int k = 0; k < 10; ++k) Melos_PutLE32(p + 8 + 4 * k, static_cast<uint32_t>(d.args[k]));
    p += 48;
  }
  return MELOS_TRIGGER_BLOCK;
}

int MelosTimed_RestoreFades(const uint8_t* buffer, uint32_t size) {
  // A short buffer gives -1 and leaves the fades as they were.
  if (size < static_cast<uint32_t>(MELOS_FADE_BLOCK)) return -1;
  MelosLockGuard lock;
  const uint8_t* p = buffer;
  for (Fade& f : g_fades) {
    int32_t w[10];
    for (int k = 0; k < 10; ++k, p += 4) w[k] = static_cast<int32_t>(Melos_LE32(p));
    f = Fade{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9]};
    const bool sane = (f.param == MELOS_PARAM_PRIORITY || f.param == MELOS_PARAM_VOLUME ||
                       f.param == MELOS_PARAM_PAN || f.param == MELOS_PARAM_DETUNE) &&
                      f.total > 0 && f.remaining > 0 && f.remaining <= f.total &&
                      f.remainder >= 0 && f.remainder < f.total && f.accumulator >= 0 &&
                      f.accumulator < f.total && (f.sign == 1 || f.sign == -1) &&
                      std::abs(f.step) <= kFadeRange && std::abs(f.current) <= kFadeRange;
    // An inactive or inconsistent slot is freed rather than failing the whole restore.
    if (!f.active || !sane) f = Fade{};
  }
  // Setting the flag lets the next step recompute it from the restored slots.
  g_fadePending = true;
  return MELOS_FADE_BLOCK;
}

int MelosTimed_RestoreTriggers(const uint8_t* buffer, uint32_t size) {
  if (size < static_cast<uint32_t>(MELOS_TRIGGER_BLOCK)) return -1;
  MelosLockGuard lock;
  const uint8_t* p = buffer;
  for (Trigger& t : g_triggers) {
    t.sound = static_cast<int32_t>(Melos_LE32(p));
    std::memcpy(t.marker, p + 4, kMarker);
    // The terminator is forced, so a damaged marker cannot run past its slot.
    t.marker[kMarker - 1] = 0;
    t.command = static_cast<int32_t>(Melos_LE32(p + 260));
    for (int k = 0; k < 10; ++k) t.args[k] = static_cast<int32_t>(Melos_LE32(p + 264 + 4 * k));
    // No firing spans a restore, so the removed flags and the nesting count start afresh.
    t.removed = 0;
    p += 308;
  }
  for (Deferred& d : g_deferred) {
    // Negative tick counts become 0, which leaves the slot free.
    d.ticks = std::max(0, static_cast<int32_t>(Melos_LE32(p)));
    d.command = static_cast<int32_t>(Melos_LE32(p + 4));
    for (int k = 0; k < 10; ++k) d.args[k] = static_cast<int32_t>(Melos_LE32(p + 8 + 4 * k));
    p += 48;
  }
  g_nesting = 0;
  g_fadePending = g_deferredPending = true;
  return MELOS_TRIGGER_BLOCK;
}
