// The files that scripts and tools write (recordings, screenshots, the
// resource report, the light manager's saved copies of a set): each is a new
// file or one that such a write made before, and the list of them, kept in
// the save folder across runs, bounds what they take together.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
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
// may replace them too: one line each, "<device> <inode> <real path>". A new
// output adds its line at the end; the list is written anew only when a run
// finds lines of files that are gone (or a line cut short), once.
constexpr char kOutputLedgerName[] = "outputs.lst";
// A line is at most a real path and two numbers.
constexpr off_t kOutputLedgerMostBytes =
    static_cast<off_t>(stdFileUtil_kOutputFilesMost) * (PATH_MAX + 48);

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

// Writes the whole list anew (or removes it when it is empty).
void WriteLedger() {
  std::string text;
  for (const MadeFile& made : g_madeFiles) text += LedgerLine(made);
  if (!text.empty()) {
    kv_Platform_WriteFile(text.data(), text.size(), LedgerName().c_str());
  } else if (std::string host; Resolve(LedgerName().c_str(), &host, true)) {
    unlink(host.c_str());
    stdFileUtil_NoteEntryChanged(host.c_str());
  }
}

// Adds one output's line at the end of the list, in one write; where the
// list cannot be appended to (a file with other names, a full disk), it is
// written anew, which also drops a line cut short.
void AppendToLedger(const MadeFile& made) {
  const std::string line = LedgerLine(made);
  const std::string name = LedgerName();
  std::string host;
  Resolve(name.c_str(), &host, true);
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) kv_Platform_MakeDirectory(name.substr(0, slash).c_str());
  const int fd =
      host.empty() ? -1 : kv_Platform_OpenOwnFile(host.c_str(), O_WRONLY | O_CREAT | O_APPEND);
  bool appended = false;
  if (fd >= 0) {
    ssize_t written;
    do {
      written = write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    appended = written == static_cast<ssize_t>(line.size());
    close(fd);
    stdFileUtil_NoteEntryChanged(host.c_str());
  }
  if (!appended) WriteLedger();
}

// Reads the list once a run: its outputs that are still there, each counted
// at its size now.
void ReadLedgerOnce() {
  if (g_ledgerRead) return;
  g_ledgerRead = true;
  std::string host;
  if (!Resolve(LedgerName().c_str(), &host, true)) return;
  // The save folder's files are read without waiting on a pipe or following a link.
  const int fd = kv_Platform_OpenOwnFile(host.c_str(), O_RDONLY);
  if (fd < 0) return;
  struct stat st;
  std::string text;
  bool tidy = true;
  if (fstat(fd, &st) == 0) {
    tidy = st.st_size <= kOutputLedgerMostBytes;
    text.resize(static_cast<size_t>(std::min(st.st_size, kOutputLedgerMostBytes)));
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
  }
  close(fd);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      tidy = false;  // a line cut short
      break;
    }
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    unsigned long long dev = 0, ino = 0;
    int used = 0;
    struct stat file;
    const bool parsed = std::sscanf(line.c_str(), "%llu %llu %n", &dev, &ino, &used) == 2 &&
                        used > 0 && static_cast<size_t>(used) < line.size() &&
                        line[static_cast<size_t>(used)] == '/';
    MadeFile made{dev, ino, parsed ? line.substr(static_cast<size_t>(used)) : "", 0, false, {}};
    const bool there = parsed && lstat(made.real.c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
                       static_cast<uint64_t>(file.st_dev) == dev &&
                       static_cast<uint64_t>(file.st_ino) == ino;
    const bool listed =
        there && std::any_of(g_madeFiles.begin(), g_madeFiles.end(), [&](const MadeFile& other) {
          return other.dev == dev && other.ino == ino;
        });
    if (!there || listed || g_madeFiles.size() >= stdFileUtil_kOutputFilesMost) {
      tidy = false;
      continue;
    }
    made.charged = static_cast<uint64_t>(file.st_size);
    g_madeFiles.push_back(made);
    g_outputBytes += made.charged;
  }
  if (!tidy) WriteLedger();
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

}  // namespace

int stdFileUtil_ClaimOutput(const char* name, uint64_t bytes) {
  if (!name) return 0;
  // A line feed would split the list's line in two, and other control
  // characters have no place in a file's name either.
  if (HasControl(name)) {
    kv_Log_Printf("[File] - %s: a control character in an output's name: refused", name);
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_outputMutex);
  ReadLedgerOnce();
  // A new file only while the list has room; the scripts' own files may
  // always be replaced.
  const bool room = g_madeFiles.size() < stdFileUtil_kOutputFilesMost;
  bool logged = false;
  std::string host;
  int fd = -1;
  if (room) fd = OpenData(name, "wbx", &host, &logged);
  const bool made = fd >= 0;
  if (!made && !logged && (!room || errno == EEXIST)) fd = OpenData(name, "r+b", &host, &logged);
  if (fd < 0) {
    const int error = errno;
    if (logged) return 0;
    if (!room && error == ENOENT) {
      kv_Log_Printf("[File] - %s: the scripts and tools made %zu files, the most they may: refused",
                    name, stdFileUtil_kOutputFilesMost);
    } else {
      kv_Log_Printf("[File] - %s cannot be written: %s", name, std::strerror(error));
    }
    return 0;
  }
  struct stat st;
  char buffer[PATH_MAX];
  const bool known = fstat(fd, &st) == 0 && realpath(host.c_str(), buffer) != nullptr;
  close(fd);
  auto forget = [&]() {
    if (made && unlink(host.c_str()) == 0) stdFileUtil_NoteEntryChanged(host.c_str());
  };
  if (!known || HasControl(buffer)) {
    kv_Log_Printf("[File] - %s cannot be written: its folder cannot be listed", name);
    forget();
    return 0;
  }
  const MadeFile file{
      static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), buffer, 0, false, {}};
  const auto own =
      std::find_if(g_madeFiles.begin(), g_madeFiles.end(), [&file](const MadeFile& other) {
        return other.dev == file.dev && other.ino == file.ino && other.real == file.real;
      });
  if (!made && own == g_madeFiles.end()) {
    kv_Log_Printf(
        "[File] - %s is not a file that a recording, a screenshot or a saved copy made: refused",
        name);
    return 0;
  }
  // The outputs claimed before this one are charged what they wrote by now,
  // and replacing an output of ours gives back what it takes.
  SettleEstimates();
  if (!Spend(name, bytes, made ? 0 : own->charged)) {
    forget();
    return 0;
  }
  if (made) {
    g_madeFiles.push_back(file);
    AppendToLedger(file);
  }
  MadeFile& claimed = made ? g_madeFiles.back() : *own;
  // An earlier output of that name (a file since deleted) spends no more.
  for (MadeFile& other : g_madeFiles) {
    if (other.claimedAs == name) other.claimedAs.clear();
  }
  claimed.charged = bytes;
  claimed.estimated = true;
  claimed.claimedAs = name;
  return 1;
}

void stdFileUtil_DropEmptyOutput(const char* name) {
  if (!name) return;
  std::lock_guard<std::mutex> lock(g_outputMutex);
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
}
