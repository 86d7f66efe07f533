// The file-search module over std::filesystem, with the pattern rules of the data files:
// "*.*" lists every entry (names without a dot too), "*.ext" the entries
// whose extension is ext, ignoring case.
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "std/std.h"
#include "std/stdFileUtil.h"
#include "std/stdModuleLife.h"

namespace fs = std::filesystem;

// One directory search. FileUtil_NewFind builds it in host memory with placement new,
// FileUtil_FindNext walks it, FileUtil_ResetFind rewinds it and FileUtil_DisposeFind runs the
// destructor before freeing. The search itself uses directory and extension; pattern is only
// filled in.
struct FileUtilFind {
  int delivered;          // results handed out so far
  char pattern[512];      // the pattern as built from path and mode
  std::string directory;  // host directory to list
  std::string extension;  // wanted extension without the dot; empty = all
  // Stays false for a mode outside 0..2 and kFileUtilFindExtension, so FileUtil_FindNext answers 0
  // at once.
  bool valid;             // false: the mode finds nothing
  fs::directory_iterator it;
  // False until the first FileUtil_FindNext opens the listing; FileUtil_ResetFind clears it so the
  // next call lists from the start again.
  bool open;
};

namespace {

stdModuleLife gLife;

int Pause() {
  return 0;
}
int Resume() {
  return 0;
}
int SaveNothing(SaveTransferFn) {
  return 0;
}

// Compares the text after the last dot of the file name, ignoring case: "PIC.GIF" and "a.tar.gif"
// both match "gif", while a name with no dot never matches a non-empty extension.
bool Matches(const FileUtilFind* find, const fs::directory_entry& entry) {
  if (find->extension.empty()) return true;
  const std::string name = entry.path().filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  return strcasecmp(name.c_str() + dot + 1, find->extension.c_str()) == 0;
}

}  // namespace

int FileUtil_SysInitialize(HostServices* services, ModuleDescriptor* descriptor) {
  gLife.services = services;
  // The lifecycle entries come from the shared stdModuleLife templates bound to gLife, which also
  // holds the services used for allocation below.
  descriptor->uninitialize = stdModuleLife_Uninitialize<gLife>;
  descriptor->startup = stdModuleLife_Startup<gLife>;
  descriptor->shutdown = stdModuleLife_Shutdown<gLife>;
  // The module keeps no state to save, so save and restore both just answer 0.
  descriptor->save = SaveNothing;
  descriptor->restore = SaveNothing;
  descriptor->pause = Pause;
  descriptor->resume = Resume;
  gLife.initialized = 1;
  return 0;
}

FileUtilFind* FileUtil_NewFind(const char* directory, int mode, const char* extension) {
  // Falls back to std_pHS when FileUtil_SysInitialize has not run yet.
  HostServices* hs = gLife.services ? gLife.services : std_pHS;
  void* memory = hs->memAlloc(sizeof(FileUtilFind), __FILE__, __LINE__);
  if (!memory) return nullptr;
  // The empty braces value-initialise the fields: delivered 0, valid false, open false.
  auto* find = new (memory) FileUtilFind{};
  // A null or empty directory lists ".", and backslashes become slashes, so "DATA\PICS\" is listed
  // as "DATA/PICS/".
  find->directory = directory && *directory ? directory : ".";
  for (char& c : find->directory)
    if (c == '\\') c = '/';
  const char* ext = extension ? extension : "";
  // A leading dot is dropped, so ".gif" and "gif" ask for the same entries.
  if (*ext == '.') ext++;
  if (mode >= 0 && mode <= 2) {
    // Modes 0 to 2 leave extension empty, so Matches accepts every entry. The pattern uses the
    // directory exactly as passed, without the slash conversion.
    std::snprintf(find->pattern, sizeof find->pattern, "%s*.*", directory ? directory : "");
    find->valid = true;
  } else if (mode == kFileUtilFindExtension) {
    std::snprintf(find->pattern, sizeof find->pattern, "%s*.%s", directory ? directory : "", ext);
    find->extension = ext;
    find->valid = true;
  }
  // An unknown mode still returns a find, with valid left false.
  return find;
}

int FileUtil_FindNext(FileUtilFind* find, FileUtilFindResult* result) {
  if (!find || !result || !find->valid) return 0;
  std::error_code ec;
  // The first call looks at the listing's first entry without stepping. Later calls step past the
  // entry handed out last.
  if (!find->open) {
    find->it = fs::directory_iterator(find->directory, ec);
    if (ec) return 0;
    find->open = true;
  } else {
    // Once the end was reached, stepping is not done again; the search just keeps answering 0.
    if (find->it == fs::directory_iterator()) return 0;
    find->it.increment(ec);
    if (ec) return 0;
  }
  // Entries that fail Matches are skipped. An error from any step ends the search with 0.
  for (; find->it != fs::directory_iterator(); find->it.increment(ec)) {
    if (ec) return 0;
    const fs::directory_entry& entry = *find->it;
    if (!Matches(find, entry)) continue;
    // Zeroing first means timeLow reads 0 when the write time cannot be read.
    std::memset(result, 0, sizeof *result);
    // snprintf cuts a name that is too long to fit the result buffer.
    std::snprintf(result->name, sizeof result->name, "%s", entry.path().filename().c_str());
    // is_directory answers false on error, so such an entry gets no directory flag.
    result->attributes = entry.is_directory(ec) ? kFileUtilDirectoryFlag : 0;
    // Seconds are counted from the file clock's own epoch, and only the low 32 bits are kept.
    const auto written = entry.last_write_time(ec);
    if (!ec) {
      const auto since = written.time_since_epoch();
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
      result->timeLow = static_cast<uint32_t>(static_cast<uint64_t>(seconds));
    }
    find->delivered++;
    return 1;
  }
  return 0;
}

void FileUtil_ResetFind(FileUtilFind* find) {
  if (!find) return;
  // Assigning an empty iterator drops the open listing.
  find->it = fs::directory_iterator();
  find->open = false;
  find->delivered = 0;
}

void FileUtil_DisposeFind(FileUtilFind* find) {
  if (!find) return;
  HostServices* hs = gLife.services ? gLife.services : std_pHS;
  // The object was built with placement new, so its destructor runs explicitly before the same
  // host services free the memory.
  find->~FileUtilFind();
  hs->memFree(find);
}
