// The guard of the program's own files: what nothing a script or a data file
// names may write, and what a script may not read or list. The program's own
// entries lie at the top of the game folder: the save folder (saves,
// settings, the program cache and the list of outputs live in it), the logs
// and the crash reports. The resolver may find the save folder under another
// spelling (a game that ships `saves/`), so the guard knows each entry by what
// the resolver finds for its name and, besides, by its name in any letter
// case. The opener (stdFileUtil.cpp) asks the guard about the name, about
// each folder on its way and about the file it opened.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/kv_PlatformFile.h"
#include "platform/kv_Save.h"
#include "platform/steam/steam_api.h"
#include "std/stdFileUtil.h"
#include "std/stdFileUtil_Internal.h"

using namespace stdfileutil;

namespace {

// The save folder's name as the program gives it, without a separator at its end.
std::string SaveFolderName() {
  std::string saves = kv_Save_GetWriteDirectory();
  while (!saves.empty() && (saves.back() == '/' || saves.back() == '\\')) saves.pop_back();
  return saves;
}

// The program's own entries at the top of the game folder, as the program
// names them.
std::vector<std::string> ProgramOwnEntries() {
  const std::string saves = SaveFolderName();
  std::vector<std::string> entries = {kv_Log_FileName, kv_Log_DebugFileName,
                                      kv_Log_ResourceFileName, kSteamStandIn_CrashFile,
                                      kStdAssertFileName};
  if (!saves.empty()) entries.push_back(saves);
  return entries;
}

// Whether this thread's opens are a script's reads (stdFileUtil_SetScriptReads).
thread_local bool t_scriptReads = false;

// The save folder holds a few thousand entries (its slots and the program
// cache, both bounded); a walk for a file's other names stops past this many
// and counts the file as the program's.
constexpr size_t kSaveFolderMostEntries = 65536;
// Slots and the program cache lie one folder down; the walk goes three
// levels below the save folder, room to spare, and no deeper.
constexpr int kSaveFolderDepth = 3;

// Whether the folder (an open descriptor, which this closes) or one below it
// holds a name of the file; each entry met takes one of *left, and once none
// is left the answer is yes.
bool HoldsName(int fd, const Identity& file, int depth, size_t* left) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return false;
  }
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(dir);
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (*left == 0) {
      found = true;
      break;
    }
    --*left;
    const bool folder = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
    if (entry->d_ino != file.ino && !(folder && depth > 0)) continue;
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      found = IdentityOf(st) == file;
    } else if (S_ISDIR(st.st_mode) && depth > 0) {
      const int below =
          openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      found = below >= 0 && HoldsName(below, file, depth - 1, left);
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

namespace stdfileutil {

OwnFiles GatherOwnFiles() {
  OwnFiles own;
  const std::string saves = SaveFolderName();
  for (const std::string& entry : ProgramOwnEntries()) {
    std::string host;
    struct stat st;
    MatchInGameFolder(entry.c_str(), &host);
    if (host.empty() || stat(host.c_str(), &st) != 0) continue;
    own.entries.push_back(IdentityOf(st));
    if (entry == saves && S_ISDIR(st.st_mode)) own.saveFolder = host;
  }
  return own;
}

bool IsOwnEntry(const OwnFiles& own, const struct stat& st) {
  return std::find(own.entries.begin(), own.entries.end(), IdentityOf(st)) != own.entries.end();
}

bool NamedInSaveFolder(const OwnFiles& own, const struct stat& file) {
  if (own.saveFolder.empty() || !S_ISREG(file.st_mode) || file.st_nlink < 2) return false;
  const int fd = open(own.saveFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat folder;
  // Hard links never leave their file system.
  if (fd < 0 || fstat(fd, &folder) != 0 || folder.st_dev != file.st_dev) {
    if (fd >= 0) close(fd);
    return false;
  }
  size_t left = kSaveFolderMostEntries;
  return HoldsName(fd, IdentityOf(file), kSaveFolderDepth, &left);
}

bool IsOwnTopName(std::string_view name) {
  const std::string text(name);
  for (const std::string& entry : ProgramOwnEntries()) {
    if (strcasecmp(entry.c_str(), text.c_str()) == 0) return true;
  }
  return false;
}

bool ScriptReads() {
  return t_scriptReads;
}

}  // namespace stdfileutil

int stdFileUtil_SetScriptReads(int on) {
  const bool before = t_scriptReads;
  t_scriptReads = on != 0;
  return before ? 1 : 0;
}
