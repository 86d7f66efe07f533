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
// (writing = true), with what else the resolver found. With readAgain false
// a miss trusts the cached listings (a file's identity asks so: a folder
// that changed is read again by the open that follows).
int Resolve(const char* name, std::string* hostPath, bool writing,
            ResolvedName* resolved = nullptr, bool readAgain = true);

// What OpenData opens: the named file; the named folder, to be listed (it
// opens for reading as a folder does, with the same checks); or, for a file
// that a write is to make, the folder it goes into, with every check of that
// write made on the way and the file not there yet (else -1 with EEXIST).
enum class OpenAs { kFile, kFolder, kFolderOfNewFile };

// stdFileUtil_OpenData; logged (may be null) tells whether a refusal was
// logged, realPath (may be null) receives the real path of what was opened
// (for kFolderOfNewFile, of the file to be made).
int OpenData(const char* name, const char* mode, std::string* hostPath, bool* logged = nullptr,
             OpenAs as = OpenAs::kFile, std::string* realPath = nullptr);

// The host path of a name below the game folder as the resolver gives it:
// each component matched without case, and from the first one missing on the
// rest as given (links are not looked at, nothing is logged, and a cached
// listing is not read again for a miss: the guard asks this for every
// guarded open). False when a component is missing.
bool MatchInGameFolder(const char* name, std::string* hostPath);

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

// The program's own entries as a guarded open finds them, by the host paths
// the resolver gives for their names (a link in their place is followed:
// what it leads to is theirs).
struct OwnFiles {
  std::vector<Identity> entries;  // those that exist
  std::string saveFolder;         // the save folder's host path; "" when there is none
};
OwnFiles GatherOwnFiles();

// Whether a folder or file met on the way is one of the program's own entries.
bool IsOwnEntry(const OwnFiles& own, const struct stat& st);

// Whether the first component of a name below the game folder is one of the
// program's own entries, in any letter case: everything in a folder named as
// the save folder is the program's, however the game spells it.
bool IsOwnTopName(std::string_view name);

// Whether a regular file with other names (hard links) has one in the save
// folder, or below it.
bool NamedInSaveFolder(const OwnFiles& own, const struct stat& file);

// Whether this thread's opens are a script's reads (stdFileUtil_SetScriptReads).
bool ScriptReads();

}  // namespace stdfileutil
