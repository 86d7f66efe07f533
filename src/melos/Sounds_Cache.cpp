// The music host's resident sound cache: 32 slots that hold whole sound
// files (WAVE and 8-bit data turned into a Melo view without copying the
// samples again), evicted least recently used first when the cache budget
// is passed; the file layer that reads MCMP files as their decompressed
// bytes; the engine's SYNC resources; and the tracked allocations.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "melos/Melos.h"
#include "melos/MelosBytes.h"
#include "melos/MelosFormats.h"
#include "melos/MelosInternal.h"
#include "melos/SoundsInternal.h"
#include "platform/kv_DataBounds.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_Thread.h"
#include "std/stdFormat.h"

namespace {

SoundSlot g_slots[SOUNDS_SLOTS];
uint32_t g_scriptIdCounter = 0;

// ---- the table of resident sounds ------------------------------------------------

// Each entry a sound that plays: its file held whole, mixed on a track at
// every heartbeat. The demo's sound files, each started once at the highest
// priority a script gives.
constexpr stdLiveTable::Declaration kSoundTable = {
    "sounds", "Sounds", SOUNDS_SLOTS,
    "one sound file held whole, mixed on a track at each heartbeat while it plays", nullptr, 0,
    // Sounds of its own, each a file no slot holds yet: the table's check
    // puts "SFX/table<n>.wav" in the game it fills (the demo ships 16 sounds).
    "table_filled = 0\n"
    "if not table_sound then table_sound = 0 end\n"
    "while table_filled < %d and\n"
    "      MelosStartSound('SFX/table' .. table_sound .. '.wav', 124, 1) > 0 do\n"
    "  table_filled = table_filled + 1\n"
    "  table_sound = table_sound + 1\n"
    "end\n"};
stdLiveTable g_table(kSoundTable);

// The slots without a name, a bit each (slot 0 the lowest bit).
uint32_t g_freeSlots = ~0u;
// The named slots by script id (from SOUNDS_FIRST_SCRIPT_ID; slot + 1, 0 for
// none), by name with its letters in one case, and by file identity; and the
// identity each named slot was given.
uint8_t g_slotOfScriptId[SOUNDS_LAST_SCRIPT_ID - SOUNDS_FIRST_SCRIPT_ID + 1];
std::unordered_map<std::string, int> g_slotOfName;
std::unordered_map<std::string, int> g_slotOfIdentity;
std::string g_identityOf[SOUNDS_SLOTS];

// Erases `key` from `index` where it names `slot`.
void Unindex(std::unordered_map<std::string, int>& index, const std::string& key, int slot) {
  const auto it = index.find(key);
  if (it != index.end() && it->second == slot) index.erase(it);
}

HostServices& Host() {
  return *Sounds_Services();
}

// Publishes or clears a slot's data under the music lock: the heartbeat reads
// the header and the sample base through the host callbacks under it. A
// named slot leaves the table's books and indexes.
void ClearSlot(SoundSlot& s) {
  const int slot = static_cast<int>(&s - g_slots);
  if (s.name[0]) {
    Unindex(g_slotOfName, std_Folded(s.name), slot);
    Unindex(g_slotOfIdentity, g_identityOf[slot], slot);
    g_identityOf[slot].clear();
    if (Sounds_IsScriptId(s.scriptId)) g_slotOfScriptId[s.scriptId - SOUNDS_FIRST_SCRIPT_ID] = 0;
    g_freeSlots |= 1u << slot;
    g_table.Removed();
  }
  uint8_t* buffer = nullptr;
  {
    MelosLockGuard lock;
    buffer = s.buffer;
    s = SoundSlot{};
  }
  if (buffer) Host().memFree(buffer);
}

void FreeSlotData(SoundSlot& s) {
  Sounds_UnbindLipSync(s.scriptId);
  ClearSlot(s);
}

bool Idle(int32_t id) {
  return Melos_GetParam(id, MELOS_PARAM_PLAYING) == 0 &&
         Melos_GetParam(id, MELOS_PARAM_PENDING) == 0;
}

// Widens 8-bit unsigned samples to 16-bit little-endian ones: the bytes
// before the first sample are kept, each sample byte b becomes
// ((b - 128) << 8) | 0x80. Returns the new allocation, null on failure
// (with *cut set when a quit of the program stopped it).
uint8_t* Widen(const uint8_t* content, uint32_t size, uint32_t dataOffset, uint32_t* newSize,
               bool* cut) {
  const uint64_t grown = dataOffset + 2ull * (size - dataOffset);
  uint8_t* buffer = static_cast<uint8_t*>(
      Host().memAlloc(SOUNDS_FRONT_ROOM + grown + SOUNDS_MELO_HEADER, __FILE__, __LINE__));
  if (!buffer) return nullptr;
  uint8_t* out = buffer + SOUNDS_FRONT_ROOM;
  std::memcpy(out, content, dataOffset);
  constexpr uint32_t kBetweenQuitChecks = 1u << 20;
  for (uint32_t from = dataOffset; from < size; from += kBetweenQuitChecks) {
    if (from != dataOffset && kv_Platform_QuitPending()) {
      *cut = true;
      Host().memFree(buffer);
      return nullptr;
    }
    const uint32_t to = size - from > kBetweenQuitChecks ? from + kBetweenQuitChecks : size;
    for (uint32_t i = from; i < to; ++i) {
      const int sample = (content[i] - 128) * 256;
      Melos_PutLE16(out + dataOffset + 2ull * (i - dataOffset),
                    static_cast<uint16_t>(sample | 0x80));
    }
  }
  *newSize = static_cast<uint32_t>(grown);
  return buffer;
}

}  // namespace

SoundSlot* Sounds_Slot(int index) {
  return index >= 0 && index < SOUNDS_SLOTS ? &g_slots[index] : nullptr;
}

stdLiveTable& Sounds_Table(void) {
  return g_table;
}

int Sounds_SlotOfName(const char* name) {
  const auto it = g_slotOfName.find(std_Folded(name));
  return it != g_slotOfName.end() ? it->second : -1;
}

int Sounds_SlotOfIdentity(const std::string& identity) {
  const auto it = g_slotOfIdentity.find(identity);
  return it != g_slotOfIdentity.end() ? it->second : -1;
}

int Sounds_SlotOfScriptId(int32_t id) {
  return Sounds_IsScriptId(id) ? g_slotOfScriptId[id - SOUNDS_FIRST_SCRIPT_ID] - 1 : -1;
}

int Sounds_NameSlot(const char* name, const std::string& identity) {
  if (!g_freeSlots) {
    // Full: the least recently used idle sound gives its slot (one named but
    // never loaded is cleared as well).
    const int evicted = Sounds_EvictSlot();
    if (evicted >= 0 && g_slots[evicted].name[0]) FreeSlotData(g_slots[evicted]);
  }
  if (!g_table.Admit(name)) return -1;
  const int slot = std::countr_zero(g_freeSlots);
  SoundSlot& s = g_slots[slot];
  std::snprintf(s.name, sizeof s.name, "%s", name);
  s.scriptId = Sounds_NewScriptId();
  g_freeSlots &= ~(1u << slot);
  g_slotOfScriptId[s.scriptId - SOUNDS_FIRST_SCRIPT_ID] = static_cast<uint8_t>(slot + 1);
  g_slotOfName.emplace(std_Folded(s.name), slot);
  g_identityOf[slot] = identity;
  g_slotOfIdentity.emplace(identity, slot);
  g_table.Added();
  return slot;
}

void Sounds_SetScriptIdCounter(uint32_t counter) {
  g_scriptIdCounter = counter;
}

// The next script id that no named slot holds (of 256, at most 32 are held).
int32_t Sounds_NewScriptId(void) {
  for (;;) {
    const int32_t id = SOUNDS_FIRST_SCRIPT_ID + static_cast<int32_t>(g_scriptIdCounter % 256);
    ++g_scriptIdCounter;
    if (Sounds_SlotOfScriptId(id) < 0) return id;
  }
}

int Sounds_LoadIntoSlot(int index) {
  SoundSlot* slot = Sounds_Slot(index);
  if (!slot || !slot->name[0]) return 0;
  if (slot->buffer) return index + SOUNDS_SLOT_ID;  // loaded already
  SoundSlot& s = *slot;
  s.effectApplied = 0;
  const McmpHandle file = Mcmp_Open(s.name, "rb");
  if (!file.IsOpen()) {
    ClearSlot(s);
    return 0;
  }
  s.lastUse = kv_Platform_GetTicks();
  char lip[260];
  Sounds_LipName(s.name, lip, sizeof lip);
  Sounds_BindLipSync(lip, s.scriptId);

  const int64_t size = Mcmp_Size(file);
  uint8_t* buffer = nullptr;
  // Sounds are read whole: one larger than their bound is refused (the
  // cache budget is a few hundred kilobytes).
  if (size <= 0) {
    kv_Log_Printf("[Sounds] - %s: %lld bytes cannot be a resident sound", s.name,
                  static_cast<long long>(size));
  } else if (kv_DataBound_Fits(s.name, kvDataFormat::kResidentSound, size)) {
    buffer = static_cast<uint8_t*>(
        Host().memAlloc(SOUNDS_FRONT_ROOM + size + SOUNDS_MELO_HEADER, __FILE__, __LINE__));
  }
  if (buffer && Mcmp_Read(file, buffer + SOUNDS_FRONT_ROOM, static_cast<uint32_t>(size)) != size) {
    // A compressed file's blocks stop decoding at a quit.
    kv_Log_Printf(
        "[Sounds] - %s: %s", s.name,
        kv_Platform_QuitPending() ? SOUND_CUT_BY_QUIT : "the file could not be read whole");
    Host().memFree(buffer);
    buffer = nullptr;
  }
  Mcmp_Close(file);
  if (!buffer) {
    FreeSlotData(s);
    return 0;
  }

  uint32_t fileSize = static_cast<uint32_t>(size);
  SoundHeader h{};
  const int type = Sound_ReadHeader(buffer + SOUNDS_FRONT_ROOM, fileSize, &h);
  // What is refused is said in the words of the streams' lines.
  char format[160];
  const char* refused = nullptr;
  if (type != SOUND_MELO && type != SOUND_WAVE)
    refused = h.refused ? h.refused : SOUND_NOT_WAVE_OR_MELO;
  else if (!Sound_FormatPlays(type == SOUND_WAVE ? "a WAVE file" : "a Melo file",
                              static_cast<uint32_t>(h.bits), static_cast<uint32_t>(h.channels),
                              static_cast<uint32_t>(h.rate), format, sizeof format))
    refused = format;
  if (refused) {
    kv_Log_Printf("[Sounds] - %s: %s", s.name, refused);
    Host().memFree(buffer);
    FreeSlotData(s);
    return 0;
  }
  uint32_t dataOffset = static_cast<uint32_t>(h.samples - (buffer + SOUNDS_FRONT_ROOM));
  uint32_t dataSize = h.dataSize;
  if (h.bits == 8) {
    uint32_t grown = 0;
    bool cut = false;
    uint8_t* wide = Widen(buffer + SOUNDS_FRONT_ROOM, fileSize, dataOffset, &grown, &cut);
    Host().memFree(buffer);
    if (!wide) {
      if (cut) kv_Log_Printf("[Sounds] - %s: %s", s.name, SOUND_CUT_BY_QUIT);
      FreeSlotData(s);
      return 0;
    }
    buffer = wide;
    fileSize = grown;
    dataSize *= 2;
  }
  uint8_t* content = buffer + SOUNDS_FRONT_ROOM;
  SoundSlot loaded = s;
  loaded.buffer = buffer;
  loaded.fileSize = fileSize;
  if (type == SOUND_MELO && h.bits == 16) {
    // A 16-bit Melo file plays in place.
    loaded.header = loaded.sampleBase = content;
    loaded.headerSize = loaded.loadedSize = fileSize;
  } else {
    // Converted data: a Melo header behind the data, little-endian samples.
    uint8_t* header = content + fileSize;
    MeloHeader_Write(header, SOUND_MELO, h.rate, 16, h.channels, dataSize);
    header[31] = 1;
    loaded.header = header;
    loaded.headerSize = SOUNDS_MELO_HEADER;
    loaded.sampleBase = content + dataOffset - SOUNDS_MELO_HEADER;
    loaded.loadedSize = SOUNDS_MELO_HEADER + (fileSize - dataOffset);
  }
  {
    MelosLockGuard lock;
    s = loaded;
  }
  return index + SOUNDS_SLOT_ID;
}

int Sounds_EvictSlot(void) {
  int freeSlot = -1;
  int candidate = -1;
  for (int i = SOUNDS_SLOTS - 1; i >= 0; --i) {
    const SoundSlot& s = g_slots[i];
    if (!s.name[0] || !s.buffer) {
      freeSlot = i;
      continue;
    }
    if (!Idle(i + SOUNDS_SLOT_ID)) continue;
    if (candidate < 0 || s.lastUse < g_slots[candidate].lastUse) candidate = i;
  }
  if (candidate < 0) return freeSlot;
  FreeSlotData(g_slots[candidate]);
  return candidate;
}

void Sounds_EnforceBudget(void) {
  uint64_t total = 0;
  for (const SoundSlot& s : g_slots)
    if (s.name[0] && s.buffer) total += s.fileSize;
  if (total > static_cast<uint64_t>(std::max(0, Melos_Config()[MELOS_CFG_CACHE_BUDGET])))
    Sounds_EvictSlot();
}

void Sounds_FreeAllSlots(void) {
  for (SoundSlot& s : g_slots)
    if (s.name[0] || s.buffer) FreeSlotData(s);
  g_scriptIdCounter = 0;
  g_table.Reset();
}

const uint8_t* Sounds_GetSlotHeader(int32_t id, uint32_t* size) {
  const SoundSlot* s = Sounds_Slot(id - SOUNDS_SLOT_ID);
  if (size) *size = s && s->header ? s->headerSize : 0;
  return s ? s->header : nullptr;
}

const uint8_t* Sounds_GetSlotSampleBase(int32_t id, uint32_t* loadedSize) {
  const SoundSlot* s = Sounds_Slot(id - SOUNDS_SLOT_ID);
  if (loadedSize) *loadedSize = s && s->sampleBase ? s->loadedSize : 0;
  return s ? s->sampleBase : nullptr;
}

// ---- the file layer ---------------------------------------------------------------

namespace {

constexpr int kMcmpHandles = 32;

struct McmpEntry {
  bool used;
  stdFile_t file;
  int64_t at;  // the file's position after the last read, -1 when not known
  McmpFile mcmp;
  char path[80];
};
McmpEntry g_mcmp[kMcmpHandles];
std::mutex g_mcmpLock;  // guards the search for a free entry
int g_mcmpLast = 0;

int ReadAt(void* user, uint32_t offset, void* buffer, uint32_t count) {
  auto* e = static_cast<McmpEntry*>(user);
  HostServices& hs = Host();
  // Blocks read in their order follow each other in the file: no seek
  // between them.
  if (e->at != offset) {
    e->at = -1;
    if (hs.fileSeek(e->file, offset, 0) != 0) return 0;
  }
  const size_t read = hs.fileRead(e->file, buffer, count);
  e->at = read == count ? static_cast<int64_t>(offset) + count : -1;
  return static_cast<int>(read);
}

McmpEntry* Entry(McmpHandle h) {
  return h.entry >= 0 && h.entry < kMcmpHandles && g_mcmp[h.entry].used ? &g_mcmp[h.entry]
                                                                        : nullptr;
}

int TakeEntry() {
  std::lock_guard<std::mutex> lock(g_mcmpLock);
  for (int k = 0; k < kMcmpHandles; ++k) {
    const int i = (g_mcmpLast + k) % kMcmpHandles;
    if (!g_mcmp[i].used) {
      g_mcmp[i].used = true;
      g_mcmpLast = i;
      return i;
    }
  }
  return -1;
}

void GiveEntry(int i) {
  g_mcmp[i].mcmp = McmpFile{};
  g_mcmp[i].file = 0;
  g_mcmp[i].path[0] = 0;
  std::lock_guard<std::mutex> lock(g_mcmpLock);
  g_mcmp[i].used = false;
}

}  // namespace

McmpHandle Mcmp_Open(const char* path, const char* mode) {
  HostServices& hs = Host();
  if (!path || !mode || !hs.fileOpen) return {};
  // Files opened for writing are plain: their first bytes are never read.
  if (mode[0] == 'w' || mode[0] == 'a' || (mode[0] && mode[1] == '+'))
    return {-1, hs.fileOpen(path, mode)};
  const stdFile_t file = hs.fileOpen(path, mode);
  if (!file) return {};
  char magic[4] = {};
  if (hs.fileRead(file, magic, 4) != 4 || std::memcmp(magic, "MCMP", 4) != 0) {
    hs.fileSeek(file, 0, 0);
    return {-1, file};
  }
  const int i = TakeEntry();
  if (i < 0) {
    kv_Log_Printf("[Sounds] - %s: all %d compressed files are open", path, kMcmpHandles);
    hs.fileClose(file);
    return {};
  }
  McmpEntry& e = g_mcmp[i];
  e.file = file;
  e.at = -1;
  int64_t size = -1;
  if (hs.fileSeek(file, 0, 2) == 0) size = hs.fileTell(file);
  if (size < 8 || size > 0x7FFFFFFF ||
      Mcmp_Open(&e.mcmp, ReadAt, &e, static_cast<uint32_t>(size)) != 0) {
    kv_Log_Printf("[Sounds] - %s: a damaged compressed file", path);
    hs.fileClose(file);
    GiveEntry(i);
    return {};
  }
  std::snprintf(e.path, sizeof e.path, "%s", path);
  return {i, 0};
}

int Mcmp_Read(McmpHandle handle, void* buffer, uint32_t count) {
  if (McmpEntry* e = Entry(handle)) return Mcmp_Read(&e->mcmp, buffer, count);
  if (!handle.file || !buffer) return 0;
  return static_cast<int>(Host().fileRead(handle.file, buffer, count));
}

int Mcmp_Seek(McmpHandle handle, int64_t offset, int whence) {
  if (McmpEntry* e = Entry(handle)) {
    int64_t at = 0;
    switch (whence) {
      case 0:
        at = offset;
        break;
      case 1:
        at = static_cast<int64_t>(e->mcmp.position) + offset;
        break;
      case 2:
        at = static_cast<int64_t>(e->mcmp.totalSize) + offset;
        break;
      default:
        return 1;
    }
    if (at < 0 || at > 0xFFFFFFFFll) return 1;
    Mcmp_Seek(&e->mcmp, static_cast<uint32_t>(at));
    return 0;
  }
  if (!handle.file) return 1;
  return Host().fileSeek(handle.file, offset, whence) == 0 ? 0 : 1;
}

int64_t Mcmp_Tell(McmpHandle handle) {
  if (const McmpEntry* e = Entry(handle)) return e->mcmp.position;
  return handle.file ? Host().fileTell(handle.file) : -1;
}

void Mcmp_Close(McmpHandle handle) {
  if (McmpEntry* e = Entry(handle)) {
    Host().fileClose(e->file);
    GiveEntry(handle.entry);
    return;
  }
  if (handle.file) Host().fileClose(handle.file);
}

int64_t Mcmp_Size(McmpHandle handle) {
  if (Mcmp_Seek(handle, 0, 2) != 0) return -1;
  const int64_t size = Mcmp_Tell(handle);
  if (Mcmp_Seek(handle, 0, 0) != 0) return -1;
  return size;
}

// ---- SYNC resources ---------------------------------------------------------------

SoundFileRecord* Sounds_LoadSoundFile(const char* name) {
  const McmpHandle file = Mcmp_Open(name, "rb");
  if (!file.IsOpen()) return nullptr;
  HostServices& hs = Host();
  const int64_t size = Mcmp_Size(file);
  auto* record =
      static_cast<SoundFileRecord*>(hs.memAlloc(sizeof(SoundFileRecord), __FILE__, __LINE__));
  uint8_t* data = nullptr;
  // A file over its bound says so itself; any other failure, a size that
  // cannot be read among them, gets the line below.
  const bool refused = size >= 0 && !kv_DataBound_Fits(name, kvDataFormat::kResidentSound, size);
  if (record && size >= 0 && !refused)
    data = static_cast<uint8_t*>(hs.memAlloc(size > 0 ? size : 1, __FILE__, __LINE__));
  if (!record || !data || Mcmp_Read(file, data, static_cast<uint32_t>(size)) != size) {
    if (!refused) kv_Log_Printf("[Sounds] - %s: the sound file could not be read", name);
    Mcmp_Close(file);
    if (data) hs.memFree(data);
    if (record) hs.memFree(record);
    return nullptr;
  }
  Mcmp_Close(file);
  std::snprintf(record->name, sizeof record->name, "%s", name);
  record->size = static_cast<uint32_t>(size);
  record->data = data;
  return record;
}

void Sounds_FreeSoundFile(SoundFileRecord* record) {
  if (!record) return;
  Host().memFree(record->data);
  Host().memFree(record);
}

// ---- tracked allocations ----------------------------------------------------------

namespace {
std::vector<void*> g_tracked;
}  // namespace

void* Sounds_TrackAlloc(size_t size) {
  void* p = Host().memAlloc(size, __FILE__, __LINE__);
  if (!p) return nullptr;
  // A free entry first; the list doubles from 20 when full.
  for (void*& entry : g_tracked) {
    if (!entry) {
      entry = p;
      return p;
    }
  }
  if (g_tracked.capacity() == 0) g_tracked.reserve(20);
  if (g_tracked.size() == g_tracked.capacity()) g_tracked.reserve(g_tracked.capacity() * 2);
  g_tracked.push_back(p);
  return p;
}

void Sounds_TrackFree(void* pointer) {
  if (!pointer) return;
  for (void*& entry : g_tracked) {
    if (entry == pointer) {
      entry = nullptr;
      Host().memFree(pointer);
      return;
    }
  }
}

void Sounds_FreeTracked(void) {
  for (void* p : g_tracked)
    if (p) Host().memFree(p);
  g_tracked.clear();
  g_tracked.shrink_to_fit();
}
