// The localised text table.
#include "engine/Polyglot.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "std/std.h"
#include "std/stdDataFile.h"

namespace {

HostServices* gServices = nullptr;
char* gText = nullptr;  // the body, zero-terminated, keys and texts in place
struct Entry {
  // The key's first eight bytes, the first highest, zeros after its end:
  // entries order by it as by their keys, so that the sort of a table of
  // millions of keys compares them without reaching into the body for most.
  uint64_t head;
  uint32_t key;   // offset in the body: upper-cased, zero-terminated
  uint32_t text;  // offset of the text after the tab; empty for a line without a tab
};
Entry* gKeys = nullptr;  // sorted by the keys' unsigned bytes
int gCount = 0;

HostServices* Services() {
  return gServices ? gServices : std_pHS;
}

int Startup() {
  return 0;
}

bool IsEntryLine(const char* line) {
  return *line != '#' && *line != '\r' && *line != '\n' && *line != '\0';
}

// Walks the zero-terminated body line by line; `visit` gets each line start
// and its end (the CR, LF or terminator).
template <typename Visit>
void ForEachLine(char* body, Visit visit) {
  char* p = body;
  while (*p) {
    char* end = p;
    while (*end && *end != '\r' && *end != '\n') end++;
    char* next = end;
    if (*next == '\r') next++;
    if (*next == '\n') next++;
    visit(p, end);
    p = next;
  }
}

uint64_t HeadOf(const char* key) {
  uint64_t head = 0;
  for (int i = 0; i < 8 && key[i]; ++i) {
    head |= uint64_t{static_cast<unsigned char>(key[i])} << (56 - 8 * i);
  }
  return head;
}

// As strcmp orders the keys of a body (by their unsigned bytes).
struct KeyLess {
  const char* body;
  bool operator()(const Entry& a, const Entry& b) const {
    if (a.head != b.head) return a.head < b.head;
    // The same first eight bytes: keys shorter than that are equal (the last
    // of the eight is their terminator); longer ones go on after them.
    if ((a.head & 0xFF) == 0) return false;
    return std::strcmp(body + a.key + 8, body + b.key + 8) < 0;
  }
};

}  // namespace

int Polyglot_Initialize(HostServices* services, ModuleDescriptor* descriptor) {
  gServices = services;
  descriptor->startup = Startup;
  descriptor->shutdown = Polyglot_Shutdown;
  return 0;
}

void Polyglot_Shutdown(void) {
  if (gText) Services()->memFree(gText);
  if (gKeys) Services()->memFree(gKeys);
  gText = nullptr;
  gKeys = nullptr;
  gCount = 0;
}

int Polyglot_LoadTable(const char* fileName) {
  if (!fileName) return 0;
  HostServices* hs = Services();
  char cwd[4096];
  std::string path = getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + fileName : fileName;
  if (fileName[0] == '/') path = fileName;
  const stdFile_t file = hs->fileOpen(path.c_str(), "rb");
  if (!file) return 0;
  // Read whole: a file past the text tables' bound is refused unread.
  const int64_t size = std_FileBytesLeft(hs, file);
  if (size < 0 || !kv_DataBound_Fits(fileName, kvDataFormat::kTextTable, size)) {
    hs->fileClose(file);
    return 0;
  }
  char* block = static_cast<char*>(hs->memAlloc(static_cast<size_t>(size) + 1, __FILE__, __LINE__));
  if (!block) {
    hs->fileClose(file);
    return 0;
  }
  const size_t got = size > 0 ? hs->fileRead(file, block, static_cast<size_t>(size)) : 0;
  hs->fileClose(file);
  // A table of megabytes takes a while: a quit request asked for meanwhile
  // is looked at between its passes, and abandons the load (the table in
  // use stays).
  auto quitting = [&](Entry* keys) {
    if (!kv_Platform_QuitPending()) return false;
    kv_Log_Printf("[Text] - %s: load abandoned: the program is quitting", fileName);
    hs->memFree(block);
    if (keys) hs->memFree(keys);
    return true;
  };
  if (quitting(nullptr)) return 0;
  size_t length = got;
  if (length >= 4 && std::memcmp(block, "RCNE", 4) == 0) {
    length -= 4;
    for (size_t i = 0; i < length; i++)
      block[i] = static_cast<char>(block[i + 4] ^ kPolyglotScrambleKey);
  }
  block[length] = '\0';
  // A zero byte inside the body ends it there.
  int count = 0;
  ForEachLine(block, [&](char* line, char*) {
    if (IsEntryLine(line)) count++;
  });
  if (quitting(nullptr)) return 0;
  Entry* keys =
      static_cast<Entry*>(hs->memAlloc(sizeof(Entry) * (count ? count : 1), __FILE__, __LINE__));
  if (!keys) {
    hs->memFree(block);
    return 0;
  }
  int stored = 0;
  ForEachLine(block, [&](char* line, char* end) {
    if (!IsEntryLine(line)) return;
    *end = '\0';
    char* tab = std::strchr(line, '\t');
    if (tab) *tab = '\0';
    for (char* c = line; *c; c++)
      *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    keys[stored++] = Entry{HeadOf(line), static_cast<uint32_t>(line - block),
                           static_cast<uint32_t>((tab ? tab + 1 : end) - block)};
  });
  if (quitting(keys)) return 0;
  std::sort(keys, keys + stored, KeyLess{block});
  // The new table replaces the previous one.
  Polyglot_Shutdown();
  gText = block;
  gKeys = keys;
  gCount = stored;
  return 1;
}

const char* Polyglot_Translate(const char* text) {
  if (!text) return nullptr;
  if (text[0] != '/') return text;
  const char* second = std::strchr(text + 1, '/');
  if (!second) return text;
  const char* fallback = second + 1;
  if (!gKeys) return fallback;
  char key[256];
  size_t n = std::min<size_t>(static_cast<size_t>(second - (text + 1)), sizeof key - 1);
  for (size_t i = 0; i < n; i++)
    key[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1 + i])));
  key[n] = '\0';
  int lo = 0, hi = gCount - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int cmp = std::strcmp(key, gText + gKeys[mid].key);
    const char* found = gText + gKeys[mid].text;
    if (cmp == 0) return *found ? found : text;
    if (cmp < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return fallback;
}

int Polyglot_GetCount(void) {
  return gCount;
}
