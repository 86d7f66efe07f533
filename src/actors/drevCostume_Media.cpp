// The costume tags that draw no 3D geometry: bitmaps ('BKND', 'anim'),
// streamed and resident sound effects (mlss, mlls), cutscenes (TOLV), the
// two music tags (mlse, mlst) and script variables ('luav'). They keep no
// per-instance records: their keys receive the component's owner record.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "actors/drevActor.h"
#include "actors/drevCostume.h"
#include "actors/drevCostume_Internal.h"
#include "actors/drevTool.h"
#include "engine/drevMain.h"
#include "engine/drevResource.h"
#include "engine/drevRoom.h"
#include "lua31/lua31.h"
#include "melos/Melos.h"
#include "melos/Sounds.h"
#include "platform/kv_Log.h"
#include "std/stdBitmap.h"

namespace {

const int32_t kSoundValues[] = {0, 1, 2};
const char* const kSoundNames[] = {"Play", "Stop", "Stop Looping"};
const CosDataBlock kSoundStates = {3, kSoundValues, kSoundNames, nullptr, nullptr};

const int32_t kTolveValues[] = {0, 1};
const char* const kTolveNames[] = {"Play", "Stop"};
const CosDataBlock kTolveStates = {2, kTolveValues, kTolveNames, nullptr, nullptr};

constexpr int kSoundPlay = 0;
constexpr int kSoundStopKey = 1;
constexpr int kSoundStopLooping = 2;

// A copy of a name in a block of its own (at least `size` bytes), or null.
char* CopyName(const char* name, size_t size) {
  // The block is max(size, length + 1) bytes, but when size is set the copy stops at size - 1
  // characters: size 32 with a 40-character name keeps its first 31 characters in a 41-byte block,
  // while size 0 copies the whole name. A null name gives an empty string.
  const size_t length = std::strlen(name ? name : "");
  const size_t bytes = std::max(size, length + 1);
  auto* copy = static_cast<char*>(drevCostume_Alloc(bytes, __LINE__));
  if (copy) std::snprintf(copy, size ? size : bytes, "%s", name ? name : "");
  return copy;
}

}  // namespace

// ---- Bitmaps ('BKND', 'anim') ------------------------------------------------------

int drevCostume_BitmapAdd(CosCostumeHandle costume, uint32_t code, uintptr_t parentHash,
                          uint32_t parentCode, const char* name) {
  // A name is a file name, optionally followed by fields after commas, and only the first field
  // names the bitmap resource. Without a name the developer picks a file, and its file-name part
  // becomes both the component's name and its field list.
  CostumeNameFields fields;
  char chosen[32];
  if (name) {
    drevCostume_SplitName(name, &fields);
  } else {
    const char* path = drevCostume_PickComponentFile(
        kRequesterBitmaps, "Select image file to add...",
        "Graphics files (*.pcx, *.gif,*.lbm, *.bm)", chosen, sizeof chosen);
    if (!path) return 0;
    drevCostume_SplitName(chosen, &fields);
    name = chosen;
  }
  // "door.pcx,xyz" loads door.pcx. A load that fails logs the refusal and adds nothing.
  auto* bitmap = static_cast<Bitmap*>(drevResource_Get("BKND", fields.field[0]));
  if (!bitmap) {
    drevCostume_RefuseAdd("bitmap", name);
    return 0;
  }
  // The first field is written into the shared bitmap's own name, so every holder of that resource
  // sees it.
  std::snprintf(bitmap->name, sizeof bitmap->name, "%s", fields.field[0]);
  auto* ref = static_cast<ResourceRef*>(drevCostume_Alloc(sizeof(ResourceRef), __LINE__));
  // A negative frame count counts as none, which leaves a state list of one entry.
  const int frames = bitmap->frameCount > 0 ? bitmap->frameCount : 0;
  // The list has frames + 1 states, and position k carries the value k: a bitmap of 3 frames gets
  // 0,1,2,3, and BitmapApplyKey turns key k into frame k - 1.
  auto* values = static_cast<int32_t*>(
      drevCostume_Alloc(sizeof(int32_t) * (static_cast<size_t>(frames) + 1), __LINE__));
  // If either block fails, the add ends with both blocks released and no reference taken.
  if (!ref || !values) {
    drevCostume_Free(ref);
    drevCostume_Free(values);
    return 0;
  }
  // The component owns this reference, and BitmapFree releases it together with its block.
  Res_AddRef(ref, bitmap, "drevCostume_Media.cpp", __LINE__);
  for (int i = 0; i <= frames; ++i) values[i] = i;
  // A bitmap with a palette publishes one image record per frame; the last
  // entry (one past the frames) gets an empty record.
  CostumeImageRecord* records = nullptr;
  if (bitmap->flags & STDBITMAP_PALETTE) {
    records = drevCostume_BuildRecords(frames + 1);
    for (int i = 0; records && bitmap->frames && i < frames; ++i) {
      drevCostume_FillRecord(&records[i], bitmap->frames[i]);
    }
  }
  const CosDataBlock list = {frames + 1, values, nullptr, records, nullptr};
  const int added = Cos_RegisterComponent(costume, name, reinterpret_cast<uintptr_t>(ref), code,
                                          parentHash, parentCode, &list);
  // The value list is freed right after registration whatever the outcome. On refusal the
  // reference is also released and its block freed, so nothing stays behind.
  drevCostume_Free(values);
  if (added) return 1;
  Res_ReleaseRef(ref);
  drevCostume_Free(ref);
  return 0;
}

// Undoes what BitmapAdd set up: it drops the component's reference to the bitmap and frees the
// block that held it.
int drevCostume_BitmapFree(CosCostumeHandle, uint32_t, uintptr_t hash) {
  auto* ref = reinterpret_cast<ResourceRef*>(hash);
  Res_ReleaseRef(ref);
  drevCostume_Free(ref);
  return 1;
}

int drevCostume_BitmapApplyKey(uint32_t, uintptr_t data, int, int32_t key, int32_t, int32_t, int,
                               CosInstHandle) {
  const auto* ref = reinterpret_cast<const ResourceRef*>(data);
  if (!ref || !ref->valid) {
    drevCostume_Assert("Bad Bitmap Reference", __LINE__);
    return 0;
  }
  // The bitmap is the shared resource: every user of it sees the frame.
  auto* bitmap = static_cast<Bitmap*>(ref->object);
  // Keys run from 0 to frameCount. Key 3 sets currentFrame to 2 and key 0 sets it to -1. A key
  // past the last frame, or a negative key, is refused.
  if (key < 0 || key > bitmap->frameCount) return 0;
  bitmap->currentFrame = key - 1;
  return 1;
}

// ---- Sounds (mlss, mlls) -----------------------------------------------------------

int drevCostume_SoundAdd(CosCostumeHandle costume, uint32_t code, uintptr_t parentHash,
                         uint32_t parentCode, const char* name) {
  // Sound components only sit at the top level of a costume; any parent refuses them.
  if (parentHash) return 0;
  char chosen[32];
  CostumeNameFields fields;
  if (name) {
    drevCostume_SplitName(name, &fields);
  } else {
    const char* path = drevCostume_PickComponentFile(
        kRequesterSounds, "Select sound file to add...", "Sound files (*.mlu, *.mlc, *.wvc, *.wav)",
        chosen, sizeof chosen);
    if (!path) return 0;
    drevCostume_SplitName(chosen, &fields);
    name = chosen;
  }
  // The owner record becomes the component's hash. SoundApplyKey, SoundStop and SoundAdjust read
  // it back, and SoundFree frees it.
  auto* owner =
      static_cast<CostumeSoundOwner*>(drevCostume_Alloc(sizeof(CostumeSoundOwner), __LINE__));
  if (!owner) return 0;
  std::snprintf(owner->name, sizeof owner->name, "%s", fields.field[0]);
  // A name of 2 to 4 fields is logged. A lone file name takes every default silently, and 5 or
  // more fields set every value.
  if (fields.count >= 2 && fields.count < 5) {
    kv_Log_Printf("[Costume] - %s: missing fields take their defaults", name);
  }
  // The fields after the file are maximum volume (default 127), pan (64), priority (100) and
  // minimum volume (1). "door,100,32" gives 100, 32, 100 and 1. Volume and pan are kept in 8 bits.
  owner->maxVolume = static_cast<uint8_t>(drevCostume_FieldInt(fields, 1, 127));
  owner->pan = static_cast<uint8_t>(drevCostume_FieldInt(fields, 2, 64));
  owner->priority = drevCostume_FieldInt(fields, 3, 100);
  owner->minVolume = drevCostume_FieldInt(fields, 4, 1);
  if (Cos_RegisterComponent(costume, name, reinterpret_cast<uintptr_t>(owner), code, parentHash,
                            parentCode, &kSoundStates)) {
    return 1;
  }
  // On refusal the owner record is freed here, since no free callback will ever see it.
  drevCostume_Free(owner);
  return 0;
}

// Frees the owner record that SoundAdd registered as the hash.
int drevCostume_SoundFree(CosCostumeHandle, uint32_t, uintptr_t hash) {
  drevCostume_Free(reinterpret_cast<void*>(hash));
  return 1;
}

int drevCostume_SoundApplyKey(uint32_t code, uintptr_t data, int, int32_t key, int32_t, int32_t,
                              int, CosInstHandle instance) {
  const auto* owner = reinterpret_cast<const CostumeSoundOwner*>(data);
  int32_t state = 0;
  // A key outside the three states does nothing. The state equals the key here, because the list
  // holds 0, 1 and 2.
  if (!owner || !drevCostume_ListValue(kSoundValues, 3, key, &state)) return 0;
  // Resident sounds (mlls) play positionally at the actor's position; streamed sounds (mlss) play
  // as a voice.
  const bool resident = code == kCostumeTagResidentSound;
  switch (state) {
    case kSoundPlay: {
      // A sound already playing under this name is not started again.
      if (Sounds_IsSoundPlaying(owner->name)) break;
      if (!resident) {
        Sounds_StartVoice(owner->name, owner->maxVolume, static_cast<int8_t>(owner->pan));
        // The group and the owner's priority, set on the sound's name.
        Sounds_SetParam(owner->name, MELOS_PARAM_GROUP, 1);
        Sounds_SetParam(owner->name, MELOS_PARAM_PRIORITY, owner->priority);
        break;
      }
      // The sound starts even without a room or an actor; only its positional setup needs both of
      // them plus a positive id.
      Room* room = drevRoom_GetCurrent();
      const int id = Sounds_StartSound(owner->name, owner->priority, 1);
      const Actor* actor = drevCostume_ActorOfInstance(instance);
      if (!room || !actor || id <= 0) break;
      float range = 0, panFactor = 0, nearDistance = 0;
      int minVolume = 0, maxVolume = 0;
      drevRoom_GetSoundParameters(room, &range, &minVolume, &maxVolume, &panFactor, &nearDistance);
      // The owner's volumes are narrowed to the room's: a room range of 10 to 100 with owner
      // volumes of 1 and 127 gives 10 and 100.
      drevRoom_AddPositionalSound(id, &actor->position, std::max(minVolume, owner->minVolume),
                                  std::min(maxVolume, static_cast<int>(owner->maxVolume)), range,
                                  nearDistance);
      break;
    }
    case kSoundStopKey:
      // Resident sounds stop by name. Streamed ones stop through Sounds_StopVoice, which takes no
      // name.
      if (resident) {
        Sounds_StopSound(owner->name);
      } else {
        Sounds_StopVoice();
      }
      break;
    case kSoundStopLooping:
      // Stop Looping only changes the named sound's hook; the sound is not stopped here.
      Sounds_SetHook(owner->name, 128);
      break;
  }
  return 1;
}

// The stop callback stops the sound by its name for both sound tags. A null owner is accepted and
// nothing happens.
int drevCostume_SoundStop(uintptr_t data) {
  if (const auto* owner = reinterpret_cast<const CostumeSoundOwner*>(data)) {
    Sounds_StopSound(owner->name);
  }
  return 1;
}

int drevCostume_SoundAdjust(uintptr_t* hash, CosComponent* component, int nameCapacity) {
  auto* owner = reinterpret_cast<CostumeSoundOwner*>(*hash);
  const char* labels[] = {"Maximum Volume", "Pan", "Priority", "Minimum Volume"};
  int values[] = {owner->maxVolume, owner->pan, owner->priority, owner->minVolume};
  if (!drevTool_IntegerListDialog(component->name, labels, values, 4)) return 0;
  // A maximum volume below the minimum rejects the whole edit before any value changes. Otherwise
  // every value is clamped to 0..127, priority included, so a pan of 200 becomes 127.
  if (values[0] < values[3]) return 0;
  for (int& v : values) v = std::clamp(v, 0, 127);
  owner->maxVolume = static_cast<uint8_t>(values[0]);
  owner->pan = static_cast<uint8_t>(values[1]);
  owner->priority = values[2];
  owner->minVolume = values[3];
  // The name is rewritten in the field form SoundAdd parses, such as "door,100,127,100,1", so a
  // reload reads the edited values back.
  char name[64];
  std::snprintf(name, sizeof name, "%s,%d,%d,%d,%d", owner->name, values[0], values[1], values[2],
                values[3]);
  // The copy is cut to the smaller of the caller's capacity and the component's name field.
  const int size = std::min(nameCapacity, static_cast<int>(sizeof component->name));
  std::snprintf(component->name, static_cast<size_t>(size), "%s", name);
  return 1;
}

// ---- Cutscenes (TOLV) --------------------------------------------------------------

int drevCostume_TolveAdd(CosCostumeHandle costume, uint32_t code, uintptr_t parentHash,
                         uint32_t parentCode, const char* name) {
  char chosen[32];
  if (!name) {
    const char* path = drevCostume_PickComponentFile(kRequesterCutscenes, "Select tolve file...",
                                                     "Tolve files (*.snm)", chosen, sizeof chosen);
    if (!path) return 0;
    name = chosen;
  }
  // Size 0 copies the whole name, however long. The full name, not its first field, is the movie
  // that TolveApplyKey starts.
  char* copy = CopyName(name, 0);
  if (!copy) return 0;
  if (Cos_RegisterComponent(costume, name, reinterpret_cast<uintptr_t>(copy), code, parentHash,
                            parentCode, &kTolveStates)) {
    return 1;
  }
  drevCostume_Free(copy);
  return 0;
}

// Frees the name copy that TolveAdd registered as the hash.
int drevCostume_TolveFree(CosCostumeHandle, uint32_t, uintptr_t hash) {
  drevCostume_Free(reinterpret_cast<void*>(hash));
  return 1;
}

int drevCostume_TolveApplyKey(uint32_t, uintptr_t data, int, int32_t key, int32_t, int32_t, int,
                              CosInstHandle) {
  const auto* name = reinterpret_cast<const char*>(data);
  // Key 0 (Play) starts the movie. Key 1 (Stop) is accepted with no action here.
  if (name && key == 0) drevMain_StartMovie(name, 0, 0, -1, -1);
  return 1;
}

// Cutscenes keep no instance data, so nothing is written to the save.
int drevCostume_TolveSaveInstanceData(CosInstHandle, int, int, uintptr_t, CosTransferFunc) {
  return 1;
}

// ---- Music (mlse, mlst) ------------------------------------------------------------

int drevCostume_MusicAdd(CosCostumeHandle costume, uint32_t code, uintptr_t parentHash,
                         uint32_t parentCode, const char*) {
  // Music components are top-level only. Their hash is the constant 1 with no block behind it, and
  // they have no state list.
  if (parentHash) return 0;
  const char* name = code == kCostumeTagSequence ? "Melos Sequence" : "Melos State";
  return Cos_RegisterComponent(costume, name, 1, code, parentHash, parentCode, nullptr);
}

// Music components own no block, so there is nothing to release.
int drevCostume_MusicFree(CosCostumeHandle, uint32_t, uintptr_t) {
  return 1;
}

// Music keys are accepted and have no effect in this file.
int drevCostume_MusicApplyKey(uint32_t, uintptr_t, int, int32_t, int32_t, int32_t, int,
                              CosInstHandle) {
  return 1;
}

// ---- Script variables ('luav') -----------------------------------------------------

int drevCostume_LuaVarAdd(CosCostumeHandle costume, uint32_t code, uintptr_t parentHash,
                          uint32_t parentCode, const char* name) {
  // Script variables are top-level only.
  if (parentHash) return 0;
  char entered[32] = "";
  if (!name) {
    // Without a name the developer types one of at most 31 characters; cancelling adds nothing.
    if (!drevTool_InputDialog("Name of variable", "Variable name", entered, sizeof entered,
                              nullptr)) {
      return 0;
    }
    name = entered;
  }
  // At least 32 bytes, so LuaVarAdjust can later write up to 31 characters back into this same
  // block.
  char* copy = CopyName(name, 32);
  if (!copy) return 0;
  // The copy is both the component's name and its hash, so the variable that ApplyKey sets is the
  // name the component registered with.
  if (Cos_RegisterComponent(costume, copy, reinterpret_cast<uintptr_t>(copy), code, parentHash,
                            parentCode, nullptr)) {
    return 1;
  }
  drevCostume_Free(copy);
  return 0;
}

// Frees the name copy that LuaVarAdd registered as the hash.
int drevCostume_LuaVarFree(CosCostumeHandle, uint32_t, uintptr_t hash) {
  drevCostume_Free(reinterpret_cast<void*>(hash));
  return 1;
}

int drevCostume_LuaVarApplyKey(uint32_t, uintptr_t data, int, int32_t key, int32_t, int32_t, int,
                               CosInstHandle) {
  const auto* name = reinterpret_cast<const char*>(data);
  if (!name) return 0;
  // Each key sets the global variable named by the component to the key as a number: key 3 sets it
  // to 3.
  lua_beginblock();
  lua_pushnumber(static_cast<float>(key));
  lua_setglobal(name);
  lua_endblock();
  return 1;
}

// Stopping sets the variable to nil, which removes the value ApplyKey left behind.
int drevCostume_LuaVarStop(uintptr_t data) {
  const auto* name = reinterpret_cast<const char*>(data);
  if (!name) return 1;
  lua_beginblock();
  lua_pushnil();
  lua_setglobal(name);
  lua_endblock();
  return 1;
}

int drevCostume_LuaVarAdjust(uintptr_t* hash, CosComponent* component, int nameCapacity) {
  auto* copy = reinterpret_cast<char*>(*hash);
  char buffer[32];
  // The edit happens in place. The new name goes into the 32-byte copy that ApplyKey and Stop
  // read, and into the component's name. Cancelling changes neither.
  std::snprintf(buffer, sizeof buffer, "%s", copy);
  if (!drevTool_InputDialog("Change variable properties", "Variable name", buffer, sizeof buffer,
                            copy)) {
    return 0;
  }
  std::snprintf(copy, 32, "%s", buffer);
  const int size = std::min(nameCapacity, static_cast<int>(sizeof component->name));
  std::snprintf(component->name, static_cast<size_t>(size), "%s", buffer);
  return 1;
}
