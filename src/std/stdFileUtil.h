// Directory searches, directory and file removal, file-name helpers, the
// resolver that turns data names into host paths, and the engine's
// file-search module (at the end).
//
// Names that come from data files and scripts use the backslash as separator
// (a slash works too) and any letter case, as they did on a case-insensitive
// file system. Every operation here that touches the disk first passes its
// name through stdFileUtil_ResolvePath; the stdFileName helpers only take
// names apart and put them together and never touch the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "std/std.h"
#include "std/stdModule.h"

// Room for a name in a search result (the name without its directory).
constexpr int kFileNameSize = 260;
// Room for a search pattern (directory and wildcard part).
constexpr int kFindPatternSize = 4096;

// The directory attribute reported in FileSearchResult::isDirectory.
constexpr int32_t kFileAttributeDirectory = 0x10;

// One step's answer of a directory search; owned by the caller.
struct FileSearchResult {
  char name[kFileNameSize];  // the entry's name without its directory
  int32_t isDirectory;       // kFileAttributeDirectory for a directory, 0 for a file
  uint32_t writeTime;        // low word of the last-write time (100 ns units since 1601)
};

// One directory search, made by stdFileUtil_NewFind and freed by
// stdFileUtil_DisposeFind (memory of the services record).
//   mode 0: path + "\*.*", every entry
//   mode 1: path + "\*.*", files only
//   mode 2: path + "\*.*", directories only
//   mode 3: path + "\" + pattern when the pattern holds a dot, else path + "\*." + pattern
//   mode 4: the pattern alone (the path is ignored)
//   above 4: the path alone
struct FileSearch {
  int32_t reserved0;
  int32_t reserved1;  // cleared by stdFileUtil_ResetFind
  void* findHandle;   // the open directory; null before the first step
  int32_t mode;
  int32_t patternTooLong;          // the pattern did not fit: the search finds nothing
  char pattern[kFindPatternSize];  // the pattern as built from path, mode and pattern
  char lastName[kFileNameSize];    // the last name found
};

FileSearch* stdFileUtil_NewFind(const char* path, int mode, const char* pattern);
// 1 when an entry was found and written to the result, 0 when none is left
// (or the search is null, or it could not start). The first step opens the
// folder as stdFileUtil_OpenData opens a file to read.
int stdFileUtil_FindNext(FileSearch* search, FileSearchResult* result);
void stdFileUtil_DisposeFind(FileSearch* search);
// Closes the directory when one was opened; the search starts again at the next step.
void stdFileUtil_ResetFind(FileSearch* search);
int stdFileUtil_FindFirstMatch(const char* path, int mode, const char* pattern,
                               FileSearchResult* result);
int stdFileUtil_CountMatches(const char* path, int mode, const char* pattern);

// Non-zero on success.
int stdFileUtil_MakeDir(const char* path);
// 1 when at least one entry matches the path or pattern, else 0; no search stays open.
int stdFileUtil_FileExists(const char* path);
int stdFileUtil_RemoveDir(const char* path);
int stdFileUtil_DeleteFile(const char* path);
// Deletes a directory with everything below it; symbolic links are removed,
// never followed. Non-zero when everything was deleted.
int stdFileUtil_DeleteTree(const char* path);

// Windows wildcard match without regard to letter case: '*' any run, '?' one
// character, "*.*" every name, a pattern ending in ".*" also matches the name
// without an extension, a pattern ending in '.' matches names without a dot.
bool stdFileUtil_MatchPattern(const char* pattern, const char* name);

// --- Path resolver ---------------------------------------------------------
//
// Turns a data name (separators '\' or '/', any letter case) into a host path:
// the name is split on both separators and each component is matched against
// the directory's entries without regard to case (exact spelling preferred).
// Directory listings are cached until the folder changes: a miss costs a
// look-up, and the folder is read again before a miss fails only once its
// times moved (another program made, renamed or removed an entry there; the
// program's own changes are noted at once). A name that starts with a
// separator or with a drive letter and a colon resolves from the game folder,
// never from the file-system root; a name that starts with the game folder's
// own absolute path is taken as relative to it.
//
// A name that starts with the absolute path of an extra search root (the
// player's -p folder, stdFileUtil_AddSearchRoot) resolves below that root;
// every other absolute name resolves from the game folder.
//
// A name never leads out of the search roots. A ".." takes back the
// component before it; one that would climb above the folder the name is
// looked up in is refused. So is a name whose real path (symbolic links
// followed) lies outside the game folder and the extra roots, and a name that
// passes through a link pointing at nothing. A refused name answers 0 with an
// empty hostPath, and a log line says so.
//
// Returns 1 when every component was found. Otherwise returns 0 and hostPath
// holds the components that were found followed by the rest as given (joined
// with '/'), which is the path to use for creating a new entry.
int stdFileUtil_ResolvePath(const char* name, std::string* hostPath);
// The same for a name that is to be written, created or removed: only the
// game folder counts as a root (an absolute name inside an extra root resolves
// from the game folder like any other).
int stdFileUtil_ResolveWritePath(const char* name, std::string* hostPath);

// The identity of the file a data name reads: the host path the resolver
// finds for it, absolute, through its links when the file is there, with
// '/' separators and letters in one case. Every spelling the resolver
// accepts for one file ("Costumes\\walker.cos", "costumes/./WALKER.COS",
// "Animation/../Costumes/walker.cos") has the one identity, so a table that
// loads by name and keys on it loads a file once. A name the resolver
// refuses keeps its own spelling, folded the same way. The services
// record's fileIdentity answers it for the installed file layer (which may
// serve a bare name from an archive); use stdFileUtil_IdentityThrough.
std::string stdFileUtil_FileIdentity(const char* name);
// The identity of a name through the record's file layer (its fileIdentity
// slot; this library's own when the slot is empty).
std::string stdFileUtil_IdentityThrough(const HostServices* hs, const char* name);
// The identity of one cache entry's name, found again only when the entry
// is given another name.
class stdFileIdentityOf {
 public:
  const std::string& Of(const HostServices* hs, const char* name) {
    if (!found_ || name_ != name) {
      name_ = name;
      identity_ = stdFileUtil_IdentityThrough(hs, name);
      found_ = true;
    }
    return identity_;
  }

 private:
  bool found_ = false;
  std::string name_;
  std::string identity_;
};
// Writes an identity into a slot's buffer as snprintf writes (cut to size - 1,
// terminated when size is above 0) and answers its full length.
size_t stdFileUtil_PutIdentity(const std::string& identity, char* buffer, size_t size);
// The record's fileIdentity slot of this library: stdFileUtil_FileIdentity.
size_t stdFileUtil_FileIdentitySlot(const char* name, char* buffer, size_t size);

// Opens a data name as fopen's mode says ('r', 'w' or 'a', '+' for both ways;
// 'b' and 't' change nothing) and answers the open descriptor (close-on-exec,
// blocking) or -1. The name is resolved as above (for writing when the mode
// writes) and the file is then reached from the root it resolved under one
// folder at a time, never through a symbolic link, so a link swapped after
// the check never lets another file through. Only a regular file is taken:
// a pipe or a device is refused at once, never waited on. A name that writes
// never reaches the program's own files: the save folder with everything in
// it (saves, settings, the program cache) and the logs and crash reports at
// the top of the game folder, known by what the resolver finds for their
// names and by those names in any letter case, nor a file with other names
// (hard links), whose other names a write would change too. "w" modes empty
// the file only once it has passed every check. A name that writes never follows a symbolic link
// either, not even one inside the game folder, at the file or at a folder on
// the way. A refusal has a log line; a missing file has none.
// hostPath (may be null) receives the host path opened.
int stdFileUtil_OpenData(const char* name, const char* mode, std::string* hostPath);

// A file that a script or a tool asks to write (a music recording, a
// screenshot, the resource report, the light manager's saved copy of a set)
// never replaces one the game reads: the name may only be new, or a file
// that such a write made (in this run or an earlier one: the save folder
// keeps their list, one line added for each new file). The name is checked
// as stdFileUtil_OpenData checks a write (a link is refused), a name with a
// control character is refused, and a new file is made empty at once. The
// listed files together take at most stdFileUtil_kOutputBytesMost bytes (their
// sizes when a run first claims, and what the run writes) and number at most
// stdFileUtil_kOutputFilesMost, across runs: past either a new file is
// refused, while a listed one may still be replaced (its bytes given back);
// deleting listed files makes room. bytes is what this file is expected to
// take (a recording spends as it goes, stdFileUtil_SpendOutputBytes); it is
// charged until the next claim, which charges the file what it holds then,
// so the budget counts what the outputs wrote. 1 when the writer may open
// the name for writing; 0 and one log line when not.
constexpr uint64_t stdFileUtil_kOutputBytesMost = uint64_t{512} << 20;
constexpr size_t stdFileUtil_kOutputFilesMost = 1024;
int stdFileUtil_ClaimOutput(const char* name, uint64_t bytes);
// Writes an output whole, as stdFileUtil_ClaimOutput allows (its bytes the
// claim's): the bytes go to a temporary file beside it, which then takes the
// name, so the output is the old file or the new one whatever happens, and
// the list of outputs names the new file before it takes the name. 1 when the
// output holds the bytes; 0 and a log line when not (a new output's empty
// file then goes). size must be above 0.
int stdFileUtil_WriteOutput(const char* name, const void* data, size_t size);
// Removes a file that a claim made and nothing was written into (the writer
// failed): an empty output of the list goes, anything else stays.
void stdFileUtil_DropEmptyOutput(const char* name);
// Takes more bytes from the outputs' budget for the output claimed under
// this name (a recording, as it goes): 1, or 0 (and a log line the first
// time) when the budget is spent.
int stdFileUtil_SpendOutputBytes(const char* name, uint64_t bytes);
// Forgets the list and the budget (tests only).
void stdFileUtil_ResetOutputsForTest(void);
// Lets the writes of the list of outputs put at most this many more bytes on
// the disk, as a disk that fills does: an append past it writes what fits and
// fails with ENOSPC, a write of the whole list (aside) fails whole. Below 0,
// no limit (tests only).
void stdFileUtil_LimitOutputListWritesForTest(int64_t bytes);

// Marks the opens of this thread as a script's reads (on) or not (off) and
// answers the mark it had: while it is on, a read through stdFileUtil_OpenData
// or a search (stdFileUtil_FindNext) never reaches the program's own files
// either (the save folder with everything in it, the logs and the crash
// reports), by any name, link or hard link into the save folder; a refusal
// has a log line. The script runtime's file reads and the scripts' file
// searches are marked.
int stdFileUtil_SetScriptReads(int on);

// A file handle of the general library's own file services (the defaults
// std_FillServices installs) over an open descriptor, with an fopen mode that
// suits how it was opened. The handle owns the descriptor: 0 when it cannot be
// made, and the descriptor is closed then.
stdFile_t std_FileFromDescriptor(int fd, const char* mode);

// The file the general library's assertion report goes to, in the current
// folder; it is written without following a link and never into a pipe.
constexpr const char kStdAssertFileName[] = "assert.txt";

// The folder that names resolve from ("" = the current directory, the default).
void stdFileUtil_SetGameFolder(const char* hostFolder);

// Adds a folder outside the game folder whose files may be read (the -p data
// folder). The folder is the player's own host path: relative to the current
// directory unless absolute, each component matched without regard to case.
// Returns the folder's absolute host path as matched, or "" when it is no
// folder (nothing is added then).
std::string stdFileUtil_AddSearchRoot(const char* hostFolder);
// Forgets every extra root.
void stdFileUtil_ClearSearchRoots(void);
// The extra roots as real absolute paths, in the order they were added.
std::vector<std::string> stdFileUtil_GetSearchRootsForTest(void);

// Tells the resolver that the program created, renamed or removed the entry at
// this host path: the cached listing of the folder holding it (and its own,
// when it is a folder) is dropped.
void stdFileUtil_NoteEntryChanged(const char* hostPath);
// Drops every cached listing.
void stdFileUtil_ForgetAllFolders(void);
// How many folder listings the resolver has read since the program started.
size_t stdFileUtil_FolderReadsForTest(void);

// --- File names (backslash separators) ---------------------------------------
//
// Sizes count the terminator; every copy is bounded by the size given and
// always terminated when the size is above 0.

// Just after the last backslash, or the path itself.
const char* stdFileName_GetFileName(const char* path);
// Just after the last dot of the file-name part; null when that part has none.
const char* stdFileName_GetExtension(const char* path);
// 0 when the path has an extension (or the addition does not fit: the path is
// unchanged); else appends "." and the extension and returns 1.
int stdFileName_AddDefaultExtension(char* path, size_t size, const char* extension);
// Replaces the extension (or adds one). Returns 1, or 0 with the path unchanged
// when the result would not fit.
int stdFileName_ChangeExtension(char* path, size_t size, const char* extension);
// Cuts the path at the dot of its extension; returns where the extension was, or null.
char* stdFileName_StripExtension(char* path);
// Cuts the extension's text but keeps the dot; returns its position, or null.
char* stdFileName_ClearExtension(char* path);
// Keeps the part after the last colon and the last backslash, cut at its last dot.
void stdFileName_MakeBaseName(char* path);
int stdFileName_CopyExtension(char* destination, size_t size, const char* path);
void stdFileName_CopyFileName(char* destination, size_t size, const char* path);
void stdFileName_CopyDirectory(char* destination, size_t size, const char* path);
void stdFileName_CopyBaseName(char* destination, size_t size, const char* path);
void stdFileName_AppendPath(char* destination, const char* part, size_t size);
void stdFileName_JoinPath(char* destination, size_t size, const char* first, const char* second);
void stdFileName_JoinPath3(char* destination, size_t size, const char* first, const char* second,
                           const char* third);

// ---- The file-search module -------------------------------------------------

// The file-search module of the engine's module table: lists a host directory
// as it is given (not through the resolver) for the resource file layer,
// which indexes the data directories with it.

struct FileUtilFind;

constexpr uint32_t kFileUtilDirectoryFlag = 0x10;

// One result of a search.
struct FileUtilFindResult {
  char name[260];
  uint32_t attributes;  // kFileUtilDirectoryFlag for a directory, else 0
  uint32_t timeLow;     // low 32 bits of the last-write time (seconds)
};

// Search modes: 0 to 2 list every entry ("*.*"), 3 lists the entries whose
// extension matches (without regard to case); other modes find nothing.
constexpr int kFileUtilFindAll = 0;
constexpr int kFileUtilFindExtension = 3;

int FileUtil_SysInitialize(HostServices* services, ModuleDescriptor* descriptor);
// The directory path may end with '/' or '\' or neither; the extension may
// carry its leading dot. Null when the record cannot be allocated.
FileUtilFind* FileUtil_NewFind(const char* directory, int mode, const char* extension);
// 1 with the next entry in the result, 0 when there are no more (or the
// directory cannot be read).
int FileUtil_FindNext(FileUtilFind* find, FileUtilFindResult* result);
// The next FindNext starts over.
void FileUtil_ResetFind(FileUtilFind* find);
void FileUtil_DisposeFind(FileUtilFind* find);
