// Costume and instance save and restore.
//
// A save holds the costume table's shape and the names of the costumes to
// keep (each the path its file was loaded by, where that fits), so that each
// comes back from its file under its old handle; the instances are saved by
// their owners (Cos_SaveInstance) and re-created by them after a restore.
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "chore/costume.h"
#include "chore/costume_Internal.h"

namespace {

// Saved slot counts above the tables' own bound are not believed.
constexpr uint32_t kMaxSavedSlots = COS_MAX_SLOTS;

bool Transfer(CosTransferFunc transfer, void* data, uint32_t length) {
  return transfer(data, length) == 0;
}

bool Kept(CosCostume* costume) {
  return !cos_State.saveVerify || cos_State.saveVerify(costume);
}

// The file a costume name opens, as a key: letters in one case, both
// separators alike, "." and empty components left out and ".." taking back
// the component before it, as the file layer reads a name. Two names of one
// key open one file.
std::string FileKey(const char* name) {
  std::string key;
  const char* part = name;
  for (const char* p = name;; ++p) {
    if (*p && *p != '/' && *p != '\\') continue;
    const std::string component(part, size_t(p - part));
    if (component == "..") {
      const size_t slash = key.rfind('/');
      key.erase(slash == std::string::npos ? 0 : slash);
    } else if (!component.empty() && component != ".") {
      if (!key.empty()) key += '/';
      for (char c : component) key += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    }
    if (!*p) break;
    part = p + 1;
  }
  return key;
}

}  // namespace

int Cos_Save(CosTransferFunc transfer) {
  if (!transfer || !cos_State.started) return 1;
  // The slots to keep, each by the name that opens its file again. A restore
  // refuses a table that names one file twice, so a second slot whose name
  // reads as one kept already (a costume whose path was too long to keep,
  // kept by its file's name) is left out, with a line: its holders find it
  // again through the resource block, which keeps its whole path.
  std::vector<int> kept;
  std::unordered_set<std::string> files;
  for (int i = 0; i < cos_State.maxCostumes; ++i) {
    if (cos_State.costumes[i].free || !Kept(&cos_State.costumes[i])) continue;
    if (files.insert(FileKey(Cos_SlotSavedName(i))).second) {
      kept.push_back(i);
    } else {
      Cos_Log(
          "save: costume %d is kept by the name of another (\"%s\"); its table entry is left out",
          i + 1, Cos_SlotSavedName(i));
    }
  }
  uint32_t slots = uint32_t(cos_State.maxCostumes);
  if (!Transfer(transfer, &slots, 4)) return 1;
  uint32_t count = uint32_t(kept.size());
  if (!Transfer(transfer, &count, 4)) return 1;
  for (const int i : kept) {
    uint32_t handle = uint32_t(i + 1);
    char name[COS_NAME_SIZE];
    Cos_CopyName(name, Cos_SlotSavedName(i));  // zero-filled past its end
    if (!Transfer(transfer, &handle, 4) || !Transfer(transfer, name, COS_NAME_SIZE)) return 1;
  }
  uint32_t instances = uint32_t(cos_State.maxInstances);
  if (!Transfer(transfer, &instances, 4)) return 1;
  return 0;
}

int Cos_Restore(CosTransferFunc transfer) {
  if (!transfer || !cos_State.started) return 1;
  // Nothing from before survives a restore.
  for (int i = 0; i < cos_State.maxCostumes; ++i) {
    if (!cos_State.costumes[i].free) Cos_Free(i + 1);
  }
  uint32_t slots = 0;
  if (!Transfer(transfer, &slots, 4)) return 1;
  if (slots > kMaxSavedSlots) {
    Cos_Log("restore: %u costume slots is not a saved table", slots);
    return 1;
  }
  if (!Cos_GrowCostumes(int(slots))) return 1;
  // The table takes the saved size, as the instance table does below: the
  // game that a refused load goes back to has the table it had.
  if (int(slots) < cos_State.maxCostumes) cos_State.maxCostumes = int(slots);
  uint32_t count = 0;
  if (!Transfer(transfer, &count, 4)) return 1;
  // More entries than slots cannot all be good; each is still read (and
  // checked) so that the block is read to its end. Every entry takes its
  // 36 bytes, so the count can claim no more entries than the save holds.
  int result = 0;
  if (count > slots) {
    Cos_Log("restore: %u costumes in %u slots", count, slots);
    result = 1;
  }
  std::unordered_set<std::string> files;
  uint32_t repeats = 0;
  std::string firstRepeat;
  for (uint32_t n = 0; n < count; ++n) {
    uint32_t handle = 0;
    char name[COS_NAME_SIZE];
    if (!Transfer(transfer, &handle, 4) || !Transfer(transfer, name, COS_NAME_SIZE)) return 1;
    if (!memchr(name, 0, COS_NAME_SIZE)) {
      name[COS_NAME_SIZE - 1] = 0;
      Cos_Log("restore: costume name \"%s...\" has no end", name);
      result = 1;
      continue;
    }
    if (handle < 1 || handle > slots) {
      Cos_Log("restore: costume handle %u out of range", handle);
      result = 1;
      continue;
    }
    if (!cos_State.costumes[handle - 1].free) {
      Cos_Log("restore: costume handle %u saved twice", handle);
      result = 1;
      continue;
    }
    // A game never holds one costume in two slots (a load by a name already
    // live answers that slot): a table that names a file again is no save
    // of ours, and is refused rather than read again for each entry.
    if (!files.insert(FileKey(name)).second) {
      if (repeats++ == 0) firstRepeat = name;
      result = 1;
      continue;
    }
    // A costume whose file no longer loads is no damage to the block: the
    // loader has named it and why, its slot stays free and the game goes on
    // without it.
    Cos_LoadEntry(name, CosCostumeHandle(handle));
  }
  if (repeats) {
    Cos_Log("restore: %u entries name a costume file named before (the first \"%s\"): refused",
            repeats, firstRepeat.c_str());
  }
  uint32_t instances = 0;
  if (!Transfer(transfer, &instances, 4)) return 1;
  if (instances > kMaxSavedSlots) {
    Cos_Log("restore: %u instance slots is not a saved table", instances);
    return 1;
  }
  if (!Cos_GrowInstances(int(instances))) return 1;
  // Every instance slot is emptied without hooks or callbacks; the owners
  // make new instances. Whatever was still held is only the library's memory.
  for (int i = 0; i < cos_State.maxInstances; ++i) {
    if (!cos_State.instances[i].free) Cos_ForgetPlaying(i);
    CosInstance& instance = cos_State.instances[i];
    Cos_MemFree(instance.chores);
    Cos_MemFree(instance.instanceData);
    memset(&instance, 0, sizeof instance);
    instance.costume = -1;
    instance.free = 1;
  }
  cos_State.numInstances = 0;
  cos_State.maxInstances = int(instances);
  return result;
}

namespace {

int Cos_TransferInstance(CosInstHandle handle, CosTransferFunc transfer, int saving) {
  if (!transfer || !Cos_LiveInstance(handle)) return 1;
  for (int i = 0;; ++i) {
    CosInstance* instance = Cos_LiveInstance(handle);
    if (!instance) return 1;
    const CosCostume* costume = Cos_LiveCostume(instance->costume + 1);
    if (!costume) return 1;
    if (i >= costume->numComponents) break;
    const CosTag* tag = Cos_ComponentTag(&costume->components[i]);
    if (!tag || !tag->callbacks.saveInstanceData) continue;
    const uintptr_t data =
        i < instance->numInstanceData ? instance->instanceData[i] : costume->components[i].hash;
    tag->callbacks.saveInstanceData(handle, i, saving, data, transfer);
  }
  for (int c = 0;; ++c) {
    CosInstance* instance = Cos_LiveInstance(handle);
    if (!instance) return 1;
    const CosCostume* costume = Cos_LiveCostume(instance->costume + 1);
    if (!costume) return 1;
    if (c >= costume->numChores || c >= instance->numChoreStates) break;
    const CosChoreState state = instance->chores[c];
    int32_t words[3] = {state.flags, state.chore, state.elapsed};
    for (int32_t& word : words) {
      if (!Transfer(transfer, &word, 4)) return 1;
    }
    if (!saving) {
      // Each chore's state is saved in its place, with its index: another
      // index there is the state of another costume's instance (a file of
      // another shape under the saved name), and nothing after it can be
      // read as this one's.
      if (words[1] != c) return 1;
      // Flags and time are taken back when they make sense for the chore as
      // it is now; a chore that would play asks the chore hook first.
      const int32_t length = costume->chores[c].length;
      if (!Cos_SetChoreFlags(handle, c,
                             words[0] & (COS_CHORE_PLAYING | COS_CHORE_LOOPING | COS_CHORE_AUTO)))
        return 1;
      instance->chores[c].elapsed = words[2] >= 0 && words[2] < length ? words[2] : 0;
    }
  }
  return 0;
}

}  // namespace

int Cos_SaveInstance(CosInstHandle instance, CosTransferFunc transfer) {
  return Cos_TransferInstance(instance, transfer, 1);
}

int Cos_RestoreInstance(CosInstHandle instance, CosTransferFunc transfer) {
  return Cos_TransferInstance(instance, transfer, 0);
}
