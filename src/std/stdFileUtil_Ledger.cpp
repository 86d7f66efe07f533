// The files that scripts and tools write (recordings, screenshots, the
// resource report, the light manager's saved copies of a set): each is a new
// file or one that such a write made before, and the list of them, kept in
// the save folder across runs, bounds what they take together.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/kv_Log.h"
#include "platform/kv_PlatformFile.h"
#include "platform/kv_Save.h"
#include "std/stdFileUtil.h"
#include "std/stdFileUtil_Internal.h"

using namespace stdfileutil;

namespace {

// The files that recordings, screenshots, reports and the light manager's
// saved copies made, kept in the save folder across runs so that a later run
// may replace them too and counts them against the budget: one line each,
// "<device> <inode> <real path>". A new output's line comes before its file:
// first the claim, "? <device> <inode> <real path>" with the identity of the
// folder the file goes into, then, once the file is made, the file's own
// line. So whenever a run ends, even cut short at any instant, every output
// on disk has its line: a claim whose file's line never came stands for the
// file that its claim made, at whatever its writer put in it. Lines are added
// at the end, each in one write; the list is written anew (aside, then
// renamed over the old one, so it is whole or old) when a run finds lines of
// files that are gone, claims, or a line cut short at its end, when it would
// grow past its bound, and after an addition failed (a full disk may have cut
// it short): no line is ever added after cut bytes.
constexpr char kOutputLedgerName[] = "outputs.lst";
constexpr char kClaimMark[] = "? ";
// A line is at most a real path, two numbers and the claim's mark.
constexpr off_t kOutputLedgerLineMost = PATH_MAX + 48;
// The listed outputs, and the two lines of the output being made.
constexpr off_t kOutputLedgerMostBytes =
    static_cast<off_t>(stdFileUtil_kOutputFilesMost + 2) * kOutputLedgerLineMost;

// One listed output and what the budget holds for it: its size when the
// list was read, or, for a file claimed in this run, the writer's estimate
// until the next claim settles it at the size the writer left, and what a
// recording spends into it as it goes.
struct MadeFile {
  uint64_t dev;
  uint64_t ino;
  std::string real;
  uint64_t charged = 0;
  bool estimated = false;  // charged holds the claim's estimate, not yet settled
  std::string claimedAs;   // the name of this run's last claim, for its recording's spends
};

std::mutex g_outputMutex;
bool g_ledgerRead = false;
std::vector<MadeFile> g_madeFiles;
// The bytes the listed outputs take (the sum of their charges) and what
// spends that name no listed output took.
uint64_t g_outputBytes = 0;
bool g_outputBudgetLogged = false;
// The list's size on disk as this run read, wrote and added to it.
uint64_t g_ledgerBytes = 0;
// Why the list cannot keep the budget this run ("cannot be read: ...", "is
// damaged at line 3"), empty while it can: the outputs it could not list
// would escape the budget, so no new output is made for the rest of the run
// (the listed ones may still be replaced).
std::string g_ledgerProblem;
// The list on disk may end in a line cut short, or lack a line of this run's
// outputs: what is added next writes it whole instead (until that succeeds,
// each new output is refused, and only that output).
bool g_ledgerRewriteDue = false;
// What the list's writes may still put on the disk (tests only); below 0, no limit.
int64_t g_ledgerWriteRoom = -1;

// Takes room for a write of the list: the bytes of it that fit (all when
// there is no limit).
size_t TakeWriteRoom(size_t bytes) {
  if (g_ledgerWriteRoom < 0) return bytes;
  const size_t fits = std::min(bytes, static_cast<size_t>(g_ledgerWriteRoom));
  g_ledgerWriteRoom -= static_cast<int64_t>(fits);
  return fits;
}

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string LedgerName() {
  std::string folder = kv_Save_GetWriteDirectory();
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder + kOutputLedgerName;
}

std::string LedgerLine(const MadeFile& made) {
  return std::to_string(made.dev) + " " + std::to_string(made.ino) + " " + made.real + "\n";
}

std::string ClaimLine(const struct stat& folder, const std::string& real) {
  return kClaimMark + std::to_string(static_cast<uint64_t>(folder.st_dev)) + " " +
         std::to_string(static_cast<uint64_t>(folder.st_ino)) + " " + real + "\n";
}

std::string Problem(const char* what, int error) {
  std::string text = what;
  if (error) text += std::string(": ") + std::strerror(error);
  return text;
}

void NoteProblem(const char* what, int error = 0) {
  if (g_ledgerProblem.empty()) g_ledgerProblem = Problem(what, error);
}

// Writes the whole list anew with the lines that follow it (or removes it
// when there is nothing to list): true when the list on disk is that now.
bool WriteLedger(const std::string& following = std::string()) {
  std::string text;
  for (const MadeFile& made : g_madeFiles) text += LedgerLine(made);
  text += following;
  if (!text.empty()) {
    if (g_ledgerWriteRoom >= 0 && text.size() > static_cast<uint64_t>(g_ledgerWriteRoom)) {
      errno = ENOSPC;  // written aside: nothing of it reaches the list
      return false;
    }
    if (!kv_Platform_WriteFile(text.data(), text.size(), LedgerName().c_str())) return false;
    TakeWriteRoom(text.size());
  } else if (std::string host; Resolve(LedgerName().c_str(), &host, true)) {
    if (unlink(host.c_str()) != 0) return false;
    stdFileUtil_NoteEntryChanged(host.c_str());
  }
  g_ledgerBytes = text.size();
  g_ledgerRewriteDue = false;
  return true;
}

// Adds lines at the end of the list, in one write; where the list cannot be
// appended to (a file with other names, a full disk), would pass its bound
// or may end cut short, it is written anew, which also drops a line cut
// short. False, with why (for the refusal's line), when neither can be done:
// the list is written anew the next time.
bool AppendToLedger(const std::string& lines, std::string* why) {
  if (g_ledgerRewriteDue ||
      g_ledgerBytes + lines.size() > static_cast<uint64_t>(kOutputLedgerMostBytes)) {
    if (WriteLedger(lines)) return true;
    g_ledgerRewriteDue = true;
    *why = Problem("cannot be written", errno);
    return false;
  }
  const std::string name = LedgerName();
  std::string host;
  Resolve(name.c_str(), &host, true);
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) kv_Platform_MakeDirectory(name.substr(0, slash).c_str());
  const int fd =
      host.empty() ? -1 : kv_Platform_OpenOwnFile(host.c_str(), O_WRONLY | O_CREAT | O_APPEND);
  bool appended = false;
  if (fd >= 0) {
    const size_t fits = TakeWriteRoom(lines.size());
    appended = kv_Platform_WriteAll(fd, lines.data(), fits) && fits == lines.size();
    const int error = appended ? 0 : fits < lines.size() ? ENOSPC : errno;
    close(fd);
    stdFileUtil_NoteEntryChanged(host.c_str());
    errno = error;
  }
  if (appended) {
    g_ledgerBytes += lines.size();
    return true;
  }
  const int error = errno;
  g_ledgerRewriteDue = true;  // the append may have left part of its lines
  if (WriteLedger(lines)) return true;
  *why = Problem("cannot be written", errno ? errno : error);
  return false;
}

// One line of the list as read: a listed file, or a claim with its folder's identity.
struct LedgerEntry {
  bool claim = false;
  uint64_t dev = 0;
  uint64_t ino = 0;
  std::string real;
};

bool ParseLedgerLine(const std::string& line, LedgerEntry* entry) {
  size_t at = 0;
  entry->claim = line.compare(0, sizeof kClaimMark - 1, kClaimMark) == 0;
  if (entry->claim) at = sizeof kClaimMark - 1;
  unsigned long long dev = 0, ino = 0;
  int used = 0;
  if (at >= line.size() || !std::isdigit(static_cast<unsigned char>(line[at])) ||
      std::sscanf(line.c_str() + at, "%llu %llu %n", &dev, &ino, &used) != 2 || used <= 0) {
    return false;
  }
  at += static_cast<size_t>(used);
  if (at >= line.size() || line[at] != '/') return false;
  entry->dev = dev;
  entry->ino = ino;
  entry->real = line.substr(at);
  return true;
}

// Whether a regular file is at the real path with this identity; its size.
bool FileThere(const std::string& real, uint64_t dev, uint64_t ino, uint64_t* size) {
  struct stat file;
  if (lstat(real.c_str(), &file) != 0 || !S_ISREG(file.st_mode) ||
      static_cast<uint64_t>(file.st_dev) != dev || static_cast<uint64_t>(file.st_ino) != ino) {
    return false;
  }
  *size = static_cast<uint64_t>(file.st_size);
  return true;
}

bool Listed(uint64_t dev, uint64_t ino) {
  return std::any_of(g_madeFiles.begin(), g_madeFiles.end(),
                     [&](const MadeFile& other) { return other.dev == dev && other.ino == ino; });
}

// The file of a claim whose own line never came (the run ended, or the disk
// filled, before it was added), if it is there as the claim made it: a file
// of one name in the folder the claim named, at the size its writer left.
bool ClaimedFileThere(const LedgerEntry& claim, MadeFile* made) {
  const size_t slash = claim.real.rfind('/');
  struct stat folder, file;
  if (slash == std::string::npos ||
      lstat(slash == 0 ? "/" : claim.real.substr(0, slash).c_str(), &folder) != 0 ||
      !S_ISDIR(folder.st_mode) || static_cast<uint64_t>(folder.st_dev) != claim.dev ||
      static_cast<uint64_t>(folder.st_ino) != claim.ino || lstat(claim.real.c_str(), &file) != 0 ||
      !S_ISREG(file.st_mode) || file.st_nlink != 1) {
    return false;
  }
  *made = MadeFile{static_cast<uint64_t>(file.st_dev),
                   static_cast<uint64_t>(file.st_ino),
                   claim.real,
                   static_cast<uint64_t>(file.st_size),
                   false,
                   {}};
  return true;
}

// Reads the list once a run: its outputs that are still there, each counted
// at its size now. A list that is there but cannot be read, or is damaged,
// notes the problem and is left as it is.
void ReadLedgerOnce() {
  if (g_ledgerRead) return;
  g_ledgerRead = true;
  std::string host;
  Resolve(LedgerName().c_str(), &host, true);
  if (host.empty()) {
    NoteProblem("cannot be read: its name is refused");
    return;
  }
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) {
    // No list is no output made yet; a folder on the way that is no folder
    // is a list that cannot be read.
    if (errno != ENOENT) NoteProblem("cannot be read", errno);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    NoteProblem("is not a file");
    return;
  }
  if (st.st_size > kOutputLedgerMostBytes) {
    NoteProblem("is larger than any list of outputs");
    return;
  }
  // The save folder's files are read without waiting on a pipe or following a link.
  const int fd = kv_Platform_OpenOwnFile(host.c_str(), O_RDONLY);
  if (fd < 0) {
    NoteProblem("cannot be read", errno);
    return;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  int error = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (error) {
    NoteProblem("cannot be read", error);
    return;
  }
  text.resize(got);
  g_ledgerBytes = got;

  std::vector<LedgerEntry> entries;
  bool tidy = true;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // The last line was cut short: what it was to add did not happen.
      kv_Log_Printf("Dropped the last line of %s, left by a write that was cut short",
                    LedgerName().c_str());
      tidy = false;
      break;
    }
    LedgerEntry entry;
    if (!ParseLedgerLine(text.substr(start, end - start), &entry)) {
      char where[64];
      std::snprintf(where, sizeof where, "is damaged at line %zu", entries.size() + 1);
      NoteProblem(where);
    }
    entries.push_back(entry);
    start = end + 1;
  }
  // The last line of each listed path: a claim followed by its file's line
  // was made whole, and a file's line followed by another of its path was
  // replaced by a file written whole (its number may be another file's now).
  std::unordered_map<std::string, size_t> lastListed;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].claim && !entries[i].real.empty()) lastListed[entries[i].real] = i;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const LedgerEntry& entry = entries[i];
    if (entry.real.empty()) continue;  // a damaged line
    MadeFile made{entry.dev, entry.ino, entry.real, 0, false, {}};
    bool there;
    if (entry.claim) {
      tidy = false;
      const auto listed = lastListed.find(entry.real);
      there = (listed == lastListed.end() || listed->second < i) && ClaimedFileThere(entry, &made);
    } else {
      there =
          lastListed[entry.real] == i && FileThere(made.real, made.dev, made.ino, &made.charged);
    }
    if (!there || Listed(made.dev, made.ino)) {
      tidy = false;
      continue;
    }
    if (g_madeFiles.size() >= stdFileUtil_kOutputFilesMost) {
      NoteProblem("lists more outputs than a list may");
      continue;
    }
    g_madeFiles.push_back(made);
    g_outputBytes += made.charged;
  }
  // A list that cannot be written anew now (a full disk) is before anything
  // is added to it: nothing goes after its cut bytes.
  if (!tidy && g_ledgerProblem.empty() && !WriteLedger()) g_ledgerRewriteDue = true;
}

// Charges each output claimed since the last settling what its writer left
// on disk, in place of the estimate its claim was charged (a file that is
// gone, or another one in its place, takes nothing).
void SettleEstimates() {
  for (MadeFile& made : g_madeFiles) {
    if (!made.estimated) continue;
    struct stat st;
    const uint64_t size = lstat(made.real.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                                  static_cast<uint64_t>(st.st_dev) == made.dev &&
                                  static_cast<uint64_t>(st.st_ino) == made.ino
                              ? static_cast<uint64_t>(st.st_size)
                              : 0;
    g_outputBytes = g_outputBytes - std::min(made.charged, g_outputBytes) + size;
    made.charged = size;
    made.estimated = false;
  }
}

// Takes bytes for an output from the budget, after giving back what the file
// it replaces takes (freed): true, or false (and a log line the first time)
// when they do not fit.
bool Spend(const char* name, uint64_t bytes, uint64_t freed = 0) {
  const uint64_t kept = g_outputBytes - std::min(freed, g_outputBytes);
  if (bytes <= stdFileUtil_kOutputBytesMost && kept + bytes <= stdFileUtil_kOutputBytesMost) {
    g_outputBytes = kept + bytes;
    return true;
  }
  if (!g_outputBudgetLogged) {
    g_outputBudgetLogged = true;
    kv_Log_Printf(
        "[File] - %s: the outputs of the scripts and tools take %llu MB, the most they may: "
        "refused",
        name, static_cast<unsigned long long>(stdFileUtil_kOutputBytesMost >> 20));
  }
  return false;
}

// Gives back what a claim took from the budget when its file was not made.
void GiveBack(uint64_t bytes) {
  g_outputBytes -= std::min(bytes, g_outputBytes);
}

// What every claim that passes ends with: the output takes the claim's
// estimate until the next claim settles it, and its recording spends into it.
int Claimed(MadeFile& claimed, const char* name, uint64_t bytes) {
  // An earlier output of that name (a file since deleted) spends no more.
  for (MadeFile& other : g_madeFiles) {
    if (other.claimedAs == name) other.claimedAs.clear();
  }
  claimed.charged = bytes;
  claimed.estimated = true;
  claimed.claimedAs = name;
  return 1;
}

// A claim of a name that is a file already (opened "r+b" as fd, at host): it
// must be one of the listed outputs, which gives back what it takes.
int ClaimExisting(const char* name, uint64_t bytes, int fd, const std::string& host) {
  struct stat st;
  char buffer[PATH_MAX];
  const bool known = fstat(fd, &st) == 0 && realpath(host.c_str(), buffer) != nullptr;
  close(fd);
  if (!known || HasControl(buffer)) {
    kv_Log_Printf("[File] - %s cannot be written: its folder cannot be listed", name);
    return 0;
  }
  const std::string real = buffer;
  const auto own = std::find_if(g_madeFiles.begin(), g_madeFiles.end(), [&](const MadeFile& f) {
    return f.dev == static_cast<uint64_t>(st.st_dev) && f.ino == static_cast<uint64_t>(st.st_ino) &&
           f.real == real;
  });
  if (own == g_madeFiles.end()) {
    kv_Log_Printf(
        "[File] - %s is not a file that a recording, a screenshot or a saved copy made: refused",
        name);
    return 0;
  }
  // The outputs claimed before this one are charged what they wrote by now,
  // and replacing an output of ours gives back what it takes.
  SettleEstimates();
  if (!Spend(name, bytes, own->charged)) return 0;
  return Claimed(*own, name, bytes);
}

// A claim of a new file: its claim goes on the list, then the file is made
// empty, then the file's own line follows.
int ClaimNew(const char* name, uint64_t bytes) {
  if (g_madeFiles.size() >= stdFileUtil_kOutputFilesMost) {
    kv_Log_Printf("[File] - %s: the scripts and tools made %zu files, the most they may: refused",
                  name, stdFileUtil_kOutputFilesMost);
    return 0;
  }
  if (!g_ledgerProblem.empty()) {
    kv_Log_Printf(
        "[File] - %s: the list of outputs %s %s, so it could not count a new one: refused", name,
        LedgerName().c_str(), g_ledgerProblem.c_str());
    return 0;
  }
  // The folder the file goes into, with every check of the write made on
  // the way: a name the write would refuse gets no claim.
  bool logged = false;
  std::string real;
  const int folder = OpenData(name, "wbx", nullptr, &logged, OpenAs::kFolderOfNewFile, &real);
  struct stat folderStat;
  const bool known = folder >= 0 && fstat(folder, &folderStat) == 0;
  const int error = errno;
  if (folder >= 0) close(folder);
  if (!known) {
    if (!logged) kv_Log_Printf("[File] - %s cannot be written: %s", name, std::strerror(error));
    return 0;
  }
  if (HasControl(real) || real.size() >= PATH_MAX) {
    kv_Log_Printf("[File] - %s cannot be written: its folder cannot be listed", name);
    return 0;
  }
  SettleEstimates();
  if (!Spend(name, bytes)) return 0;
  if (std::string why; !AppendToLedger(ClaimLine(folderStat, real), &why)) {
    GiveBack(bytes);
    kv_Log_Printf(
        "[File] - %s: the list of outputs %s %s, so it could not count a new one: refused", name,
        LedgerName().c_str(), why.c_str());
    return 0;
  }
  std::string made;
  const int fd = OpenData(name, "wbx", &made, &logged);
  if (fd < 0) {
    // The claim's line stays until a later run finds no file of its claim.
    const int failure = errno;
    GiveBack(bytes);
    if (!logged) kv_Log_Printf("[File] - %s cannot be written: %s", name, std::strerror(failure));
    return 0;
  }
  struct stat st;
  char buffer[PATH_MAX];
  const bool there = fstat(fd, &st) == 0 && realpath(made.c_str(), buffer) != nullptr;
  close(fd);
  if (!there || HasControl(buffer)) {
    if (unlink(made.c_str()) == 0) stdFileUtil_NoteEntryChanged(made.c_str());
    GiveBack(bytes);
    kv_Log_Printf("[File] - %s cannot be written: its folder cannot be listed", name);
    return 0;
  }
  g_madeFiles.push_back(MadeFile{
      static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), buffer, 0, false, {}});
  // Where the file's own line cannot be added, its claim still lists it (and
  // the next addition writes the list whole, with its line).
  std::string unused;
  AppendToLedger(LedgerLine(g_madeFiles.back()), &unused);
  return Claimed(g_madeFiles.back(), name, bytes);
}

// stdFileUtil_ClaimOutput with the outputs' lock held.
int ClaimOutputLocked(const char* name, uint64_t bytes) {
  ReadLedgerOnce();
  // A file of that name must be one of ours; the scripts' own files may
  // always be replaced, a new file only while the list has room and works.
  bool logged = false;
  std::string host;
  const int fd = OpenData(name, "r+b", &host, &logged);
  if (fd >= 0) return ClaimExisting(name, bytes, fd, host);
  if (logged) return 0;
  if (errno != ENOENT) {
    kv_Log_Printf("[File] - %s cannot be written: %s", name, std::strerror(errno));
    return 0;
  }
  return ClaimNew(name, bytes);
}

// stdFileUtil_DropEmptyOutput with the outputs' lock held.
void DropEmptyOutputLocked(const char* name) {
  std::string host;
  struct stat st;
  char buffer[PATH_MAX];
  if (!Resolve(name, &host, true) || lstat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size != 0 || !realpath(host.c_str(), buffer)) {
    return;
  }
  const std::string real = buffer;
  const auto made = std::find_if(g_madeFiles.begin(), g_madeFiles.end(), [&](const MadeFile& f) {
    return f.dev == static_cast<uint64_t>(st.st_dev) && f.ino == static_cast<uint64_t>(st.st_ino) &&
           f.real == real;
  });
  if (made == g_madeFiles.end()) return;
  // Its line stays in the list until a later run finds the file gone; the
  // bytes its claim took go back.
  g_outputBytes -= std::min(made->charged, g_outputBytes);
  g_madeFiles.erase(made);
  if (unlink(host.c_str()) == 0) stdFileUtil_NoteEntryChanged(host.c_str());
}

// A line feed would split the list's line in two, and other control
// characters have no place in a file's name either.
bool NameRefused(const char* name) {
  if (!name) return true;
  if (!HasControl(name)) return false;
  kv_Log_Printf("[File] - %s: a control character in an output's name: refused", name);
  return true;
}

}  // namespace

int stdFileUtil_ClaimOutput(const char* name, uint64_t bytes) {
  if (NameRefused(name)) return 0;
  std::lock_guard<std::mutex> lock(g_outputMutex);
  return ClaimOutputLocked(name, bytes);
}

void stdFileUtil_DropEmptyOutput(const char* name) {
  if (!name) return;
  std::lock_guard<std::mutex> lock(g_outputMutex);
  DropEmptyOutputLocked(name);
}

int stdFileUtil_WriteOutput(const char* name, const void* data, size_t size) {
  if (NameRefused(name)) return 0;
  if (!data || size == 0) {
    kv_Log_Printf("[File] - %s: nothing to write", name);
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_outputMutex);
  if (!ClaimOutputLocked(name, size)) return 0;
  const auto made = std::find_if(g_madeFiles.begin(), g_madeFiles.end(),
                                 [name](const MadeFile& f) { return f.claimedAs == name; });
  if (made == g_madeFiles.end()) return 0;  // every claim that passes names its output
  // The new file's line goes on the list before the file takes the name: a
  // run cut short between the two leaves the old file, and a line of a file
  // that is not there, which the next run drops.
  kv_PendingFile pending;
  struct stat st;
  if (!kv_Platform_WritePending(data, size, name, kv_Platform_NewWriteToken(), &pending) ||
      lstat(pending.temp.c_str(), &st) != 0) {
    kv_Platform_DiscardPending(&pending);
    DropEmptyOutputLocked(name);
    return 0;
  }
  MadeFile next = *made;
  next.dev = static_cast<uint64_t>(st.st_dev);
  next.ino = static_cast<uint64_t>(st.st_ino);
  if (std::string why; !AppendToLedger(LedgerLine(next), &why)) {
    kv_Platform_DiscardPending(&pending);
    DropEmptyOutputLocked(name);
    kv_Log_Printf("[File] - %s: the list of outputs %s %s, so it could not count it: refused", name,
                  LedgerName().c_str(), why.c_str());
    return 0;
  }
  if (!kv_Platform_CommitPending(&pending)) {
    kv_Platform_DiscardPending(&pending);
    DropEmptyOutputLocked(name);
    return 0;
  }
  made->dev = next.dev;
  made->ino = next.ino;
  return 1;
}

int stdFileUtil_SpendOutputBytes(const char* name, uint64_t bytes) {
  std::lock_guard<std::mutex> lock(g_outputMutex);
  ReadLedgerOnce();
  if (!Spend(name ? name : "", bytes)) return 0;
  // The output claimed under this name takes them, so that settling it at
  // its size later does not count them twice.
  if (name) {
    const auto made = std::find_if(g_madeFiles.begin(), g_madeFiles.end(),
                                   [name](const MadeFile& f) { return f.claimedAs == name; });
    if (made != g_madeFiles.end()) made->charged += bytes;
  }
  return 1;
}

void stdFileUtil_ResetOutputsForTest(void) {
  std::lock_guard<std::mutex> lock(g_outputMutex);
  g_ledgerRead = false;
  g_madeFiles.clear();
  g_outputBytes = 0;
  g_outputBudgetLogged = false;
  g_ledgerBytes = 0;
  g_ledgerProblem.clear();
  g_ledgerRewriteDue = false;
}

void stdFileUtil_LimitOutputListWritesForTest(int64_t bytes) {
  std::lock_guard<std::mutex> lock(g_outputMutex);
  g_ledgerWriteRoom = bytes;
}
