// The guard of the program's own files: what nothing a script or a data file
// names may write, and what a script may not read. The program's own entries
// lie at the top of the game folder: the save folder (saves, settings, the
// program cache and the list of outputs live in it), the logs and the crash
// reports. The opener (stdFileUtil.cpp) asks the guard about each folder on
// its way and about the file it opened.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/kv_PlatformFile.h"
#include "platform/kv_Save.h"
#include "platform/steam/steam_api.h"
#include "std/stdFileUtil.h"
#include "std/stdFileUtil_Internal.h"

namespace {

// The program's own entries at the top of the game folder, as the program
// names them.
std::vector<std::string> ProgramOwnEntries() {
  std::string saves = kv_Save_GetWriteDirectory();
  while (!saves.empty() && (saves.back() == '/' || saves.back() == '\\')) saves.pop_back();
  std::vector<std::string> entries = {kv_Log_FileName, kv_Log_DebugFileName,
                                      kv_Log_ResourceFileName, kSteamStandIn_CrashFile,
                                      kStdAssertFileName};
  if (!saves.empty()) entries.push_back(saves);
  return entries;
}

// Whether the opens of this thread are a script's reads
// (stdFileUtil_SetScriptReads).
thread_local bool t_scriptReads = false;

}  // namespace

namespace stdfileutil {

std::vector<Identity> ProgramOwnIdentities(int gameFd) {
  std::vector<Identity> out;
  for (const std::string& entry : ProgramOwnEntries()) {
    struct stat st;
    if (fstatat(gameFd, entry.c_str(), &st, 0) == 0) out.push_back(IdentityOf(st));
  }
  return out;
}

bool IsProgramOwn(const std::vector<Identity>& own, const struct stat& st) {
  return std::find(own.begin(), own.end(), IdentityOf(st)) != own.end();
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
