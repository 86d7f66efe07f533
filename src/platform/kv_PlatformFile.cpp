#include "platform/kv_PlatformFile.h"

#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/kv_Log.h"
#include "platform/kv_Watchdog.h"
#include "platform/stdCallTable.h"

namespace {

// The rows the platform calls through and the rows the program installed.
stdCallTable<kvPlatformFileCalls> g_calls;

int NoResolver(const char* name, std::string* hostPath) {
  if (hostPath) hostPath->clear();
  kv_Log_Printf("No path resolver installed: %s cannot be found", name ? name : "(null)");
  return 0;
}

std::atomic<unsigned> g_tempCounter{0};

// Temporary files of the writes under way in this program (host paths).
std::mutex g_underWayMutex;
std::set<std::string> g_underWay;

void NoteUnderWay(const std::string& temp, bool underWay) {
  std::lock_guard<std::mutex> lock(g_underWayMutex);
  if (underWay) {
    g_underWay.insert(temp);
  } else {
    g_underWay.erase(temp);
  }
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Creates each folder along a host path ('/' separators); existing ones are fine.
bool MakeFolders(const std::string& host) {
  for (size_t pos = 1; pos <= host.size(); ++pos) {
    if (pos != host.size() && host[pos] != '/') continue;
    const std::string folder = host.substr(0, pos);
    if (folder == "." || folder == ".." || folder.back() == '/') continue;
    if (mkdir(folder.c_str(), 0777) == 0) {
      kv_PlatformFile_NoteEntryChanged(folder.c_str());
      continue;
    }
    struct stat st;
    if (errno != EEXIST || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      kv_Log_Printf("Unable to create directory %s: %s", folder.c_str(), std::strerror(errno));
      return false;
    }
  }
  return true;
}

}  // namespace

bool kv_Platform_WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

int kv_Platform_OpenOwnFile(const char* hostPath, int flags) {
  if (!hostPath) {
    errno = EINVAL;
    return -1;
  }
  const bool writes = (flags & O_ACCMODE) != O_RDONLY;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int more = attempt == 0 ? 0 : O_EXCL;
    const int fd =
        open(hostPath, (flags & ~O_TRUNC) | more | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat st;
    int error = EINVAL;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && writes && st.st_nlink > 1) {
      // A file with other names (hard links): a write through this one would
      // change it under the others too. One that is to be emptied anyway
      // gives way to a new file of this name; any other is refused.
      close(fd);
      if (attempt == 0 && (flags & O_TRUNC) && (flags & O_CREAT) && unlink(hostPath) == 0) {
        continue;
      }
      errno = EMLINK;
      return -1;
    }
    if (regular) {
      const int status = fcntl(fd, F_GETFL);
      if (status != -1 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0 &&
          (!(flags & O_TRUNC) || ftruncate(fd, 0) == 0)) {
        return fd;
      }
      error = errno;
    }
    close(fd);
    errno = error;
    return -1;
  }
  errno = EMLINK;
  return -1;
}

kvPlatformFileCalls& kv_PlatformFile_Calls(void) {
  return g_calls.live;
}

void kv_PlatformFile_SetCalls(const kvPlatformFileCalls* calls) {
  g_calls.Install(calls);
}

void kv_PlatformFile_ResetCalls(void) {
  g_calls.Reset();
}

int kv_PlatformFile_ResolvePath(const char* name, std::string* hostPath) {
  return g_calls.live.resolvePath ? g_calls.live.resolvePath(name, hostPath)
                                  : NoResolver(name, hostPath);
}

int kv_PlatformFile_ResolveWritePath(const char* name, std::string* hostPath) {
  return g_calls.live.resolveWritePath ? g_calls.live.resolveWritePath(name, hostPath)
                                       : NoResolver(name, hostPath);
}

void kv_PlatformFile_NoteEntryChanged(const char* hostPath) {
  if (g_calls.live.noteEntryChanged) g_calls.live.noteEntryChanged(hostPath);
}

int kv_PlatformFile_OpenData(const char* name, const char* mode) {
  if (g_calls.live.openData) return g_calls.live.openData(name, mode, nullptr);
  std::string ignored;
  NoResolver(name, &ignored);
  return -1;
}

int kv_Platform_MakeDirectory(const char* path) {
  if (!path || !*path) return 0;
  std::string host;
  kv_PlatformFile_ResolveWritePath(path, &host);
  return !host.empty() && MakeFolders(host) ? 1 : 0;
}

std::string kv_Platform_NewWriteToken(void) {
  return std::to_string(getpid()) + "_" + std::to_string(g_tempCounter.fetch_add(1));
}

std::string kv_Platform_TemporaryPrefix(const std::string& file) {
  return file + ".tmp";
}

bool kv_Platform_WriteUnderWay(const std::string& tempHost) {
  std::lock_guard<std::mutex> lock(g_underWayMutex);
  return g_underWay.count(tempHost) != 0;
}

int kv_Platform_WritePending(const void* data, size_t size, const char* path,
                             const std::string& token, kv_PendingFile* pending) {
  pending->host.clear();
  pending->temp.clear();
  pending->name = path ? path : "";
  if (!data || size == 0 || !path || !*path || IsSeparator(path[std::strlen(path) - 1])) return 0;
  std::string host;
  kv_PlatformFile_ResolveWritePath(path, &host);
  if (host.empty()) return 0;  // a name the resolver refused
  const size_t slash = host.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(host.substr(0, slash))) return 0;

  const std::string temp = kv_Platform_TemporaryPrefix(host) + token;
  NoteUnderWay(temp, true);
  // Never through a link planted under the temporary name.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    kv_Log_Printf("Unable to write %s: %s", path, std::strerror(errno));
    NoteUnderWay(temp, false);
    return 0;
  }
  // In blocks, each a sign of life for the quit watchdog: a save being
  // written at the quit is finished first, however slow the disk.
  constexpr size_t kBlock = size_t{1} << 20;
  const auto* bytes = static_cast<const unsigned char*>(data);
  bool ok = true;
  kv_Watchdog_WriteGoesOn();
  for (size_t done = 0; ok && done < size; done += kBlock) {
    ok = kv_Platform_WriteAll(fd, bytes + done, std::min(kBlock, size - done));
    kv_Watchdog_WriteGoesOn();
  }
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  kv_Watchdog_WriteGoesOn();
  pending->host = host;
  pending->temp = temp;
  if (!ok) {
    kv_Log_Printf("Unable to write %s: %s", path, std::strerror(errno));
    kv_Platform_DiscardPending(pending);
    return 0;
  }
  return 1;
}

namespace {

// A rename lasts through a power cut once its folder is flushed too: the
// file's own flush keeps its bytes, not the name it was given.
bool FlushFolderOf(const std::string& host) {
  const size_t slash = host.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : host.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace

int kv_Platform_CommitPending(kv_PendingFile* pending) {
  if (pending->temp.empty()) return 0;
  const bool ok = rename(pending->temp.c_str(), pending->host.c_str()) == 0;
  if (!ok) {
    kv_Log_Printf("Unable to write %s: %s", pending->name.c_str(), std::strerror(errno));
  } else {
    NoteUnderWay(pending->temp, false);
    pending->temp.clear();
    // The new file is in place either way; only its lasting is in doubt.
    if (!FlushFolderOf(pending->host))
      kv_Log_Printf("%s is written, but its folder could not be flushed: %s", pending->name.c_str(),
                    std::strerror(errno));
  }
  kv_PlatformFile_NoteEntryChanged(pending->host.c_str());
  return ok ? 1 : 0;
}

void kv_Platform_DiscardPending(kv_PendingFile* pending) {
  if (pending->temp.empty()) return;
  unlink(pending->temp.c_str());
  NoteUnderWay(pending->temp, false);
  pending->temp.clear();
}

void kv_Platform_KeepPending(kv_PendingFile* pending) {
  if (pending->temp.empty()) return;
  NoteUnderWay(pending->temp, false);
  pending->temp.clear();
}

void kv_Platform_RemoveStaleTemporaries(const std::string& host) {
  const size_t slash = host.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : host.substr(0, slash ? slash : 1);
  const std::string prefix =
      kv_Platform_TemporaryPrefix(slash == std::string::npos ? host : host.substr(slash + 1));
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  bool removed = false;
  while (const dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    // Spelled as the writer spells its temporary files.
    const std::string temp =
        (slash == std::string::npos ? std::string() : host.substr(0, slash + 1)) + entry->d_name;
    if (kv_Platform_WriteUnderWay(temp)) continue;
    if (unlink(temp.c_str()) == 0) {
      kv_Log_Printf("Removed %s, left by a write that was cut short", temp.c_str());
      removed = true;
    }
  }
  closedir(dir);
  if (removed) kv_PlatformFile_NoteEntryChanged(host.c_str());
}

int kv_Platform_WriteFile(const void* data, size_t size, const char* path) {
  std::string host;
  if (path && kv_PlatformFile_ResolveWritePath(path, &host)) {
    kv_Platform_RemoveStaleTemporaries(host);
  }
  kv_PendingFile pending;
  if (!kv_Platform_WritePending(data, size, path, kv_Platform_NewWriteToken(), &pending)) return 0;
  if (kv_Platform_CommitPending(&pending)) return 1;
  kv_Platform_DiscardPending(&pending);
  return 0;
}

int kv_Platform_FileExists(const char* path, const char* mode) {
  if (!path || !mode) return 0;
  // Opened for reading through the resolver's opener: only a regular file
  // inside the search roots counts (a folder is no file, nor on Windows, and
  // a pipe is never waited on).
  const int fd = kv_PlatformFile_OpenData(path, "rb");
  if (fd < 0) return 0;
  close(fd);
  return 1;
}
