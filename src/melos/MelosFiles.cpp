// The sound file list (see MelosFiles.h). One pool of 10 entries serves both
// lists; the lists are linked by pool index, newest first.
#include "melos/MelosFiles.h"

#include <cstring>

#include "melos/Melos.h"
#include "melos/MelosBytes.h"
#include "melos/MelosScript.h"

namespace {

// Marks an empty list and a missing neighbour. Pool indices start at 0, so -1 is never a real
// slot.
constexpr int kNone = -1;

// A pool slot is free while its handle is 0. linked tells whether the slot sits on one of the two
// lists, and Insert and Remove check it before touching links.
struct Entry {
  int prev;        // pool index, kNone
  int next;        // pool index, kNone
  int32_t handle;  // 0 = free
  char name[MELOS_FILE_NAME + 1];
  // Counts Add calls minus Release calls. CollectList closes the file only once this is 0 and the
  // engine reports the sound neither playing nor pending.
  int32_t references;
  bool linked;
};

// One of the two lists with its pair of callbacks.
struct List {
  // Pool index of the newest entry, or kNone when the list is empty.
  int head;
  MelosFileOpenFn open;
  MelosFileCloseFn close;
  // Add, Release, ReleaseAll and CollectList all do nothing on a list that lacks either callback.
  bool Usable() const { return open && close; }
};

Entry g_pool[MELOS_FILE_ENTRIES];
List g_loaded{kNone, nullptr, nullptr};
List g_opened{kNone, nullptr, nullptr};
// Set only by MelosFiles_Init. Until then the public calls return 0 or nothing, except
// MelosFiles_References, which still scans the pool.
bool g_ready = false;

void ClearPool() {
  // Every slot becomes free and unlinked, and the handles are dropped without calling close.
  for (Entry& e : g_pool) e = Entry{kNone, kNone, 0, {}, 0, false};
  g_loaded.head = g_opened.head = kNone;
}

// The pointer difference from the pool's start is the slot's index, so e must be an element of
// g_pool.
int IndexOf(const Entry& e) {
  return static_cast<int>(&e - g_pool);
}

// The entry becomes the newest. An entry that is already linked is refused with a complaint rather
// than linked twice.
void Insert(List& list, Entry& e) {
  if (e.linked) {
    Melos_Complain("MELOS: list arg err when adding...");
    return;
  }
  e.prev = kNone;
  e.next = list.head;
  if (list.head != kNone) g_pool[list.head].prev = IndexOf(e);
  list.head = IndexOf(e);
  e.linked = true;
}

void Remove(List& list, Entry& e) {
  if (!e.linked || list.head == kNone) {
    Melos_Complain("MELOS: list arg err when removing...");
    return;
  }
  // The list is walked first so that an entry on the other list is never unlinked from this one.
  int at = list.head;
  while (at != kNone && at != IndexOf(e)) at = g_pool[at].next;
  if (at == kNone) {
    Melos_Complain("MELOS: item not on list...");
    return;
  }
  // The head has no prev, so unlinking it moves the list's head to its successor.
  if (e.prev != kNone)
    g_pool[e.prev].next = e.next;
  else
    list.head = e.next;
  if (e.next != kNone) g_pool[e.next].prev = e.prev;
  e.prev = e.next = kNone;
  e.linked = false;
}

// Searches newest to oldest and returns the first match, or nullptr.
Entry* FindIn(const List& list, int32_t handle) {
  for (int at = list.head; at != kNone; at = g_pool[at].next)
    if (g_pool[at].handle == handle) return &g_pool[at];
  return nullptr;
}

// Names match exactly, by strcmp.
Entry* FindNamed(const List& list, const char* name) {
  for (int at = list.head; at != kNone; at = g_pool[at].next)
    if (std::strcmp(g_pool[at].name, name) == 0) return &g_pool[at];
  return nullptr;
}

int Count(const List& list) {
  int n = 0;
  for (int at = list.head; at != kNone; at = g_pool[at].next) ++n;
  return n;
}

// Returns the handle, or 0 on any failure. A name whose handle is already on this list only gains
// a reference; otherwise the file is opened as a new entry with hint passed to the open callback.
int32_t Add(List& list, const char* name, int32_t hint, bool load) {
  if (!g_ready || !list.Usable() || !name || !name[0]) return 0;
  if (const int32_t listed = MelosFiles_Find(name)) {
    if (Entry* e = FindIn(list, listed)) {
      ++e->references;
      return listed;
    }
  }
  // The first slot with handle 0 is taken; slot order says nothing about list order.
  Entry* free = nullptr;
  for (Entry& e : g_pool) {
    if (e.handle == 0) {
      free = &e;
      break;
    }
  }
  if (!free) {
    Melos_Complain("Sound List FULL!...");
    return 0;
  }
  // The name is checked before the file is opened, so a name that does not
  // fit never leaves a file open behind it.
  if (std::strlen(name) > MELOS_FILE_NAME) {
    Melos_Complain("Name too int: %.255s...", name);
    return 0;
  }
  const int32_t handle = list.open(name, hint);
  // A failed open leaves the slot free.
  if (handle == 0) {
    // Only the loading list complains here.
    if (load) Melos_Complain("Host couldn't load sound %.255s...", name);
    return 0;
  }
  std::strcpy(free->name, name);
  free->handle = handle;
  free->references = 1;
  Insert(list, *free);
  return handle;
}

// An unknown handle changes no count but still triggers a collection of both lists. Counts never
// go below 0.
void Release(const List& list, int32_t handle) {
  if (!g_ready || !list.Usable()) return;
  if (Entry* e = FindIn(list, handle)) {
    if (e->references > 0) --e->references;
  }
  MelosFiles_Collect();
}

void ReleaseAll(const List& list) {
  if (!g_ready || !list.Usable()) return;
  // Every count drops to 0 at once. Entries still playing survive this collection and close in a
  // later one.
  for (int at = list.head; at != kNone; at = g_pool[at].next) g_pool[at].references = 0;
  MelosFiles_Collect();
}

void CollectList(List& list) {
  if (!list.Usable()) return;
  int at = list.head;
  while (at != kNone) {
    Entry& e = g_pool[at];
    // The successor is read before Remove clears e's links.
    at = e.next;
    if (e.references != 0) continue;
    if (Melos_GetParam(e.handle, MELOS_PARAM_PLAYING) > 0 ||
        Melos_GetParam(e.handle, MELOS_PARAM_PENDING) > 0)
      continue;
    list.close(e.handle);
    // Clearing the handle is what frees the slot for Add; Remove only touches links.
    e.handle = 0;
    Remove(list, e);
  }
}

// The 57-byte record of an entry.
void PutRecord(uint8_t* p, const Entry& e) {
  // Bytes 0 to 15 stay zero, the handle sits at 16, the name with its terminator starts at 20, and
  // the count sits at 53, all little-endian.
  std::memset(p, 0, MELOS_FILE_RECORD);
  // The two list links were in-memory addresses of no use to a reader: 0.
  Melos_PutLE32(p + 16, static_cast<uint32_t>(e.handle));
  std::memcpy(p + 20, e.name, sizeof e.name);
  Melos_PutLE32(p + 53, static_cast<uint32_t>(e.references));
}

// Writes records newest first and returns the bytes written.
int SaveList(const List& list, uint8_t* p) {
  int n = 0;
  for (int at = list.head; at != kNone; at = g_pool[at].next, ++n)
    PutRecord(p + n * MELOS_FILE_RECORD, g_pool[at]);
  return n * MELOS_FILE_RECORD;
}

// Reopens `count` saved entries of one list; false at the first failure.
bool RestoreList(List& list, const uint8_t* p, uint32_t count, bool load) {
  for (uint32_t k = 0; k < count; ++k, p += MELOS_FILE_RECORD) {
    // The saved handle is passed to Add as the hint; the head check that follows requires the
    // reopened entry to get that same handle back.
    const int32_t handle = static_cast<int32_t>(Melos_LE32(p + 16));
    char name[MELOS_FILE_NAME + 1];
    std::memcpy(name, p + 20, sizeof name);
    // The saved name may lack a terminator, so the last byte is forced to 0.
    name[MELOS_FILE_NAME] = 0;
    const int32_t references = static_cast<int32_t>(Melos_LE32(p + 53));
    if (Add(list, name, handle, load) == 0) {
      // A loaded file that fails stops the restore; an opened file that fails is only reported.
      if (load) {
        Melos_Complain("ERR: MelosRestoreFilelist() couldn't load file %.255s...", name);
        return false;
      }
      Melos_Complain("ERR: MelosRestoreFilelist() couldn't open file %.255s...", name);
    }
    if (list.head == kNone || g_pool[list.head].handle != handle) {
      Melos_Complain("ERR: MelosRestoreFilelist() detected modified sound number...");
      return false;
    }
    // The saved count replaces Add's 1, and a negative count is read as 0.
    g_pool[list.head].references = references < 0 ? 0 : references;
  }
  return true;
}

}  // namespace

// Calling this again empties the pool without closing the files it held.
void MelosFiles_Init(MelosFileOpenFn load, MelosFileCloseFn free, MelosFileOpenFn open,
                     MelosFileCloseFn close) {
  g_loaded.open = load;
  g_loaded.close = free;
  g_opened.open = open;
  g_opened.close = close;
  ClearPool();
  g_ready = true;
}

int32_t MelosFiles_Find(const char* name) {
  if (!g_ready || !name) return 0;
  // The loaded list is searched first, so a name on both lists gives the loaded handle.
  if (const Entry* e = FindNamed(g_loaded, name)) return e->handle;
  if (const Entry* e = FindNamed(g_opened, name)) return e->handle;
  return 0;
}

int32_t MelosFiles_Load(const char* name, int32_t hint) {
  return Add(g_loaded, name, hint, true);
}
int32_t MelosFiles_Open(const char* name, int32_t hint) {
  return Add(g_opened, name, hint, false);
}

void MelosFiles_ReleaseLoaded(int32_t handle) {
  Release(g_loaded, handle);
}
void MelosFiles_ReleaseOpened(int32_t handle) {
  Release(g_opened, handle);
}
void MelosFiles_ReleaseAllLoaded(void) {
  ReleaseAll(g_loaded);
}
void MelosFiles_ReleaseAllOpened(void) {
  ReleaseAll(g_opened);
}

void MelosFiles_Collect(void) {
  if (!g_ready) return;
  CollectList(g_loaded);
  CollectList(g_opened);
}

// Writes the loaded and opened counts at 0 and 4, then the loaded records, then the opened ones.
// Returns the bytes written.
int MelosFiles_Save(uint8_t* buffer, int32_t room) {
  if (!g_ready) return 0;
  if (!buffer || room < MELOS_FILE_SAVE_ROOM) {
    Melos_Complain("ERR: filelist save too big...");
    return 0;
  }
  Melos_PutLE32(buffer, static_cast<uint32_t>(Count(g_loaded)));
  Melos_PutLE32(buffer + 4, static_cast<uint32_t>(Count(g_opened)));
  int at = 8;
  at += SaveList(g_loaded, buffer + at);
  at += SaveList(g_opened, buffer + at);
  return at;
}

int MelosFiles_Restore(const uint8_t* buffer, uint32_t size) {
  // Returns the bytes consumed, or 0 on damage or on a reopen failure.
  if (!g_ready || !buffer || size < 8) return 0;
  const uint32_t loaded = Melos_LE32(buffer);
  const uint32_t opened = Melos_LE32(buffer + 4);
  // Summed in 64 bits so two huge counts cannot wrap past the size check. For example, counts 3
  // and 2 need 8 + 5 records of bytes.
  const uint64_t entries = static_cast<uint64_t>(loaded) + opened;
  if (entries > MELOS_FILE_ENTRIES || 8 + entries * MELOS_FILE_RECORD > size) {
    Melos_Complain("ERR: MelosRestoreFilelist() found a damaged file list...");
    return 0;
  }
  // The current entries are dropped without close before the saved ones are reopened.
  ClearPool();
  const uint8_t* p = buffer + 8;
  if (!RestoreList(g_loaded, p, loaded, true)) return 0;
  if (!RestoreList(g_opened, p + loaded * MELOS_FILE_RECORD, opened, false)) return 0;
  return static_cast<int>(8 + entries * MELOS_FILE_RECORD);
}

int MelosFiles_References(int32_t handle) {
  // -1 marks an unknown handle, because 0 is the handle of every free slot.
  if (handle == 0) return -1;
  for (const Entry& e : g_pool)
    if (e.handle == handle) return e.references;
  return -1;
}
