// The resource manager's file layer: packs (directories and LABN archives),
// the 128 file slots and the file operations installed into the services
// record.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Res.h"
#include "engine/Res_Index.h"
#include "platform/kv_DataBounds.h"
#include "platform/kv_Log.h"
#include "platform/kv_PlatformFile.h"
#include "platform/kv_QuitLook.h"
#include "platform/kv_Watchdog.h"
#include "platform/stdByteOrder.h"
#include "std/stdDataFolders.h"
#include "std/stdFileUtil.h"

namespace {

constexpr uint32_t kPackDirectory = 1;
constexpr uint32_t kPackArchive = 2;
constexpr uint32_t kLabnMaxVersion = 65536;

// An open archive file. Each window holds a reference, so an archive that the
// packs give up stays readable until its last window is closed.
struct LabArchive {
  int fd;
  std::atomic<int> refs;
};

void ArchiveRelease(LabArchive* archive) {
  if (archive && archive->refs.fetch_sub(1) == 1) {
    ::close(archive->fd);
    delete archive;
  }
}

struct PackEntry {
  uint32_t hash;        // directories: the name's (archives look names up in their index)
  uint32_t nameOffset;  // upper-cased name in the pack's name block
  uint32_t fourth;
  uint32_t offset;
  uint32_t size;
};

}  // namespace

struct ResourcePack {
  ResourcePack* next;
  ResourcePack* prev;
  std::string path;  // host path; a directory's ends with '/' (or is empty)
  uint32_t kind;
  LabArchive* archive;
  uint64_t archiveSize;
  std::vector<char> names;             // upper-cased names, each terminated
  std::vector<PackEntry> entries;      // nothing to free each: an archive's are millions at most
  std::vector<std::string> hostNames;  // directories: each entry's name as it is on disk
  ResNameIndex index;                  // archives: name -> entry (later wins)

  const char* NameOf(const PackEntry& e) const { return names.data() + e.nameOffset; }
};

namespace {

struct FileSlot {
  stdFile_t handle;  // platform file of a real file; 1 for a window; 0 = free
  LabArchive* archive;
  int64_t position;  // window: read position inside the entry
  int64_t entrySize;
  int64_t entryStart;
  int index;     // first unread byte in the buffer
  int buffered;  // unread bytes from the index on
  int eof;
  int realFile;
  int isPrivate;
  char mode[8];
  uint8_t buffer[kResFileBufferSize];
};

FileSlot gSlots[kResMaxOpenFiles + 1];
std::mutex gSlotLocks[kResMaxOpenFiles + 1];
std::mutex gTableLock;

HostServices gPlatformCopy;
HostServices* gPlatform = nullptr;  // the platform file operations

ResourcePack* gPackHead = nullptr;

struct RecentHit {
  ResourcePack* pack;
  uint32_t entry;
};
// Any thread's open records its hit; the manager reads the ring on the main thread.
std::mutex gRecentLock;
RecentHit gRecent[16];
int gRecentIndex = 0;

HostServices* Platform() {
  return gPlatform ? gPlatform : std_pHS;
}

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Upper(const char* name) {
  std::string s(name);
  for (char& c : s) c = AsciiUpper(c);
  return s;
}

bool HasSeparator(const char* name) {
  return std::strchr(name, '\\') || std::strchr(name, '/');
}

// The host path for a name that the packs do not serve: separators '\' or
// '/', any letter case, through the path resolver, which keeps every name
// inside the search roots ("" when it refuses the name). An absolute name
// answers an absolute path.
std::string HostPathFor(const char* name) {
  std::string host;
  stdFileUtil_ResolvePath(name, &host);
  if (!host.empty() && host[0] != '/' && (name[0] == '/' || name[0] == '\\')) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) host = host == "." ? std::string(cwd) : cwd + ("/" + host);
  }
  return host;
}

// A pack path as stored: '/' separators; a directory's ends with '/'.
std::string NormalisePackPath(const char* path, bool directory) {
  std::string s(path ? path : "");
  for (char& c : s)
    if (c == '\\') c = '/';
  if (directory && !s.empty() && s.back() != '/') s += '/';
  return s;
}

void Link(ResourcePack* pack) {
  pack->prev = nullptr;
  pack->next = gPackHead;
  if (gPackHead) gPackHead->prev = pack;
  gPackHead = pack;
}

void Unlink(ResourcePack* pack) {
  if (pack->prev) pack->prev->next = pack->next;
  if (pack->next) pack->next->prev = pack->prev;
  if (gPackHead == pack) gPackHead = pack->next;
  pack->next = pack->prev = nullptr;
}

struct Hit {
  ResourcePack* pack;
  uint32_t entry;
};

// Whether the pack holds the upper-cased name (of that name hash); its entry
// goes to the hit.
bool PackHolds(ResourcePack* pack, const std::string& upper, uint32_t hash, Hit* hit) {
  if (pack->kind == kPackArchive) {
    const int64_t entry = pack->index.Find(upper);
    if (entry < 0) return false;
    *hit = {pack, static_cast<uint32_t>(entry)};
    return true;
  }
  for (uint32_t i = 0; i < pack->entries.size(); ++i) {
    const PackEntry& e = pack->entries[i];
    if (e.hash == hash && upper == pack->NameOf(e)) {
      *hit = {pack, i};
      return true;
    }
  }
  return false;
}

// Walks the packs from the head; the first that holds the name wins. A hit
// is noted among the recent ones unless only asked about (note false).
bool Lookup(const char* name, bool directoriesOnly, Hit* hit, bool note = true) {
  const std::string upper = Upper(name);
  const uint32_t hash = Res_NameHash(upper.c_str());
  for (ResourcePack* pack = gPackHead; pack; pack = pack->next) {
    if (directoriesOnly && pack->kind == kPackArchive) continue;
    if (!PackHolds(pack, upper, hash, hit)) continue;
    if (!note) return true;
    std::lock_guard<std::mutex> lock(gRecentLock);
    gRecent[gRecentIndex] = {hit->pack, hit->entry};
    gRecentIndex = (gRecentIndex + 1) % 16;
    return true;
  }
  return false;
}

std::string DirectoryEntryPath(const ResourcePack* pack, uint32_t entry) {
  return pack->path + pack->hostNames[entry];
}

// Slot access: the slot's lock unless the slot is private.
class SlotGuard {
 public:
  explicit SlotGuard(int n) : lock_(gSlots[n].isPrivate ? nullptr : &gSlotLocks[n]) {
    if (lock_) lock_->lock();
  }
  ~SlotGuard() {
    if (lock_) lock_->unlock();
  }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;

 private:
  std::mutex* lock_;
};

// The slot number of a handle. 0 is "no file" and behaves like a free slot;
// anything above 128 is a programmer error.
int SlotOf(stdFile_t file) {
  STD_ASSERT(file >= 0 && file <= kResMaxOpenFiles && "(int)fh > 0 && (int)fh <= MAX_OPEN_FILES");
  return static_cast<int>(file);
}

size_t ReadAt(LabArchive* archive, void* out, size_t count, int64_t offset) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(archive->fd, static_cast<uint8_t*>(out) + done, count - done,
                              static_cast<off_t>(offset + done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Moves the unread bytes to the front and fills the rest from the entry.
void Refill(FileSlot& s) {
  if (s.index > 0 && s.buffered > 0) std::memmove(s.buffer, s.buffer + s.index, s.buffered);
  s.index = 0;
  const int64_t at = s.position + s.buffered;
  if (at >= 0 && at < s.entrySize) {
    const int64_t want = std::min<int64_t>(s.entrySize - at, kResFileBufferSize - s.buffered);
    s.buffered += static_cast<int>(
        ReadAt(s.archive, s.buffer + s.buffered, static_cast<size_t>(want), s.entryStart + at));
  }
}

size_t WindowRead(FileSlot& s, uint8_t* out, size_t count) {
  s.eof = s.position >= s.entrySize ? 1 : 0;
  if (count < static_cast<size_t>(kResFileBufferSize) && static_cast<size_t>(s.buffered) < count) {
    Refill(s);
  }
  if (static_cast<size_t>(s.buffered) >= count) {
    std::memcpy(out, s.buffer + s.index, count);
    s.index += static_cast<int>(count);
    s.buffered -= static_cast<int>(count);
    s.position += static_cast<int64_t>(count);
    return count;
  }
  size_t copied = static_cast<size_t>(s.buffered);
  if (copied) std::memcpy(out, s.buffer + s.index, copied);
  s.position += static_cast<int64_t>(copied);
  s.index = 0;
  s.buffered = 0;
  if (s.position >= 0 && s.position < s.entrySize) {
    const size_t want = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(count - copied), s.entrySize - s.position));
    const size_t n = ReadAt(s.archive, out + copied, want, s.entryStart + s.position);
    s.position += static_cast<int64_t>(n);
    copied += n;
  }
  return copied;
}

// One line; CR, LF and CR LF each end a line and come back as one LF.
char* WindowGets(FileSlot& s, char* buffer, int size) {
  if (s.buffered < size) Refill(s);
  int n = 0;
  bool ended = false;
  auto consume = [&s] {
    s.index++;
    s.buffered--;
    s.position++;
  };
  while (n < size - 1) {
    if (s.buffered == 0) {
      Refill(s);
      if (s.buffered == 0) break;
    }
    const char c = static_cast<char>(s.buffer[s.index]);
    if (c == '\n' || c == '\r') {
      consume();
      if (c == '\r') {
        if (s.buffered == 0) Refill(s);
        if (s.buffered > 0 && s.buffer[s.index] == '\n') consume();
      }
      buffer[n++] = '\n';
      ended = true;
      break;
    }
    buffer[n++] = c;
    consume();
  }
  buffer[n] = 0;
  if (!ended && n == 0 && s.position >= s.entrySize) {
    s.eof = 1;
    return nullptr;
  }
  s.eof = 0;
  return buffer;
}

ResourcePack* NewPack(uint32_t kind, std::string path) {
  auto* pack = new ResourcePack{};
  pack->kind = kind;
  pack->path = std::move(path);
  return pack;
}

void FreePack(ResourcePack* pack) {
  ArchiveRelease(pack->archive);
  delete pack;
}

bool Refuse(const char* path, const char* why) {
  kv_Log_Printf("[Res] - Archive %s refused: %s", path, why);
  return false;
}

// A read cut short by a quit: the archive is not attached, and nothing was
// wrong with it.
bool Abandon(const char* path) {
  kv_Log_Printf("[Res] - Archive %s: its read was abandoned at the quit: the program is quitting",
                path);
  return false;
}

enum class TableRead { kWhole, kShort, kQuit };

// Reads a table of `count` bytes a piece at a time: `read(done, size)` reads
// the piece at `done` (false when the archive ends first), then a look at the
// quit follows.
template <class Read>
TableRead ReadTable(uint64_t count, ResIndexLook& look, Read read) {
  for (uint64_t done = 0; done < count;) {
    const size_t size = static_cast<size_t>(std::min(count - done, ResIndexLook::kStride));
    if (!read(done, size)) return TableRead::kShort;
    done += size;
    if (look.Pending(size)) return TableRead::kQuit;
  }
  return TableRead::kWhole;
}

// Reads and checks the header, entries and name table of an open archive. A
// large archive is read in pieces, each of which looks at a pending quit:
// one found abandons the archive, and the scan goes on (and finds the quit
// too), so that the program ends in order.
bool ReadLabn(ResourcePack* pack, const char* path) {
  LabArchive* archive = pack->archive;
  const uint64_t fileSize = pack->archiveSize;
  uint8_t header[16];
  if (ReadAt(archive, header, sizeof header, 0) != sizeof header)
    return Refuse(path, "short header");
  if (std::memcmp(header, "LABN", 4) != 0) return Refuse(path, "not a LABN archive");
  const uint32_t version = stdLE_GetU32(header + 4);
  const uint64_t count = stdLE_GetU32(header + 8);
  const uint64_t namesSize = stdLE_GetU32(header + 12);
  if (version > kLabnMaxVersion) return Refuse(path, "unknown version");
  if (16 + 16 * count + namesSize > fileSize) return Refuse(path, "tables run past the end");
  // The data may be any size; the tables are read whole into memory.
  const std::string index = std::string(path) + "'s index";
  const int64_t indexBytes = static_cast<int64_t>(16 * count + namesSize);
  if (!kv_DataBound_Fits(index.c_str(), kvDataFormat::kArchiveIndex, indexBytes)) return false;
  ResIndexLook look;
  // The entries are made as their table is read, a piece at a time through
  // one small buffer, each made once in arrays of their final size. An
  // entry's fault is kept until the name table is read and checked, so that
  // an archive is refused for the fault it always was: a fault of its tables
  // first, then that of its first faulty entry.
  pack->entries.reserve(count);
  ResNameIndex::NamedOffsets named;
  named.reserve(count);
  const char* entryFault = nullptr;
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(16 * count, ResIndexLook::kStride)));
  const auto readEntries = [&](uint64_t done, size_t size) {
    if (ReadAt(archive, piece.data(), size, static_cast<int64_t>(16 + done)) != size) return false;
    for (size_t at = 0; at < size && !entryFault; at += 16) {
      const uint8_t* raw = piece.data() + at;
      PackEntry& e = pack->entries.emplace_back();
      e.nameOffset = stdLE_GetU32(raw);
      e.offset = stdLE_GetU32(raw + 4);
      e.size = stdLE_GetU32(raw + 8);
      e.fourth = stdLE_GetU32(raw + 12);
      if (e.nameOffset >= namesSize) {
        entryFault = "name offset outside the name table";
      } else if (static_cast<uint64_t>(e.offset) + e.size > fileSize) {
        entryFault = "entry data outside the archive";
      }
      named.emplace_back(e.nameOffset, static_cast<uint32_t>((done + at) / 16));
    }
    return true;
  };
  switch (ReadTable(16 * count, look, readEntries)) {
    case TableRead::kShort:
      return Refuse(path, "short entry table");
    case TableRead::kQuit:
      return Abandon(path);
    case TableRead::kWhole:
      break;
  }
  piece = {};
  // The names grow a piece at a time, upper-cased as they come.
  pack->names.reserve(namesSize);
  const auto readNames = [&](uint64_t done, size_t size) {
    pack->names.resize(done + size);
    char* const at = pack->names.data() + done;
    if (ReadAt(archive, at, size, static_cast<int64_t>(16 + 16 * count + done)) != size) {
      return false;
    }
    for (size_t i = 0; i < size; ++i) at[i] = AsciiUpper(at[i]);
    return true;
  };
  switch (ReadTable(namesSize, look, readNames)) {
    case TableRead::kShort:
      return Refuse(path, "short name table");
    case TableRead::kQuit:
      return Abandon(path);
    case TableRead::kWhole:
      break;
  }
  // Every name must end inside the table: its final byte is a terminator.
  if (count > 0 && (namesSize == 0 || pack->names.back() != 0)) {
    return Refuse(path, "name table not terminated");
  }
  if (entryFault) return Refuse(path, entryFault);
  if (!pack->index.Build(pack->names, std::move(named), look)) return Abandon(path);
  return true;
}

ResourcePack* OpenLabn(const char* path) {
  // Opened as data: a regular file inside the search roots, or nothing.
  const int fd = stdFileUtil_OpenData(path, "rb", nullptr);
  if (fd < 0) {
    kv_Log_Printf("[Res] - Archive %s could not be opened", path);
    return nullptr;
  }
  // The watchdog's line names the archive while its index is read.
  const kv_Where where("loading", path);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    Refuse(path, "not a file");
    return nullptr;
  }
  ResourcePack* pack = NewPack(kPackArchive, NormalisePackPath(path, false));
  pack->archive = new LabArchive{fd, {1}};
  pack->archiveSize = static_cast<uint64_t>(st.st_size);
  if (!ReadLabn(pack, path)) {
    FreePack(pack);
    return nullptr;
  }
  Link(pack);
  return pack;
}

ResourcePack* OpenDirectory(const char* path) {
  std::string dir = NormalisePackPath(path, true);
  FileUtilFind* find = FileUtil_NewFind(dir.empty() ? "." : dir.c_str(), kFileUtilFindAll, nullptr);
  if (!find) return nullptr;
  std::vector<std::string> files;
  FileUtilFindResult result;
  // A folder of very many files is listed a while: a quit pending abandons it.
  kvQuitLook quit(1024);
  bool quitting = false;
  while (!quitting && FileUtil_FindNext(find, &result)) {
    if (!(result.attributes & kFileUtilDirectoryFlag)) files.emplace_back(result.name);
    quitting = quit.Pending();
  }
  FileUtil_DisposeFind(find);
  if (quitting) {
    kv_Log_Printf(
        "[Res] - Folder %s: its listing was abandoned at the quit: the program is quitting", path);
    return nullptr;
  }
  if (files.empty()) return nullptr;
  ResourcePack* pack = NewPack(kPackDirectory, dir);
  size_t total = 0;
  for (const std::string& f : files) total += f.size() + 1;
  pack->names.reserve(total);
  pack->entries.resize(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    PackEntry& e = pack->entries[i];
    e.nameOffset = static_cast<uint32_t>(pack->names.size());
    for (char c : files[i]) pack->names.push_back(AsciiUpper(c));
    pack->names.push_back(0);
  }
  pack->hostNames = std::move(files);
  for (PackEntry& e : pack->entries) e.hash = Res_NameHash(pack->NameOf(e));
  Link(pack);
  return pack;
}

}  // namespace

uint32_t Res_NameHash(const char* name) {
  const uint32_t length = static_cast<uint32_t>(std::strlen(name));
  uint32_t h = length | length << 8 | length << 16 | length << 24;
  for (const char* p = name; *p; ++p) {
    const int8_t c = static_cast<int8_t>(AsciiUpper(*p));
    h = ((h << 1) | (h >> 31)) ^ static_cast<uint32_t>(static_cast<int32_t>(c));
  }
  return h;
}

void Res_FileLayerInitialize(HostServices* services) {
  gPlatform = services;
}

void Res_FileLayerShutdown(void) {
  // While the operations are installed somewhere the copy stays in use.
  if (gPlatform != &gPlatformCopy) gPlatform = nullptr;
}

void Res_InstallFileServices(HostServices* services) {
  if (services->fileOpen != Res_FileOpen) gPlatformCopy = *services;
  gPlatform = &gPlatformCopy;
  services->fileOpen = Res_FileOpen;
  services->fileClose = Res_FileClose;
  services->fileRead = Res_FileRead;
  services->fileGets = Res_FileGets;
  services->fileWrite = Res_FileWrite;
  services->fileEof = Res_FileEof;
  services->fileTell = Res_FileTell;
  services->fileSeek = Res_FileSeek;
  services->fileSize = Res_FileSizeByName;
  services->filePrintf = Res_FilePrintf;
  services->fileSetPrivate = Res_FileSetPrivate;
  // Handles are slot numbers now, which the platform's wide line reader
  // cannot take: the layer serves it too.
  services->fileGetws = Res_FileGetws;
  services->fileIdentity = Res_FileIdentity;
  Res_ForgetIdentities();
}

void Res_RestoreFileServices(HostServices* services) {
  if (services->fileOpen != Res_FileOpen) return;  // not installed
  services->fileOpen = gPlatformCopy.fileOpen;
  services->fileClose = gPlatformCopy.fileClose;
  services->fileRead = gPlatformCopy.fileRead;
  services->fileGets = gPlatformCopy.fileGets;
  services->fileWrite = gPlatformCopy.fileWrite;
  services->fileEof = gPlatformCopy.fileEof;
  services->fileTell = gPlatformCopy.fileTell;
  services->fileSeek = gPlatformCopy.fileSeek;
  services->fileSize = gPlatformCopy.fileSize;
  services->filePrintf = gPlatformCopy.filePrintf;
  services->fileGetws = gPlatformCopy.fileGetws;
  services->fileIdentity = gPlatformCopy.fileIdentity;
  gPlatform = services;
  Res_ForgetIdentities();
}

namespace {
// The lowest free slot, 0 when all are in use; the table lock is held.
int FreeSlot() {
  int n = 1;
  while (n <= kResMaxOpenFiles && gSlots[n].handle) ++n;
  return n > kResMaxOpenFiles ? 0 : n;
}
}  // namespace

stdFile_t Res_FileOpen(const char* name, const char* mode) {
  if (!name || !mode) return 0;
  std::lock_guard<std::mutex> table(gTableLock);
  const int n = FreeSlot();
  if (n == 0) return 0;
  FileSlot& s = gSlots[n];
  std::lock_guard<std::mutex> slot(gSlotLocks[n]);
  std::memset(&s, 0, offsetof(FileSlot, buffer));
  std::snprintf(s.mode, sizeof s.mode, "%s", mode);
  const bool reading = (mode[0] == 'r' || mode[0] == 'R') && !std::strchr(mode, '+');
  std::string dataName;
  Hit hit;
  if (reading && !HasSeparator(name) && Lookup(name, false, &hit)) {
    const PackEntry& e = hit.pack->entries[hit.entry];
    if (hit.pack->kind == kPackArchive) {
      s.archive = hit.pack->archive;
      s.archive->refs.fetch_add(1);
      s.entrySize = e.size;
      s.entryStart = e.offset;
      s.handle = 1;
      return n;
    }
    // The directory's entry goes through the resolver as well: a link in a
    // data folder never leads out of the search roots.
    dataName = DirectoryEntryPath(hit.pack, hit.entry);
  } else {
    dataName = name;
  }
  // Every real file, read or written, is opened as data: a regular file
  // reached inside the search roots without a link swapped on the way, never
  // a pipe, and a write never lands on the program's own files. The handle
  // is one of the general library's, as the platform's operations take.
  const stdFile_t file =
      std_FileFromDescriptor(stdFileUtil_OpenData(dataName.c_str(), mode, nullptr), mode);
  if (!file) return 0;
  s.handle = file;
  s.realFile = 1;
  return n;
}

int Res_FileClose(stdFile_t file) {
  const int n = SlotOf(file);
  std::lock_guard<std::mutex> table(gTableLock);
  if (n == 0 || !gSlots[n].handle) return 1;
  std::lock_guard<std::mutex> slot(gSlotLocks[n]);
  FileSlot& s = gSlots[n];
  if (s.realFile) {
    Platform()->fileClose(s.handle);
  } else {
    ArchiveRelease(s.archive);
  }
  std::memset(&s, 0, offsetof(FileSlot, buffer));
  return 0;
}

size_t Res_FileRead(stdFile_t file, void* buffer, size_t count) {
  const int n = SlotOf(file);
  if (n == 0 || !buffer) return 0;
  SlotGuard guard(n);
  FileSlot& s = gSlots[n];
  if (!s.handle) return 0;
  if (s.realFile) return Platform()->fileRead(s.handle, buffer, count);
  return WindowRead(s, static_cast<uint8_t*>(buffer), count);
}

char* Res_FileGets(stdFile_t file, char* buffer, int size) {
  const int n = SlotOf(file);
  if (n == 0 || !buffer || size <= 0) return nullptr;
  SlotGuard guard(n);
  FileSlot& s = gSlots[n];
  if (!s.handle) return nullptr;
  if (size == 1) {
    buffer[0] = 0;
    return buffer;
  }
  if (s.realFile) return Platform()->fileGets(s.handle, buffer, size);
  return WindowGets(s, buffer, size);
}

size_t Res_FileWrite(stdFile_t file, const void* data, size_t count) {
  const int n = SlotOf(file);
  if (n == 0) return 0;
  SlotGuard guard(n);
  FileSlot& s = gSlots[n];
  if (!s.handle || !s.realFile) return 0;
  return Platform()->fileWrite(s.handle, data, count);
}

int Res_FileEof(stdFile_t file) {
  const int n = SlotOf(file);
  if (n == 0) return 1;
  SlotGuard guard(n);
  FileSlot& s = gSlots[n];
  if (!s.handle) return 1;
  return s.realFile ? Platform()->fileEof(s.handle) : s.eof;
}

int64_t Res_FileTell(stdFile_t file) {
  const int n = SlotOf(file);
  if (n == 0) return -1;
  SlotGuard guard(n);
  FileSlot& s = gSlots[n];
  if (!s.handle) return -1;
  return s.realFile ? Platform()->fileTell(s.handle) : s.position;
}

int Res_FileSeek(stdFile_t file, int64_t offset, int origin) {
  const int n = SlotOf(file);
  if (n == 0) return 1;
  SlotGuard guard(n);
  FileSlot& s = gSlots[n];
  if (!s.handle) return 1;
  if (s.realFile) return Platform()->fileSeek(s.handle, offset, origin);
  int64_t target;
  switch (origin) {
    case 0:
      target = offset;
      break;
    case 1:
      target = s.position + offset;
      break;
    case 2:
      target = s.entrySize + offset;
      break;
    default:
      return 1;
  }
  // A position before the entry would read another entry's bytes.
  if (target < 0) return 1;
  const int64_t delta = target - s.position;
  if (delta >= -s.index && delta <= s.buffered) {
    s.index += static_cast<int>(delta);
    s.buffered -= static_cast<int>(delta);
  } else {
    s.index = 0;
    s.buffered = 0;
  }
  s.position = target;
  s.eof = 0;
  return 0;
}

size_t Res_FileIdentity(const char* name, char* buffer, size_t size) {
  if (!name) return stdFileUtil_PutIdentity(std::string(), buffer, size);
  // The file a read of the name opens, as Res_FileOpen finds it.
  Hit hit;
  std::string identity;
  if (!HasSeparator(name) && Lookup(name, false, &hit, false)) {
    if (hit.pack->kind == kPackArchive) {
      // An entry of an archive: the archive's identity and the entry's name,
      // joined by a doubled separator that no path's identity holds.
      identity = stdFileUtil_FileIdentity(hit.pack->path.c_str()) + "//" +
                 hit.pack->NameOf(hit.pack->entries[hit.entry]);
    } else {
      identity = stdFileUtil_FileIdentity(DirectoryEntryPath(hit.pack, hit.entry).c_str());
    }
  } else {
    identity = stdFileUtil_FileIdentity(name);
  }
  return stdFileUtil_PutIdentity(identity, buffer, size);
}

std::vector<std::string> Res_FilePlaces(const char* name) {
  std::vector<std::string> places;
  if (!name) return places;
  if (HasSeparator(name)) {
    const std::string host = HostPathFor(name);
    if (!host.empty() && ::access(host.c_str(), F_OK) == 0) places.push_back(host);
    return places;
  }
  const std::string upper = Upper(name);
  const uint32_t hash = Res_NameHash(upper.c_str());
  for (ResourcePack* pack = gPackHead; pack; pack = pack->next) {
    Hit hit;
    if (!PackHolds(pack, upper, hash, &hit)) continue;
    std::string place = pack->kind == kPackArchive
                            ? pack->path + ":" + pack->NameOf(pack->entries[hit.entry])
                            : DirectoryEntryPath(pack, hit.entry);
    // A folder scanned twice is one place.
    if (std::find(places.begin(), places.end(), place) == places.end())
      places.push_back(std::move(place));
  }
  return places;
}

int64_t Res_FileSizeByName(const char* name) {
  if (!name) return 0;
  Hit hit;
  std::string dataName;
  if (!HasSeparator(name) && Lookup(name, false, &hit)) {
    const PackEntry& e = hit.pack->entries[hit.entry];
    if (hit.pack->kind == kPackArchive) return e.size;
    dataName = DirectoryEntryPath(hit.pack, hit.entry);
  } else {
    dataName = name;
  }
  const int fd = stdFileUtil_OpenData(dataName.c_str(), "rb", nullptr);
  if (fd < 0) return 0;
  struct stat st;
  const int64_t size = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  ::close(fd);
  return size;
}

int Res_FilePrintf(stdFile_t file, const char* format, ...) {
  const int n = SlotOf(file);
  if (n == 0 || !format) return 0;
  char text[1024];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  SlotGuard guard(n);
  FileSlot& s = gSlots[n];
  if (!s.handle || !s.realFile || length < 0) return 0;
  const size_t count = std::min<size_t>(static_cast<size_t>(length), sizeof text - 1);
  return static_cast<int>(Platform()->fileWrite(s.handle, text, count));
}

char16_t* Res_FileGetws(stdFile_t file, char16_t* buffer, int size) {
  const int n = SlotOf(file);
  if (n == 0 || !buffer || size <= 0) return nullptr;
  SlotGuard guard(n);
  FileSlot& s = gSlots[n];
  if (!s.handle) return nullptr;
  if (s.realFile) {
    return Platform()->fileGetws ? Platform()->fileGetws(s.handle, buffer, size) : nullptr;
  }
  return stdLE_ReadUtf16Line(buffer, size,
                             [&s](uint8_t* pair) { return WindowRead(s, pair, 2) == 2; });
}

int Res_FileSetPrivate(stdFile_t file) {
  const int n = SlotOf(file);
  if (n == 0) return 0;
  std::lock_guard<std::mutex> slot(gSlotLocks[n]);
  gSlots[n].isPrivate = 1;
  return 0;
}

ResourcePack* Res_OpenPack(const char* path) {
  if (!path) return nullptr;
  const size_t length = std::strlen(path);
  ResourcePack* pack = length == 0 || path[length - 1] == '\\' || path[length - 1] == '/'
                           ? OpenDirectory(path)
                           : OpenLabn(path);
  if (pack) Res_ForgetIdentities();
  return pack;
}

void Res_MovePackToFront(const char* path) {
  const std::string dirKey = NormalisePackPath(path, true);
  const std::string fileKey = NormalisePackPath(path, false);
  for (ResourcePack* pack = gPackHead; pack; pack = pack->next) {
    const std::string& key = pack->kind == kPackDirectory ? dirKey : fileKey;
    if (pack->path == key) {
      Unlink(pack);
      Link(pack);
      Res_ForgetIdentities();
      return;
    }
  }
}

void Res_ClosePacks(void) {
  while (ResourcePack* pack = gPackHead) {
    Res_SettlePack(pack);
    Unlink(pack);
    FreePack(pack);
  }
  stdDataFolders_ClearRoots();
  Res_ForgetIdentities();
  std::lock_guard<std::mutex> lock(gRecentLock);
  std::memset(gRecent, 0, sizeof gRecent);
  gRecentIndex = 0;
}

int Res_FindLooseFile(const char* name, char* pathOut, int size) {
  if (!name || !pathOut || size <= 0) return 0;
  Hit hit;
  if (!Lookup(name, true, &hit)) return 0;
  const std::string path = HostPathFor(DirectoryEntryPath(hit.pack, hit.entry).c_str());
  if (path.empty()) return 0;
  std::snprintf(pathOut, static_cast<size_t>(size), "%s", path.c_str());
  return 1;
}

int Res_PackCount(void) {
  int count = 0;
  for (ResourcePack* pack = gPackHead; pack; pack = pack->next) ++count;
  return count;
}

const char* Res_PackPathAt(int index) {
  ResourcePack* pack = gPackHead;
  for (; pack && index > 0; --index) pack = pack->next;
  return pack && index == 0 ? pack->path.c_str() : nullptr;
}

int Res_FindRecentHit(const char* upperName, ResourcePack** pack, const char** packName,
                      uint32_t* hash) {
  std::lock_guard<std::mutex> lock(gRecentLock);
  for (int i = 1; i <= 16; ++i) {
    const RecentHit& hit = gRecent[(gRecentIndex - i + 16) % 16];
    if (!hit.pack) continue;
    const PackEntry& e = hit.pack->entries[hit.entry];
    if (std::strcmp(hit.pack->NameOf(e), upperName) == 0) {
      *pack = hit.pack;
      *packName = hit.pack->NameOf(e);
      *hash = Res_NameHash(upperName);
      return 1;
    }
  }
  return 0;
}
