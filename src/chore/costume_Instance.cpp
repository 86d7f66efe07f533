// Costume instances and chore playback.
#include <algorithm>
#include <cstring>

#include "chore/costume.h"
#include "chore/costume_Internal.h"

namespace {

// The live costume an instance belongs to, or null.
CosCostume* Cos_InstanceCostume(const CosInstance* instance) {
  // Handles are slot indexes plus one, so the stored slot index is turned back into a handle here;
  // a released instance keeps -1 there, which becomes handle 0.
  if (!instance) return nullptr;
  return Cos_LiveCostume(instance->costume + 1);
}

// The chore state of a live instance for a chore index, or null for a bad
// handle or index (an instance may have been pointed at another costume, so
// both the costume's chores and the instance's states bound it).
CosChoreState* Cos_ChoreState(CosInstHandle handle, int chore) {
  CosInstance* instance = Cos_LiveInstance(handle);
  CosCostume* costume = Cos_InstanceCostume(instance);
  // Cos_InstRescue can repoint an instance at a costume with more chores than the instance has
  // states for, so the index must fit both counts.
  if (!costume || chore < 0 || chore >= costume->numChores || chore >= instance->numChoreStates) {
    return nullptr;
  }
  return &instance->chores[chore];
}

int Cos_ChoreCount(CosInstHandle handle) {
  CosInstance* instance = Cos_LiveInstance(handle);
  CosCostume* costume = Cos_InstanceCostume(instance);
  if (!costume) return 0;
  // The smaller of the costume's chore count and the instance's state count, so a loop over chores
  // stays inside both arrays.
  return costume->numChores < instance->numChoreStates ? costume->numChores
                                                       : instance->numChoreStates;
}

uintptr_t Cos_DataOf(const CosInstance* instance, const CosCostume* costume, int component) {
  // Instance data starts as the component's hash and is replaced by a nonzero callback result; a
  // component past the instance's array (after a rescue to a larger costume) falls back to the
  // costume's hash.
  if (component >= 0 && component < instance->numInstanceData) {
    return instance->instanceData[component];
  }
  return costume->components[component].hash;
}

// Depth of a component: parent steps to a root (bounded against bad links).
int Cos_ComponentDepth(const CosCostume* costume, int component) {
  int depth = 0;
  // The depth check stops the walk after numComponents + 1 steps, so a parent cycle ends: with two
  // components that are each other's parent, the answer is 3.
  for (int at = costume->components[component].parent;
       at >= 0 && at < costume->numComponents && depth <= costume->numComponents;
       at = costume->components[at].parent) {
    ++depth;
  }
  return depth;
}

// Applies the keys of one pass over the chore's tracks in [from, from + step).
// Callbacks may re-enter the library, so the records are looked up again
// after each call.
void Cos_ApplyWindow(CosInstHandle handle, int chore, int64_t from, int64_t step) {
  // The window is half-open and kept in 64 bits, so from plus step cannot overflow.
  const int64_t until = from + step;
  // Each track is looked up afresh from the handle, because a callback on an earlier track may
  // have moved or freed the costume or instance.
  for (int t = 0;; ++t) {
    CosInstance* instance = Cos_LiveInstance(handle);
    CosCostume* costume = Cos_InstanceCostume(instance);
    if (!costume || chore >= costume->numChores) return;
    if (t >= costume->chores[chore].numTracks) return;
    const CosTrack* track = &costume->chores[chore].tracks[t];
    // A track whose component index is out of range is skipped, not applied.
    if (track->component < 0 || track->component >= costume->numComponents) continue;
    // The first key not before the window (keys are in time order).
    int low = 0, high = track->numKeys;
    // Binary search for the lower bound: keys at 0, 10 and 20 with from = 10 give low = 1, so the
    // key at 10 is in the window.
    while (low < high) {
      const int middle = (low + high) / 2;
      if (track->keys[middle].time < from) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    for (int k = low; k < track->numKeys && track->keys[k].time < until; ++k) {
      const CosTag* tag = Cos_ComponentTag(&costume->components[track->component]);
      // The tag is read again for every key; once it has no applyKey callback, the rest of the
      // track is skipped.
      if (!tag || !tag->callbacks.applyKey) break;
      // The key is copied, since the callback may free or move the key array.
      const CosKey key = track->keys[k];
      const uintptr_t data = Cos_DataOf(instance, costume, track->component);
      // The value passed after the key's value is the time from the key to the window's end: a
      // window [10, 20) and a key at 12 give 8.
      tag->callbacks.applyKey(tag->code, data, 2, key.value, int32_t(until - key.time), key.value,
                              0, handle);
      instance = Cos_LiveInstance(handle);
      costume = Cos_InstanceCostume(instance);
      if (!costume || chore >= costume->numChores) return;
      if (t >= costume->chores[chore].numTracks) return;
      track = &costume->chores[chore].tracks[t];
      // After the callback every record is looked up again; if the track now names a bad
      // component, the rest of its keys are dropped.
      if (track->component < 0 || track->component >= costume->numComponents) break;
    }
  }
}

// Advances a chore by a step: applies the keys in the window, wraps a
// looping chore and ends a chore that passed its length.
void Cos_AdvanceChore(CosInstHandle handle, int chore, int32_t step) {
  // A step of zero or less does nothing, which also covers a completion with no time left.
  if (step <= 0) return;
  int64_t s = step;
  for (;;) {
    CosChoreState* state = Cos_ChoreState(handle, chore);
    if (!state) return;
    // Keys are applied before elapsed moves, over [elapsed, elapsed + s).
    Cos_ApplyWindow(handle, chore, state->elapsed, s);
    // The state is fetched again because the applied keys' callbacks may have moved or freed the
    // instance's arrays.
    state = Cos_ChoreState(handle, chore);
    if (!state) return;
    CosInstance* instance = Cos_LiveInstance(handle);
    const int32_t length = Cos_InstanceCostume(instance)->chores[chore].length;
    const int64_t elapsed = int64_t(state->elapsed) + s;
    // Length 100, elapsed 90 and step 5 give 95, which is stored and the chore keeps playing.
    if (elapsed < length) {
      state->elapsed = int32_t(elapsed);
      return;
    }
    // A looping chore of length 0 or less has nothing to wrap over and ends.
    if ((state->flags & COS_CHORE_LOOPING) && length > 0) {
      // Length 100, elapsed 90 and step 25 give 115: the leftover 15 is applied from 0 on the next
      // pass, leaving elapsed at 15; an exact landing on 100 stops with elapsed 0.
      s = elapsed - length;
      state->elapsed = 0;
      if (s == 0) return;
      continue;
    }
    state->elapsed = 0;
    // A finished chore loses all its flags, playing included, so it leaves the playing list and
    // the chore hook is told.
    Cos_SetChoreFlags(handle, chore, 0);
    return;
  }
}

int Cos_StopChoreAt(CosInstHandle handle, int chore) {
  // The chore's time and flags are reset before its components are stopped, so a stopComponent
  // callback already sees it stopped.
  CosChoreState* state = Cos_ChoreState(handle, chore);
  if (!state) return 0;
  state->elapsed = 0;
  Cos_SetChoreFlags(handle, chore, 0);
  for (int t = 0;; ++t) {
    CosInstance* instance = Cos_LiveInstance(handle);
    CosCostume* costume = Cos_InstanceCostume(instance);
    // Records are looked up again for each track, because stopComponent may re-enter the library.
    if (!costume || chore >= costume->numChores || t >= costume->chores[chore].numTracks) break;
    const int component = costume->chores[chore].tracks[t].component;
    if (component < 0 || component >= costume->numComponents) continue;
    const CosTag* tag = Cos_ComponentTag(&costume->components[component]);
    if (tag && tag->callbacks.stopComponent) {
      // A component on several tracks of the chore is stopped once for each track.
      tag->callbacks.stopComponent(Cos_DataOf(instance, costume, component));
    }
  }
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation and release

bool Cos_SetChoreFlags(CosInstHandle handle, int chore, int32_t flags) {
  CosInstance* instance = Cos_LiveInstance(handle);
  // Only the instance's own state count bounds the chore here.
  if (!instance || chore < 0 || chore >= instance->numChoreStates) return false;
  CosChoreState& state = instance->chores[chore];
  const bool was = (state.flags & COS_CHORE_PLAYING) != 0;
  const bool now = (flags & COS_CHORE_PLAYING) != 0;
  int32_t* const first = instance->playing;
  int32_t* const last = first + instance->numPlaying;
  if (!was && now) {
    // The hook is asked before anything changes, so a refusal leaves the flags and the list as
    // they were.
    if (cos_State.choreHook && !cos_State.choreHook(handle, chore, 1)) return false;
    // Sorted insertion: with playing {1, 4}, chore 3 lands before 4, giving {1, 3, 4}. A chore
    // only enters when it was not playing, so the list never holds more entries than there are
    // states, and the block has room for that many.
    int32_t* at = std::lower_bound(first, last, chore);
    std::memmove(at + 1, at, size_t(last - at) * sizeof *at);
    *at = chore;
    ++instance->numPlaying;
  }
  // New flags are stored after a start is accepted and before a stop is told to the hook.
  state.flags = flags;
  if (was && !now) {
    int32_t* at = std::lower_bound(first, last, chore);
    // The chore is removed only when it is found in the list.
    if (at != last && *at == chore) {
      std::memmove(at, at + 1, size_t(last - at - 1) * sizeof *at);
      --instance->numPlaying;
    }
    // The hook hears of the stop after the list and flags show it, so a hook reading the status
    // sees the chore stopped.
    if (cos_State.choreHook) cos_State.choreHook(handle, chore, 0);
  }
  return true;
}

void Cos_ForgetPlaying(int slot) {
  CosInstance& instance = cos_State.instances[slot];
  // Entries are popped from the end, so the chores are forgotten in descending order; only the
  // playing bit is cleared, and elapsed and the other flags stay.
  while (instance.numPlaying > 0) {
    const int32_t chore = instance.playing[--instance.numPlaying];
    instance.chores[chore].flags &= ~COS_CHORE_PLAYING;
    if (cos_State.choreHook) cos_State.choreHook(slot + 1, chore, 0);
  }
}

void Cos_ReleaseInstance(int slot) {
  if (cos_State.instances[slot].free) return;
  const CosInstHandle handle = slot + 1;
  // The instance record is fetched again on each pass, because an instanceData callback may
  // re-enter the library and move the instance table.
  for (int i = 0;; ++i) {
    CosInstance* instance = &cos_State.instances[slot];
    const CosCostume* costume = Cos_LiveCostume(instance->costume + 1);
    if (!costume || i >= costume->numComponents || i >= instance->numInstanceData) break;
    const CosTag* tag = Cos_ComponentTag(&costume->components[i]);
    if (tag && tag->callbacks.instanceData) {
      // Mode 0 asks the component to release its data; a nonzero result is stored back in the
      // instance's data.
      const uintptr_t result = tag->callbacks.instanceData(handle, i, 0);
      instance = &cos_State.instances[slot];
      if (result && i < instance->numInstanceData) instance->instanceData[i] = result;
    }
  }
  // The playing list lives in the chores block, so it must be emptied before that block is freed.
  Cos_ForgetPlaying(slot);
  CosInstance& instance = cos_State.instances[slot];
  // The chores block also holds the playing list, so freeing chores frees both; playing is only
  // cleared.
  Cos_MemFree(instance.chores);
  Cos_MemFree(instance.instanceData);
  instance.chores = nullptr;
  instance.playing = nullptr;
  instance.numChoreStates = 0;
  instance.instanceData = nullptr;
  instance.numInstanceData = 0;
  instance.userData = 0;
  instance.costume = -1;
  // The slot count is left alone; each caller decrements numInstances itself.
  instance.free = 1;
}

CosInstHandle Cos_CreateCosInstance(CosCostumeHandle costume, intptr_t userValue) {
  if (!Cos_LiveCostume(costume)) return 0;
  const int slot = Cos_TakeInstanceSlot();
  if (slot < 0) return 0;
  const CosInstHandle handle = slot + 1;
  // The costume is resolved again after the slot is taken, and only this record is used from here
  // on.
  const CosCostume* record = Cos_LiveCostume(costume);
  CosInstance& instance = cos_State.instances[slot];
  instance.costume = costume - 1;
  instance.userData = userValue;
  // Every array field is cleared before any allocation, so a release after a failed allocation
  // frees only what was made.
  instance.chores = nullptr;
  instance.playing = nullptr;
  instance.numPlaying = 0;
  instance.instanceData = nullptr;
  instance.numChoreStates = 0;
  instance.numInstanceData = 0;
  if (record->numChores > 0) {
    // The states, then the list of the playing ones, in one block.
    const size_t chores = size_t(record->numChores);
    // One block holds the states and then one int32 per chore for the playing list: with 12-byte
    // states and 3 chores that is (12 + 4) × 3 = 48 bytes.
    instance.chores = static_cast<CosChoreState*>(
        Cos_Alloc((sizeof(CosChoreState) + sizeof(int32_t)) * chores, __LINE__));
    if (instance.chores) instance.playing = reinterpret_cast<int32_t*>(instance.chores + chores);
  }
  if (record->numComponents > 0) {
    instance.instanceData = static_cast<uintptr_t*>(
        Cos_Alloc(sizeof(uintptr_t) * size_t(record->numComponents), __LINE__));
  }
  if ((record->numChores > 0 && !instance.chores) ||
      (record->numComponents > 0 && !instance.instanceData)) {
    Cos_Log("out of memory for an instance of \"%s\"", record->name);
    // The counts are still zero here, so the release runs no callbacks and only frees the blocks.
    Cos_ReleaseInstance(slot);
    cos_State.numInstances--;
    return 0;
  }
  instance.numChoreStates = record->numChores;
  // Each state starts stopped at time 0, holding its own index.
  for (int i = 0; i < record->numChores; ++i) instance.chores[i] = CosChoreState{0, i, 0};
  instance.numInstanceData = record->numComponents;
  for (int i = 0; i < record->numComponents; ++i) {
    // The costume's hash is each component's data until a callback returns a nonzero result.
    instance.instanceData[i] = record->components[i].hash;
  }

  // Component data is made roots first, so a component's callback can read
  // its parent's.
  int deepest = 0;
  for (int i = 0; i < record->numComponents; ++i) {
    const int depth = Cos_ComponentDepth(record, i);
    if (depth > deepest) deepest = depth;
  }
  // One pass for each depth: a component whose parent is 0 has depth 1, so it is made in the
  // second pass, after 0.
  for (int depth = 0; depth <= deepest; ++depth) {
    for (int i = 0;; ++i) {
      // Records are looked up by handle on every step, because a callback may re-enter the
      // library, change the costume or free the instance.
      const CosInstance* current = Cos_LiveInstance(handle);
      const CosCostume* owner = Cos_InstanceCostume(current);
      if (!owner || i >= owner->numComponents || i >= current->numInstanceData) break;
      if (Cos_ComponentDepth(owner, i) != depth) continue;
      const CosTag* tag = Cos_ComponentTag(&owner->components[i]);
      if (!tag || !tag->callbacks.instanceData) continue;
      const uintptr_t result = tag->callbacks.instanceData(handle, i, 1);
      CosInstance* after = Cos_LiveInstance(handle);
      if (after && result && i < after->numInstanceData) after->instanceData[i] = result;
    }
  }
  // A callback may have freed the instance, in which case no handle is returned.
  if (!Cos_LiveInstance(handle)) return 0;

  if (cos_State.instanceHook) {
    // A refused instance is still told of its end (mode 0), then released if the hook did not
    // already free it.
    if (!cos_State.instanceHook(handle, 1)) {
      cos_State.instanceHook(handle, 0);
      if (Cos_LiveInstance(handle)) {
        Cos_ReleaseInstance(slot);
        cos_State.numInstances--;
      }
      return 0;
    }
  } else {
    // Without an instance hook, the user value given to the create call is not kept.
    cos_State.instances[slot].userData = 0;
  }
  return handle;
}

int Cos_FreeCosInstance(CosInstHandle instance) {
  if (!Cos_LiveInstance(instance)) return 0;
  if (cos_State.instanceHook) cos_State.instanceHook(instance, 0);
  // The hook may have freed the instance itself; it is then not released a second time.
  if (!Cos_LiveInstance(instance)) return 1;
  Cos_ReleaseInstance(instance - 1);
  cos_State.numInstances--;
  return 1;
}

// ---------------------------------------------------------------------------
// Queries

CosCostume* Cos_InstGetCostume(CosInstHandle instance, CosCostumeHandle* costume) {
  CosInstance* record = Cos_LiveInstance(instance);
  CosCostume* owner = Cos_InstanceCostume(record);
  // The out-handle is 0 whenever no live costume is found.
  if (costume) *costume = owner ? record->costume + 1 : 0;
  return owner;
}

int Cos_InstCountComponents(CosInstHandle instance) {
  CosCostume* costume = Cos_InstanceCostume(Cos_LiveInstance(instance));
  return costume ? costume->numComponents : 0;
}

CosComponent* Cos_InstComponentInfo(CosInstHandle instance, int component, uint32_t* code,
                                    uintptr_t* hash, int* parent) {
  CosCostume* costume = Cos_InstanceCostume(Cos_LiveInstance(instance));
  if (!costume || component < 0 || component >= costume->numComponents) return nullptr;
  CosComponent* record = &costume->components[component];
  const CosTag* tag = Cos_ComponentTag(record);
  // A component whose tag index is bad reports code 0.
  if (code) *code = tag ? tag->code : 0;
  if (hash) *hash = record->hash;
  if (parent) *parent = record->parent;
  return record;
}

uintptr_t Cos_InstGetInstanceData(CosInstHandle instance, int component, uint32_t* code) {
  CosInstance* record = Cos_LiveInstance(instance);
  CosCostume* costume = Cos_InstanceCostume(record);
  if (!costume || component < 0 || component >= costume->numComponents) return 0;
  if (code) {
    const CosTag* tag = Cos_ComponentTag(&costume->components[component]);
    *code = tag ? tag->code : 0;
  }
  // Gives the callback-made data, or the component's hash when there is none.
  return Cos_DataOf(record, costume, component);
}

intptr_t Cos_InstGetUserData(CosInstHandle instance) {
  CosInstance* record = Cos_LiveInstance(instance);
  return record ? record->userData : 0;
}

void Cos_InstSetUserData(CosInstHandle instance, intptr_t value) {
  CosInstance* record = Cos_LiveInstance(instance);
  if (record) record->userData = value;
}

int Cos_InstCountChores(CosInstHandle instance) {
  return Cos_ChoreCount(instance);
}

CosChore* Cos_InstChoreName(CosInstHandle instance, int chore) {
  if (!Cos_ChoreState(instance, chore)) return nullptr;
  return &Cos_InstanceCostume(Cos_LiveInstance(instance))->chores[chore];
}

int Cos_InstChoreStatus(CosInstHandle instance, int chore) {
  const CosChoreState* state = Cos_ChoreState(instance, chore);
  return state ? state->flags : 0;
}

// ---------------------------------------------------------------------------
// Playback

int Cos_InstPlayChore(CosInstHandle instance, int chore, int loop, int manual) {
  if (!Cos_ChoreState(instance, chore)) return 0;
  // PLAYING is always set, LOOPING only when loop is asked for, and AUTO unless manual is asked
  // for; elapsed is kept, so a paused chore resumes where it stopped.
  return Cos_SetChoreFlags(
             instance, chore,
             COS_CHORE_PLAYING | (loop ? COS_CHORE_LOOPING : 0) | (manual ? 0 : COS_CHORE_AUTO))
             ? 1
             : 0;
}

int Cos_InstStopChore(CosInstHandle instance, int chore) {
  return Cos_StopChoreAt(instance, chore);
}

int Cos_InstStopChores(CosInstHandle instance) {
  if (!Cos_LiveInstance(instance)) return 0;
  for (int c = 0; c < Cos_ChoreCount(instance); ++c) Cos_StopChoreAt(instance, c);
  return 1;
}

int Cos_InstPauseChore(CosInstHandle instance, int chore) {
  CosChoreState* state = Cos_ChoreState(instance, chore);
  if (!state) return 0;
  // Only the playing bit is cleared, so time, looping and auto survive for a later play.
  Cos_SetChoreFlags(instance, chore, state->flags & ~COS_CHORE_PLAYING);
  return 1;
}

int Cos_InstPauseChores(CosInstHandle instance) {
  if (!Cos_LiveInstance(instance)) return 0;
  for (int c = 0; c < Cos_ChoreCount(instance); ++c) Cos_InstPauseChore(instance, c);
  return 1;
}

int Cos_InstUpdateChore(CosInstHandle instance, int chore, int step) {
  CosChoreState* state = Cos_ChoreState(instance, chore);
  if (!state) return 0;
  // Advances a playing chore whether or not it is AUTO, unlike Cos_InstUpdateChores.
  if (state->flags & COS_CHORE_PLAYING) Cos_AdvanceChore(instance, chore, step);
  return 1;
}

int Cos_InstUpdateChores(CosInstHandle instance, int step) {
  if (!Cos_LiveInstance(instance)) return 0;
  // The playing chores in ascending order, as a pass over every chore would
  // meet them: a chore that a key starts further on is met in this pass, one
  // before the chore being advanced is not. The list may change under each
  // advance, so the next is looked for after the last one met.
  for (int c = -1;;) {
    const CosInstance* record = Cos_LiveInstance(instance);
    if (!record) break;
    const int32_t* first = record->playing;
    const int32_t* last = first + record->numPlaying;
    // Starting from c = -1, the first entry found is the lowest playing chore; each later search
    // finds the first entry above the one just met.
    const int32_t* next = std::upper_bound(first, last, c);
    if (next == last) break;
    c = *next;
    if (c >= Cos_ChoreCount(instance)) break;
    // Only AUTO chores advance here, so manual ones wait for Cos_InstUpdateChore.
    if (record->chores[c].flags & COS_CHORE_AUTO) Cos_AdvanceChore(instance, c, step);
  }
  return 1;
}

namespace {

int32_t Cos_RemainingTime(CosInstHandle instance, int chore) {
  const CosChoreState* state = Cos_ChoreState(instance, chore);
  const CosCostume* costume = Cos_InstanceCostume(Cos_LiveInstance(instance));
  // Length 100 and elapsed 30 give 70. Callers pass a chore that Cos_ChoreState accepts, because
  // neither record is checked here.
  const int64_t rest = int64_t(costume->chores[chore].length) - state->elapsed;
  return rest > INT32_MAX ? INT32_MAX : int32_t(rest);
}

}  // namespace

int Cos_InstCompleteChore(CosInstHandle instance, int chore) {
  if (!Cos_ChoreState(instance, chore)) return 0;
  // Flags become PLAYING alone, dropping LOOPING, so advancing by the remaining time reaches the
  // length and ends the chore.
  if (!Cos_SetChoreFlags(instance, chore, COS_CHORE_PLAYING)) return 0;
  Cos_AdvanceChore(instance, chore, Cos_RemainingTime(instance, chore));
  return 1;
}

int Cos_InstCompleteChores(CosInstHandle instance) {
  if (!Cos_LiveInstance(instance)) return 0;
  for (int c = 0; c < Cos_ChoreCount(instance); ++c) {
    if (Cos_ChoreState(instance, c)->flags & COS_CHORE_PLAYING) {
      // Flags are kept here, so a looping chore lands exactly on its length and wraps to 0 instead
      // of ending.
      Cos_AdvanceChore(instance, c, Cos_RemainingTime(instance, c));
    }
  }
  return 1;
}

int Cos_InstSetChoreLoop(CosInstHandle instance, int chore, int on) {
  CosChoreState* state = Cos_ChoreState(instance, chore);
  if (!state) return 0;
  if (on) {
    // The loop and auto bits change in place, not through Cos_SetChoreFlags, because the playing
    // bit and the list stay as they are.
    state->flags |= COS_CHORE_LOOPING;
  } else {
    state->flags &= ~COS_CHORE_LOOPING;
  }
  return 1;
}

int Cos_InstSetChoreAdv(CosInstHandle instance, int chore, int manual) {
  CosChoreState* state = Cos_ChoreState(instance, chore);
  if (!state) return 0;
  if (manual) {
    state->flags &= ~COS_CHORE_AUTO;
  } else {
    state->flags |= COS_CHORE_AUTO;
  }
  return 1;
}

void Cos_InstRescue(CosInstHandle instance, CosCostumeHandle costume) {
  CosInstance* record = Cos_LiveInstance(instance);
  // The instance's state and data arrays keep their sizes, which is why lookups bound chores and
  // components by both the costume and the instance.
  if (record && Cos_LiveCostume(costume)) record->costume = costume - 1;
}
