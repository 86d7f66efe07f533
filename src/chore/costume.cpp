// The chore library's state, module life cycle, hooks, slot tables, tags,
// costumes and components.
#include "chore/costume.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chore/costume_Index.h"
#include "chore/costume_Internal.h"
#include "std/stdFileIdentity.h"

CosState cos_State;

namespace {

constexpr const char* kSource = "costume";

int Cos_Startup(void);
void Cos_Shutdown(void);
void Cos_Uninitialize(void);

}  // namespace

// ---------------------------------------------------------------------------
// Services

void* Cos_Alloc(size_t size, int line) {
  // Returns null when no host services or allocator are set; a zero size is raised to one byte, so
  // a successful call never returns an empty request's null.
  HostServices* hs = cos_State.services;
  if (!hs || !hs->memAlloc) return nullptr;
  return hs->memAlloc(size ? size : 1, kSource, line);
}

// A null block is handed to Cos_Alloc, so growing a table that was never allocated works like a
// fresh allocation; a zero size is raised to one byte as in Cos_Alloc.
void* Cos_Realloc(void* block, size_t size, int line) {
  HostServices* hs = cos_State.services;
  if (!hs) return nullptr;
  if (!block) return Cos_Alloc(size, line);
  if (!hs->memRealloc) return nullptr;
  return hs->memRealloc(block, size ? size : 1, kSource, line);
}

// Null blocks, or having no host, are ignored, so table and component teardown can pass pointers
// that were never set.
void Cos_MemFree(void* block) {
  HostServices* hs = cos_State.services;
  if (block && hs && hs->memFree) hs->memFree(block);
}

// The formatted text is cut at 511 characters by the fixed buffer and then handed to the host's
// status printer with a "[Costume]" prefix; nothing is printed without a host.
void Cos_Log(const char* format, ...) {
  HostServices* hs = cos_State.services;
  if (!hs || !hs->printStatus) return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  hs->printStatus("[Costume] %s\n", text);
}

// Compares byte by byte, folding only ASCII 'A'..'Z' to lower case, so "Body" and "BODY" are
// equal; a null on either side is never equal, even when both are null.
int Cos_NameEquals(const char* a, const char* b) {
  if (!a || !b) return 0;
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
    if (ca != cb) return 0;
    if (!ca) return 1;
  }
}

// Zero-fills the whole buffer first and copies at most COS_NAME_SIZE - 1 bytes, so the result is
// always terminated; a longer source is silently cut and a null source leaves an empty name.
void Cos_CopyName(char (&target)[COS_NAME_SIZE], const char* source) {
  memset(target, 0, sizeof target);
  if (source) strncpy(target, source, COS_NAME_SIZE - 1);
}

// Only a backslash counts as a separator: "a\\b.cos" gives "b.cos", while a path with no backslash
// is returned whole.
const char* Cos_FileNamePart(const char* path) {
  const char* slash = strrchr(path, '\\');
  return slash ? slash + 1 : path;
}

namespace {
// The file a costume slot was read from or written to, by slot index (grown
// as slots are given one): its identity, and the name a save keeps it by.
struct SlotFile {
  // The host's identity string for the file, compared elsewhere to tell whether two paths name one
  // file.
  std::string identity;
  // Empty when the path was too long to keep; Cos_SlotSavedName then falls back to the costume's
  // name.
  std::string savedName;
};
// Indexed by costume slot and only as long as the highest slot ever given a path, so lookups must
// bounds-check.
std::vector<SlotFile> gSlotFiles;
}  // namespace

std::string Cos_FileIdentity(const char* path) {
  return std_FileIdentity(cos_State.services, path);
}

// Slots with no recorded file, or out of range, get a reference to one static empty string that
// lives for the whole run.
const std::string& Cos_SlotIdentity(int slot) {
  static const std::string kNone;
  return slot >= 0 && size_t(slot) < gSlotFiles.size() ? gSlotFiles[size_t(slot)].identity : kNone;
}

// Prefers the path kept for the slot; otherwise uses the costume's own name, and "" for a slot
// outside the costume table.
const char* Cos_SlotSavedName(int slot) {
  if (slot >= 0 && size_t(slot) < gSlotFiles.size() &&
      !gSlotFiles[size_t(slot)].savedName.empty()) {
    return gSlotFiles[size_t(slot)].savedName.c_str();
  }
  return slot >= 0 && slot < cos_State.maxCostumes ? cos_State.costumes[slot].name : "";
}

// A null path clears an existing entry but never grows the table, so resetting an unfiled slot
// costs nothing.
void Cos_SetSlotFile(int slot, const char* path) {
  if (slot < 0) return;
  if (size_t(slot) >= gSlotFiles.size()) {
    if (!path) return;
    gSlotFiles.resize(size_t(slot) + 1);
  }
  SlotFile& file = gSlotFiles[size_t(slot)];
  file.identity = path ? Cos_FileIdentity(path) : std::string();
  // The path as the caller gave it opens this file again; one too long for
  // a saved name is kept by the costume's own name (its file's name).
  file.savedName = path && strlen(path) < COS_NAME_SIZE ? path : "";
}

// Handles are slot index plus one, so slot 0 is handle 1 and 0 means "no costume"; pointers that
// are not to a live slot give 0.
CosCostumeHandle CosUtil_HandleFromPtr(CosCostume* costume) {
  costume = Cos_CheckCostume(costume);
  return costume ? CosCostumeHandle(Cos_IndexOfCostume(costume) + 1) : 0;
}

// ---------------------------------------------------------------------------
// Module

int Cos_Initialize(HostServices* services, CosModuleDescriptor* descriptor) {
  // The descriptor is filled with this module's entry points; pause and resume are left null.
  // Returns 0 for success.
  cos_State.services = services;
  if (descriptor) {
    descriptor->initialize = &Cos_Initialize;
    descriptor->uninitialize = &Cos_Uninitialize;
    descriptor->startup = &Cos_Startup;
    descriptor->shutdown = &Cos_Shutdown;
    descriptor->save = &Cos_Save;
    descriptor->restore = &Cos_Restore;
    descriptor->pause = nullptr;
    descriptor->resume = nullptr;
  }
  cos_State.initialised = 1;
  return 0;
}

namespace {

// Drops the host pointer only; the tables are left to Cos_Shutdown, which must run while services
// are still set for the frees to reach the host.
void Cos_Uninitialize(void) {
  cos_State.services = nullptr;
  cos_State.initialised = 0;
}

// Each pointer is freed, then reset with its counts to zero, so a second call or a later
// Cos_Startup starts from nothing; the slot-file list goes with them.
void Cos_FreeTables(void) {
  Cos_MemFree(cos_State.costumes);
  Cos_MemFree(cos_State.tags);
  Cos_MemFree(cos_State.instances);
  cos_State.costumes = nullptr;
  cos_State.tags = nullptr;
  cos_State.instances = nullptr;
  cos_State.maxCostumes = cos_State.numCostumes = 0;
  cos_State.maxTags = cos_State.numTags = 0;
  cos_State.maxInstances = cos_State.numInstances = 0;
  gSlotFiles.clear();
}

// Returns 0 on success and 1 when already started, when there is no host, or when any of the three
// tables cannot be allocated; on that failure all three are released so no half-built state
// remains.
int Cos_Startup(void) {
  if (cos_State.started) return 1;
  if (!cos_State.services) return 1;
  cos_State.costumes =
      static_cast<CosCostume*>(Cos_Alloc(sizeof(CosCostume) * COS_FIRST_SLOTS, __LINE__));
  cos_State.tags = static_cast<CosTag*>(Cos_Alloc(sizeof(CosTag) * COS_MAX_TAGS, __LINE__));
  cos_State.instances =
      static_cast<CosInstance*>(Cos_Alloc(sizeof(CosInstance) * COS_FIRST_SLOTS, __LINE__));
  if (!cos_State.costumes || !cos_State.tags || !cos_State.instances) {
    Cos_Log("out of memory at startup");
    Cos_FreeTables();
    return 1;
  }
  // Zeroing then marking every slot free, and each instance's costume as -1, is what
  // Cos_TakeCostumeSlot and the instance scans rely on to tell empty slots from live ones.
  memset(cos_State.costumes, 0, sizeof(CosCostume) * COS_FIRST_SLOTS);
  memset(cos_State.tags, 0, sizeof(CosTag) * COS_MAX_TAGS);
  memset(cos_State.instances, 0, sizeof(CosInstance) * COS_FIRST_SLOTS);
  for (int i = 0; i < COS_FIRST_SLOTS; ++i) {
    cos_State.costumes[i].free = 1;
    cos_State.instances[i].free = 1;
    cos_State.instances[i].costume = -1;
  }
  cos_State.maxCostumes = COS_FIRST_SLOTS;
  cos_State.numCostumes = 0;
  // Tags get one fixed-size table that is never grown; Cos_NewTag refuses once it is full.
  cos_State.maxTags = COS_MAX_TAGS;
  cos_State.numTags = 0;
  cos_State.maxInstances = COS_FIRST_SLOTS;
  cos_State.numInstances = 0;
  cos_State.started = 1;
  return 0;
}

// Costumes and instances still live here are not released one by one (no
// callback runs); the host frees them first.
void Cos_Shutdown(void) {
  // Freeing the tables is all that happens here; no tag callback or hook runs.
  Cos_FreeTables();
  cos_State.started = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Hooks

CosInstanceHook Cos_RegisterInstanceHook(CosInstanceHook hook) {
  // Each register call swaps in the new hook and returns the one it replaces, so a caller can
  // chain to the previous hook or put it back later.
  CosInstanceHook previous = cos_State.instanceHook;
  cos_State.instanceHook = hook;
  return previous;
}

CosSaveHook Cos_RegisterSaveHook(CosSaveHook hook) {
  CosSaveHook previous = cos_State.saveHook;
  cos_State.saveHook = hook;
  return previous;
}

CosSaveVerify Cos_RegisterSaveVerify(CosSaveVerify filter) {
  cos_State.saveVerify = filter;
  return filter;
}

CosChoreHook Cos_RegisterChoreHook(CosChoreHook hook) {
  CosChoreHook previous = cos_State.choreHook;
  cos_State.choreHook = hook;
  return previous;
}

CosCompNotifier CosUtil_RegisterCompNotifier(CosCompNotifier hook) {
  CosCompNotifier previous = cos_State.compNotifier;
  cos_State.compNotifier = hook;
  return previous;
}

CosBitmapMunger CosUtil_RegisterBitmapMunger(CosBitmapMunger hook) {
  CosBitmapMunger previous = cos_State.bitmapMunger;
  cos_State.bitmapMunger = hook;
  return previous;
}

// ---------------------------------------------------------------------------
// Slot tables

int Cos_GrowCostumes(int count) {
  // Returns 1 when the table already holds count slots and 0 before startup or when the host
  // cannot reallocate; on that failure the old table and its size are kept.
  if (!cos_State.started) return 0;
  if (count <= cos_State.maxCostumes) return 1;
  auto* grown = static_cast<CosCostume*>(
      Cos_Realloc(cos_State.costumes, sizeof(CosCostume) * size_t(count), __LINE__));
  if (!grown) return 0;
  // Only the newly added tail is zeroed and marked free; existing slots keep their contents.
  memset(grown + cos_State.maxCostumes, 0,
         sizeof(CosCostume) * size_t(count - cos_State.maxCostumes));
  for (int i = cos_State.maxCostumes; i < count; ++i) grown[i].free = 1;
  cos_State.costumes = grown;
  cos_State.maxCostumes = count;
  return 1;
}

int Cos_GrowInstances(int count) {
  if (!cos_State.started) return 0;
  if (count <= cos_State.maxInstances) return 1;
  auto* grown = static_cast<CosInstance*>(
      Cos_Realloc(cos_State.instances, sizeof(CosInstance) * size_t(count), __LINE__));
  if (!grown) return 0;
  // As for costumes, new instance slots are zeroed, free, and point at no costume (-1).
  memset(grown + cos_State.maxInstances, 0,
         sizeof(CosInstance) * size_t(count - cos_State.maxInstances));
  for (int i = cos_State.maxInstances; i < count; ++i) {
    grown[i].free = 1;
    grown[i].costume = -1;
  }
  cos_State.instances = grown;
  cos_State.maxInstances = count;
  return 1;
}

// Reuses the lowest free slot first; only when none is free does it grow, and the new slot is the
// first of the added ones (the old maxCostumes).
int Cos_TakeCostumeSlot(void) {
  if (!cos_State.started) return -1;
  int slot = -1;
  for (int i = 0; i < cos_State.maxCostumes; ++i) {
    if (cos_State.costumes[i].free) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    if (cos_State.maxCostumes >= COS_MAX_SLOTS) {
      Cos_Log("costume refused: the table holds the most costumes (%d)", COS_MAX_SLOTS);
      return -1;
    }
    slot = cos_State.maxCostumes;
    // Growth is by COS_SLOT_GROWTH at a time, capped at COS_MAX_SLOTS, so the last step may add
    // fewer slots than the usual amount.
    if (!Cos_GrowCostumes(std::min(cos_State.maxCostumes + COS_SLOT_GROWTH, int(COS_MAX_SLOTS))))
      return -1;
  }
  cos_State.costumes[slot].free = 0;
  cos_State.numCostumes++;
  return slot;
}

// Works as Cos_TakeCostumeSlot does, over the instance table.
int Cos_TakeInstanceSlot(void) {
  if (!cos_State.started) return -1;
  int slot = -1;
  for (int i = 0; i < cos_State.maxInstances; ++i) {
    if (cos_State.instances[i].free) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    if (cos_State.maxInstances >= COS_MAX_SLOTS) {
      Cos_Log("instance refused: the table holds the most instances (%d)", COS_MAX_SLOTS);
      return -1;
    }
    slot = cos_State.maxInstances;
    if (!Cos_GrowInstances(std::min(cos_State.maxInstances + COS_SLOT_GROWTH, int(COS_MAX_SLOTS))))
      return -1;
  }
  cos_State.instances[slot].free = 0;
  cos_State.numInstances++;
  return slot;
}

// Handles are one-based; 0, a handle past the table, or a free slot all give null.
CosCostume* Cos_LiveCostume(CosCostumeHandle handle) {
  if (!cos_State.started || handle < 1 || handle > cos_State.maxCostumes) return nullptr;
  CosCostume* costume = &cos_State.costumes[handle - 1];
  return costume->free ? nullptr : costume;
}

CosInstance* Cos_LiveInstance(CosInstHandle handle) {
  if (!cos_State.started || handle < 1 || handle > cos_State.maxInstances) return nullptr;
  CosInstance* instance = &cos_State.instances[handle - 1];
  return instance->free ? nullptr : instance;
}

// The pointer is compared as an integer so that any pointer, even one outside the table, can be
// tested; it must fall exactly on an element's start. With a 100-byte record, an address 250 bytes
// in is refused, while 200 bytes in gives slot 2.
int Cos_IndexOfCostume(const CosCostume* costume) {
  if (!costume || !cos_State.started || !cos_State.costumes) return -1;
  const uintptr_t first = reinterpret_cast<uintptr_t>(cos_State.costumes);
  const uintptr_t at = reinterpret_cast<uintptr_t>(costume);
  if (at < first) return -1;
  const uintptr_t offset = at - first;
  if (offset % sizeof(CosCostume) != 0) return -1;
  const uintptr_t index = offset / sizeof(CosCostume);
  if (index >= uintptr_t(cos_State.maxCostumes)) return -1;
  return int(index);
}

// Turns an arbitrary pointer into the live record it names, or null if it is not a slot start or
// the slot is free.
CosCostume* Cos_CheckCostume(CosCostume* costume) {
  const int slot = Cos_IndexOfCostume(costume);
  if (slot < 0 || cos_State.costumes[slot].free) return nullptr;
  return &cos_State.costumes[slot];
}

// The component's tag field is an index into the tag table; one outside the registered tags gives
// null rather than a stale entry.
CosTag* Cos_ComponentTag(const CosComponent* component) {
  if (!component || component->tag < 0 || component->tag >= cos_State.numTags) return nullptr;
  return &cos_State.tags[component->tag];
}

// Linear search; Cos_NewTag refuses duplicate codes, so the first match is the only one.
int Cos_FindTag(uint32_t code) {
  for (int i = 0; i < cos_State.numTags; ++i) {
    if (cos_State.tags[i].code == code) return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Tags

namespace {

int Cos_NewTag(uint32_t code, const char* name, const CosTagCallbacks* callbacks, int value,
               int tagClass) {
  // Refuses (returns 0) before startup, for a null or too-long name, for a code already
  // registered, or when the fixed table is full.
  if (!cos_State.started || !name) return 0;
  if (Cos_FindTag(code) >= 0) return 0;
  if (strlen(name) >= COS_NAME_SIZE) return 0;
  if (cos_State.numTags >= cos_State.maxTags) {
    // The four bytes of the code are printed as characters.
    Cos_Log("tag table full, '%.4s' refused", reinterpret_cast<const char*>(&code));
    return 0;
  }
  CosTag& tag = cos_State.tags[cos_State.numTags++];
  memset(&tag, 0, sizeof tag);
  Cos_CopyName(tag.name, name);
  tag.code = code;
  tag.value = value;
  tag.tagClass = tagClass;
  // Without callbacks the tag keeps the zeroed set, so each callback pointer is null and callers
  // test before calling.
  if (callbacks) tag.callbacks = *callbacks;
  return 1;
}

}  // namespace

// The unnamed int argument is accepted and ignored; these three wrappers differ only in the class
// they record.
int Cos_NewStateBasedTag(uint32_t code, const char* name, int, const CosTagCallbacks* callbacks,
                         int value) {
  return Cos_NewTag(code, name, callbacks, value, COS_TAG_STATE);
}

int Cos_NewIntTag(uint32_t code, const char* name, int, const CosTagCallbacks* callbacks,
                  int value) {
  return Cos_NewTag(code, name, callbacks, value, COS_TAG_INT);
}

int Cos_NewFloatTag(uint32_t code, const char* name, int, const CosTagCallbacks* callbacks,
                    int value) {
  return Cos_NewTag(code, name, callbacks, value, COS_TAG_FLOAT);
}

// ---------------------------------------------------------------------------
// Costumes

void Cos_ResetCostume(CosCostume* costume) {
  // The component and chore pointers are only cleared, not freed: it is called on a slot just
  // taken, whose contents were released when it was last freed. The edit counter and a fresh
  // serial mark the costume as new to observers.
  cos_State.componentEdits++;
  Cos_SetSlotFile(int(costume - cos_State.costumes), nullptr);
  Cos_CopyName(costume->name, "<unnamed>");
  costume->serial = cos_State.nextSerial++;
  costume->numComponents = 0;
  costume->components = nullptr;
  costume->numChores = 0;
  costume->chores = nullptr;
}

// Returns the new costume's handle (slot + 1), or 0 when no slot could be taken.
CosCostumeHandle Cos_New(void) {
  const int slot = Cos_TakeCostumeSlot();
  if (slot < 0) return 0;
  Cos_ResetCostume(&cos_State.costumes[slot]);
  return slot + 1;
}

// Returns the live record itself, or null for a dead handle; the name is read from the record.
CosCostume* Cos_GetCostumeName(CosCostumeHandle costume) {
  return Cos_LiveCostume(costume);
}

CosCostume* CosUtil_PtrFromHandle(CosCostumeHandle costume) {
  return Cos_LiveCostume(costume);
}

// numData bounds every per-entry array; each name and record is freed before the arrays that hold
// them, and all fields are reset so a second call is harmless.
void Cos_FreeComponentData(CosComponent* component) {
  if (component->dataNames) {
    for (int i = 0; i < component->numData; ++i) Cos_MemFree(component->dataNames[i]);
  }
  if (component->dataRecords) {
    for (int i = 0; i < component->numData; ++i) Cos_MemFree(component->dataRecords[i]);
  }
  Cos_MemFree(component->dataValues);
  Cos_MemFree(component->dataNames);
  Cos_MemFree(component->dataRecords);
  component->dataValues = nullptr;
  component->dataNames = nullptr;
  component->dataRecords = nullptr;
  component->numData = 0;
}

// Each track's keys are freed before the track array.
void Cos_FreeChoreTracks(CosChore* chore) {
  if (chore->tracks) {
    for (int t = 0; t < chore->numTracks; ++t) Cos_MemFree(chore->tracks[t].keys);
  }
  Cos_MemFree(chore->tracks);
  chore->tracks = nullptr;
  chore->numTracks = 0;
}

void Cos_ReleaseContents(int slot) {
  // Tag callbacks are given the handle, not the slot index.
  const CosCostumeHandle handle = slot + 1;
  // The owners free their records first; a callback may call back into the
  // library, so the record is looked up again after each one.
  for (int i = 0;; ++i) {
    CosCostume* costume = &cos_State.costumes[slot];
    if (i >= costume->numComponents) break;
    // The component is copied by value because a callback may reallocate or shrink the components
    // array, leaving a reference into it dangling.
    const CosComponent component = costume->components[i];
    const CosTag* tag = Cos_ComponentTag(&component);
    if (tag && tag->callbacks.freeComponent) {
      tag->callbacks.freeComponent(handle, tag->code, component.hash);
    }
  }
  CosCostume* costume = &cos_State.costumes[slot];
  // Only after all callbacks have run is the library's own data freed, so each callback still sees
  // the full component list.
  for (int i = 0; i < costume->numComponents; ++i) Cos_FreeComponentData(&costume->components[i]);
  Cos_MemFree(costume->components);
  costume->components = nullptr;
  costume->numComponents = 0;
  cos_State.componentEdits++;
  for (int c = 0; c < costume->numChores; ++c) Cos_FreeChoreTracks(&costume->chores[c]);
  Cos_MemFree(costume->chores);
  costume->chores = nullptr;
  costume->numChores = 0;
}

// Returns 0 for a dead handle and 1 otherwise, including when a hook freed the costume itself
// along the way.
int Cos_Free(CosCostumeHandle costume) {
  if (!Cos_LiveCostume(costume)) return 0;
  const int slot = costume - 1;
  // Its instances go first, each with the instance hook.
  for (int i = 0; i < cos_State.maxInstances; ++i) {
    CosInstance& instance = cos_State.instances[i];
    if (instance.free || instance.costume != slot) continue;
    // The hook gets the instance handle (index + 1) and may free that instance itself, so the slot
    // is checked again before it is released here.
    if (cos_State.instanceHook) cos_State.instanceHook(i + 1, 0);
    if (cos_State.instances[i].free) continue;
    Cos_ReleaseInstance(i);
    cos_State.numInstances--;
  }
  // A hook may also have freed the whole costume; in that case its contents are already gone and
  // nothing more is done.
  if (!Cos_LiveCostume(costume)) return 1;
  Cos_ReleaseContents(slot);
  cos_State.costumes[slot].free = 1;
  cos_State.numCostumes--;
  return 1;
}

// ---------------------------------------------------------------------------
// Components

namespace {

// A copy of a state list, made before the component is added so that a
// failed copy changes nothing.
struct DataCopy {
  int32_t count = 0;
  int32_t* values = nullptr;
  char** names = nullptr;
  CosDataRecord** records = nullptr;

  // Frees through a scratch component so the copy is torn down by the same rules as a registered
  // one, then resets itself so a second Release does nothing.
  void Release() {
    CosComponent scratch{};
    scratch.numData = count;
    scratch.dataValues = values;
    scratch.dataNames = names;
    scratch.dataRecords = records;
    Cos_FreeComponentData(&scratch);
    *this = DataCopy{};
  }
};

// Returns 0 as soon as any allocation fails, leaving what was already made in copy for the caller
// to Release; null names stay null.
int Cos_CopyDataBlock(const CosDataBlock* block, DataCopy* copy) {
  const int32_t count = block->count;
  copy->count = count;
  if (block->values) {
    copy->values = static_cast<int32_t*>(Cos_Alloc(sizeof(int32_t) * size_t(count), __LINE__));
    if (!copy->values) return 0;
    memcpy(copy->values, block->values, sizeof(int32_t) * size_t(count));
  }
  if (block->names) {
    copy->names = static_cast<char**>(Cos_Alloc(sizeof(char*) * size_t(count), __LINE__));
    if (!copy->names) return 0;
    memset(copy->names, 0, sizeof(char*) * size_t(count));
    for (int i = 0; i < count; ++i) {
      const char* name = block->names[i];
      if (!name) continue;
      const size_t length = strlen(name);
      copy->names[i] = static_cast<char*>(Cos_Alloc(length + 1, __LINE__));
      if (!copy->names[i]) return 0;
      memcpy(copy->names[i], name, length + 1);
    }
  }
  if (block->records) {
    copy->records =
        static_cast<CosDataRecord**>(Cos_Alloc(sizeof(CosDataRecord*) * size_t(count), __LINE__));
    if (!copy->records) return 0;
    memset(copy->records, 0, sizeof(CosDataRecord*) * size_t(count));
    for (int i = 0; i < count; ++i) {
      auto* record = static_cast<CosDataRecord*>(Cos_Alloc(sizeof(CosDataRecord), __LINE__));
      if (!record) return 0;
      // The source records are one flat byte array, 16 bytes each: record 2 starts at byte 32.
      memcpy(record->data, static_cast<const uint8_t*>(block->records) + 16 * size_t(i), 16);
      record->munged = 0;
      copy->records[i] = record;
    }
    // The munger sees each record in place; it may keep the pointer.
    for (int i = 0; i < count; ++i) {
      if (cos_State.bitmapMunger) {
        copy->records[i]->munged =
            cos_State.bitmapMunger(copy->records[i]->data, block->extras ? block->extras[i] : 0);
      }
    }
  }
  return 1;
}

}  // namespace

// Returns 1 when the component is added and 0 when it is refused, with nothing changed: the name
// is too long, the parent or tag is unknown, or memory runs out.
int Cos_RegisterComponent(CosCostumeHandle costume, const char* name, uintptr_t hash, uint32_t code,
                          uintptr_t parentHash, uint32_t parentCode, const CosDataBlock* data) {
  CosCostume* record = Cos_LiveCostume(costume);
  if (!record || !name) return 0;
  if (strlen(name) >= COS_NAME_SIZE) return 0;
  // The costume being loaded finds its components through the load's index.
  auto index = [costume]() -> CosComponentIndex* {
    CosComponentIndex* loading = cos_State.loading;
    // The load index is used only when it belongs to this very costume; otherwise the costume's
    // own list is scanned.
    return loading && loading->slot() == costume - 1 ? loading : nullptr;
  };
  int parent = -1;
  // A parent hash of 0 means no parent; otherwise the parent's tag must exist and a component with
  // that code and hash must already be registered, or the call fails.
  if (parentHash != 0) {
    if (Cos_FindTag(parentCode) < 0) return 0;
    if (CosComponentIndex* found = index()) {
      parent = found->FindHash(parentCode, parentHash);
    } else {
      for (int i = 0; i < record->numComponents; ++i) {
        const CosTag* tag = Cos_ComponentTag(&record->components[i]);
        if (tag && tag->code == parentCode && record->components[i].hash == parentHash) {
          parent = i;
          break;
        }
      }
    }
    if (parent < 0) return 0;
  }
  const int tagIndex = Cos_FindTag(code);
  if (tagIndex < 0) return 0;

  DataCopy copy;
  // Only state-based tags keep a state list, and only when it has at least one entry; for other
  // tags copy stays empty.
  if (cos_State.tags[tagIndex].tagClass == COS_TAG_STATE && data && data->count >= 1) {
    if (!Cos_CopyDataBlock(data, &copy)) {
      copy.Release();
      Cos_Log("out of memory copying the states of component \"%s\"", name);
      return 0;
    }
  }
  // The munger may have called back into the library.
  record = Cos_LiveCostume(costume);
  if (!record) {
    copy.Release();
    return 0;
  }
  int ordinal = 0;
  if (CosComponentIndex* found = index()) {
    // Reserve comes before the slot at numComponents is written below.
    if (!found->Reserve(record)) {
      copy.Release();
      return 0;
    }
    ordinal = found->FreeOrdinal(code, name);
  } else {
    auto* grown = static_cast<CosComponent*>(Cos_Realloc(
        record->components, sizeof(CosComponent) * size_t(record->numComponents + 1), __LINE__));
    if (!grown) {
      copy.Release();
      return 0;
    }
    record->components = grown;
    // Picks the ordinal by rescanning from the start after each clash until none is found: with
    // components of this code and name (compared without case) at ordinals 0 and 1 it ends at 2,
    // and with only 1 taken it stays 0.
    for (bool taken = true; taken;) {
      taken = false;
      for (int i = 0; i < record->numComponents; ++i) {
        const CosComponent& other = grown[i];
        const CosTag* tag = Cos_ComponentTag(&other);
        if (other.ordinal == ordinal && tag && tag->code == code &&
            Cos_NameEquals(other.name, name)) {
          taken = true;
          ++ordinal;
          break;
        }
      }
    }
  }
  const int at = record->numComponents;
  CosComponent& component = record->components[at];
  memset(&component, 0, sizeof component);
  Cos_CopyName(component.name, name);
  component.tag = tagIndex;
  component.hash = hash;
  component.parent = parent;
  component.ordinal = ordinal;
  // Ownership of the copied state list passes to the component here, so copy is not released on
  // success.
  component.numData = copy.count;
  component.dataValues = copy.values;
  component.dataNames = copy.names;
  component.dataRecords = copy.records;
  record->numComponents++;
  // The notifier is told of the addition with the component's index and the flag 1.
  if (cos_State.compNotifier) cos_State.compNotifier(record, &component, at, 1);
  return 1;
}

// Removes the first component matching both code and hash; returns 0 when none matches.
int Cos_RemoveComponent(CosCostumeHandle costume, uint32_t code, uintptr_t hash) {
  CosCostume* record = Cos_LiveCostume(costume);
  if (!record) return 0;
  for (int i = 0; i < record->numComponents; ++i) {
    const CosTag* tag = Cos_ComponentTag(&record->components[i]);
    if (tag && tag->code == code && record->components[i].hash == hash) {
      return CosUtil_DeleteComponent(costume, i);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Keys

CosKey* Cos_InsertKey(CosCostume* costume, int chore, int component, int32_t time) {
  // Returns null for a costume, chore or component outside range, or for a negative time.
  if (!costume || chore < 0 || chore >= costume->numChores || component < 0 ||
      component >= costume->numComponents || time < 0) {
    return nullptr;
  }
  const CosTag* tag = Cos_ComponentTag(&costume->components[component]);
  // Only components whose tag can apply keys may have keys.
  if (!tag || !tag->callbacks.applyKey) return nullptr;
  CosChore& record = costume->chores[chore];
  // Everything is checked before anything changes: a chore with two tracks
  // on one component is refused as it is.
  CosTrack* track = nullptr;
  for (int t = 0; t < record.numTracks; ++t) {
    for (int u = t + 1; u < record.numTracks; ++u) {
      if (record.tracks[t].component == record.tracks[u].component) return nullptr;
    }
    if (record.tracks[t].component == component) track = &record.tracks[t];
  }
  // A component with no track yet gets a new, empty one appended to the chore.
  if (!track) {
    auto* tracks = static_cast<CosTrack*>(
        Cos_Realloc(record.tracks, sizeof(CosTrack) * size_t(record.numTracks + 1), __LINE__));
    if (!tracks) return nullptr;
    record.tracks = tracks;
    track = &tracks[record.numTracks++];
    track->component = component;
    track->lastTime = 0;
    track->numKeys = 0;
    track->keys = nullptr;
  }
  // Bisection for the time; a new key goes in at its place in time order.
  int low = 0, high = track->numKeys;
  while (low < high) {
    const int middle = (low + high) / 2;
    if (track->keys[middle].time < time) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  CosKey* key = nullptr;
  // A key already at this time is reused with its value kept; only a new key starts with value 0.
  if (low < track->numKeys && track->keys[low].time == time) {
    key = &track->keys[low];
  } else {
    auto* keys = static_cast<CosKey*>(
        Cos_Realloc(track->keys, sizeof(CosKey) * size_t(track->numKeys + 1), __LINE__));
    if (!keys) return nullptr;
    track->keys = keys;
    // Later keys are shifted up one place to open the gap at low.
    memmove(&keys[low + 1], &keys[low], sizeof(CosKey) * size_t(track->numKeys - low));
    track->numKeys++;
    key = &keys[low];
    key->value = 0;
  }
  key->time = time;
  if (time > track->lastTime) track->lastTime = time;
  // A chore's length is at least the latest key time, and at least 1 even when the only key is at
  // time 0.
  const int32_t reach = time == 0 ? 1 : time;
  if (record.length < reach) record.length = reach;
  return key;
}

// Returns 0, leaving the keys unchanged, only when the scratch buffer cannot be allocated; zero or
// one key is already sorted.
int Cos_SortKeys(CosTrack* track) {
  const int count = track->numKeys;
  bool sorted = true;
  // Strictly rising times count as sorted, so equal times force the sort and the pass that removes
  // them.
  for (int i = 1; i < count && sorted; ++i) sorted = track->keys[i - 1].time < track->keys[i].time;
  if (sorted) return 1;
  // Stable merge sort, so that of two keys with one time the later read wins.
  auto* scratch = static_cast<CosKey*>(Cos_Alloc(sizeof(CosKey) * size_t(count), __LINE__));
  if (!scratch) return 0;
  CosKey* from = track->keys;
  CosKey* to = scratch;
  // Bottom-up merge passes alternate between the keys and scratch; on a tie the left key is taken,
  // which keeps equal times in their first order.
  for (int width = 1; width < count; width *= 2) {
    for (int start = 0; start < count; start += 2 * width) {
      const int middle = start + width < count ? start + width : count;
      const int end = start + 2 * width < count ? start + 2 * width : count;
      int a = start, b = middle, out = start;
      while (a < middle && b < end) to[out++] = from[b].time < from[a].time ? from[b++] : from[a++];
      while (a < middle) to[out++] = from[a++];
      while (b < end) to[out++] = from[b++];
    }
    CosKey* swap = from;
    from = to;
    to = swap;
  }
  // After an odd number of passes the result sits in scratch: 5 keys need widths 1, 2 and 4, three
  // passes, so it is copied back; 3 keys need two passes and end in place.
  if (from != track->keys) memcpy(track->keys, from, sizeof(CosKey) * size_t(count));
  Cos_MemFree(scratch);
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    // Of keys with one time only the last is kept: times 5 (A) then 5 (B) leave just B.
    if (kept > 0 && track->keys[kept - 1].time == track->keys[i].time) {
      track->keys[kept - 1] = track->keys[i];
    } else {
      track->keys[kept++] = track->keys[i];
    }
  }
  if (kept != count) Cos_Log("%d keys with a repeated time dropped", count - kept);
  track->numKeys = kept;
  return 1;
}
