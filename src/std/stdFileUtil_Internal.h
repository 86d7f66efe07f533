// What the three files of the file utilities share: the path resolver and
// the opener (stdFileUtil.cpp), the guard of the program's own files
// (stdFileUtil_Guard.cpp) and the list and budget of the files that scripts
// and tools write (stdFileUtil_Ledger.cpp). Internal to the general library.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

namespace stdfileutil {

// --- The resolver and the opener (stdFileUtil.cpp) ----------------------------

// What the resolver found beyond the host path: whether a symbolic link lies
// on the way (the entry itself or a folder above it), and the path below the
// folder the name was looked up in, components as matched.
struct ResolvedName {
  bool throughLink = false;
  std::string relative;
};

// stdFileUtil_ResolvePath (writing = false) and stdFileUtil_ResolveWritePath
// (writing = true), with what else the resolver found.
int Resolve(const char* name, std::string* hostPath, bool writing,
            ResolvedName* resolved = nullptr);

// stdFileUtil_OpenData; logged (may be null) tells whether a refusal was logged.
int OpenData(const char* name, const char* mode, std::string* hostPath, bool* logged = nullptr);

// folder + '/' + name ("" stands for the current folder).
std::string Join(const std::string& folder, std::string_view name);

// --- The guard of the program's own files (stdFileUtil_Guard.cpp) ------------

// A file's identity on disk.
struct Identity {
  dev_t dev;
  ino_t ino;
  bool operator==(const Identity& other) const { return dev == other.dev && ino == other.ino; }
};

inline Identity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino};
}

// The identities of the program's own entries that exist, as reached from the
// game folder (a link in their place is followed: what it leads to is theirs).
std::vector<Identity> ProgramOwnIdentities(int gameFd);

bool IsProgramOwn(const std::vector<Identity>& own, const struct stat& st);

// Whether a name at the top of the game folder is one of the program's own
// entries, in any letter case.
bool IsOwnTopName(std::string_view name);

// Whether this thread's opens are a script's reads (stdFileUtil_SetScriptReads).
bool ScriptReads();

}  // namespace stdfileutil
