#include "platform/kv_Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kv_PlatformFile.h"
#include "platform/kv_Thread.h"

namespace {
// One lock: lines from two threads never interleave and the file is never
// open twice at once.
std::mutex g_lock;
bool g_open = false;
std::string g_path;
// The open log's path for a crash handler, which takes no lock; null while
// the log is closed.
std::atomic<const char*> g_crashPath{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);
std::string CurrentDirectory() {
  std::vector<char> buffer(256);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (buffer.size() > 65536) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// Cleared once the echo's reader has gone away (a pipe with no reader):
// the file goes on, the echo ends there.
std::atomic<bool> g_echo{true};

// The log file is the program's own: never written through a link planted
// in its place, never a pipe that would hold the program. Each line is
// appended in one write, so an end at any instant cuts at most that line.
void WriteRaw(const std::string& text, void*) {
  const int fd = kv_Platform_OpenOwnFile(g_path.c_str(), O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return;  // the line is dropped
  const std::string line = text + '\n';
  kv_Platform_WriteAll(fd, line.data(), line.size());
  close(fd);
  if (!g_echo.load()) return;
  std::fwrite(line.data(), 1, line.size(), stdout);
  if (std::fflush(stdout) != 0 && errno == EPIPE) g_echo.store(false);
}

kv_LogLines g_log(WriteRaw, "Log full: 16 MB written this run; later lines are not logged");

void WriteLine(const char* text) {
  g_log.Line(text);
}

// Standard error: its own lock and bounds.
std::mutex g_errorLock;

void WriteError(const std::string& text, void*) {
  const std::string line = text + '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

kv_LogLines g_errors(WriteError,
                     "Standard error full: 16 MB written this run; later lines are not written");

// The log files open now, for the crash path (kv_LogFile registers itself
// when it first opens).
constexpr int kLogFilesMost = 4;
std::atomic<kv_LogFile*> g_logFiles[kLogFilesMost] = {};
static_assert(std::atomic<kv_LogFile*>::is_always_lock_free);

void RegisterLogFile(kv_LogFile* file) {
  for (std::atomic<kv_LogFile*>& slot : g_logFiles) {
    kv_LogFile* expected = nullptr;
    if (slot.load() == file || slot.compare_exchange_strong(expected, file)) return;
  }
}

bool IsControl(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

// Names that come from files and scripts reach the log as they are: a control
// character is written as an escape ("\n", "\r", "\t", "\x1b"), so one
// call is always one line and a name cannot forge lines or steer a terminal.
bool HasControl(std::string_view text) {
  for (const char c : text) {
    if (IsControl(c)) return true;
  }
  return false;
}

}  // namespace

// ---- The bounds of a log -----------------------------------------------------------

void kv_LogLines::Reset() {
  written_.store(0, std::memory_order_relaxed);
  full_.store(false, std::memory_order_relaxed);
  lastLine_.clear();
  sameLines_ = 0;
  repeats_.store(0, std::memory_order_relaxed);
}

void kv_LogLines::Line(std::string line) {
  if (line.size() > kLineMost) {
    const size_t cut = line.size() - kLineMost;
    line.resize(kLineMost);
    line += " [" + std::to_string(cut) + " bytes cut]";
  }
  if (!lastLine_.empty() && line == lastLine_) {
    if (++sameLines_ > kSameLinesMost) {
      repeats_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  } else {
    WriteRepeats();
    lastLine_ = line;
    sameLines_ = 1;
  }
  WriteCapped(line);
}

void kv_LogLines::Text(std::string_view text) {
  if (text.empty()) return;
  if (text.back() == '\n') text.remove_suffix(1);
  Line(HasControl(text) ? kv_Log_Escape(text) : std::string(text));
}

void kv_LogLines::Close() {
  WriteRepeats();
  lastLine_.clear();
  sameLines_ = 0;
}

// Writes a line within the run's cap; false once the log is full.
bool kv_LogLines::WriteCapped(const std::string& text) {
  if (full_.load(std::memory_order_relaxed)) return false;
  const size_t fullSize = std::strlen(fullLine_) + 1;
  const uint64_t written = written_.load(std::memory_order_relaxed);
  if (written + text.size() + 1 > kMostBytes - fullSize) {
    full_.store(true, std::memory_order_relaxed);
    write_(fullLine_, owner_);
    return false;
  }
  written_.store(written + text.size() + 1, std::memory_order_relaxed);
  write_(text, owner_);
  return true;
}

void kv_LogLines::WriteRepeats() {
  const long repeats = repeats_.exchange(0, std::memory_order_relaxed);
  if (repeats == 0) return;
  WriteCapped("(the line above came " + std::to_string(repeats) + " more times)");
}

size_t kv_LogLines::TakeRepeatsLine(char* buffer, size_t size) {
  // Built by hand: no allocation, no locale, nothing a signal handler may not do.
  static constexpr char kBefore[] = "(the line above came ";
  static constexpr char kAfter[] = " more times)\n";
  char digits[24];
  size_t count = 0;
  const long repeats = repeats_.load(std::memory_order_relaxed);
  if (repeats <= 0 || full_.load(std::memory_order_relaxed)) return 0;
  for (unsigned long n = static_cast<unsigned long>(repeats); n > 0; n /= 10) {
    digits[count++] = static_cast<char>('0' + n % 10);
  }
  const size_t length = sizeof kBefore - 1 + count + sizeof kAfter - 1;
  const size_t fullSize = std::strlen(fullLine_) + 1;
  if (length + 1 > size ||
      written_.load(std::memory_order_relaxed) + length > kMostBytes - fullSize ||
      repeats_.exchange(0, std::memory_order_relaxed) == 0) {
    return 0;
  }
  written_.fetch_add(length, std::memory_order_relaxed);
  size_t at = 0;
  for (const char c : std::string_view(kBefore, sizeof kBefore - 1)) buffer[at++] = c;
  while (count > 0) buffer[at++] = digits[--count];
  for (const char c : std::string_view(kAfter, sizeof kAfter - 1)) buffer[at++] = c;
  buffer[at] = '\0';
  return at;
}

namespace {

void WriteEscaped(const char* text) {
  if (!HasControl(text)) {
    WriteLine(text);
    return;
  }
  WriteLine(kv_Log_Escape(text).c_str());
}

void WriteFormatted(const char* format, va_list args) {
  char stack[256];
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(stack, sizeof stack, format, copy);
  va_end(copy);
  if (length < 0) return;
  if (length < 255) {
    WriteEscaped(stack);
  } else {
    std::vector<char> heap(static_cast<size_t>(length) + 2);
    std::vsnprintf(heap.data(), heap.size(), format, args);
    WriteEscaped(heap.data());
  }
}

void WriteFormattedf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteFormatted(format, args);
  va_end(args);
}
}  // namespace

std::string kv_Log_Escape(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      line += "\\n";
    } else if (byte == '\r') {
      line += "\\r";
    } else if (byte == '\t') {
      line += "\\t";
    } else if (IsControl(c)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      line += escape;
    } else {
      line += c;
    }
  }
  return line;
}

int kv_Log_Open(const char* name) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_open || !g_path.empty()) return 0;
  const std::string cwd = CurrentDirectory();
  const std::string path = cwd + "/" + name;
  g_path = path;
  const int fd = kv_Platform_OpenOwnFile(g_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) {
    g_path.clear();
    return 0;
  }
  close(fd);
  g_open = true;
  g_log.Reset();
  g_crashPath.store(g_path.c_str());
  // The counts still owed are written however the program ends.
  static const bool registered = std::atexit(kv_Log_Close) == 0;
  (void)registered;
  time_t now;
  kv_Platform_Time(&now);
  struct tm local;
  kv_Platform_LocalTime(&now, &local);
  char startLine[64];
  kv_Log_FormatStartLine(&local, startLine, sizeof startLine);
  WriteLine(startLine);
  WriteFormattedf("Working directory: %s", cwd.c_str());
  return 1;
}

void kv_Log_Printf(const char* format, ...) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_open) return;
  va_list args;
  va_start(args, format);
  WriteFormatted(format, args);
  va_end(args);
}

void kv_Log_FormatStartLine(const struct tm* local, char* buffer, int size) {
  std::snprintf(buffer, static_cast<size_t>(size), "Log started: %i/%02i/%02i @ %02i:%02i:%02i",
                local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour,
                local->tm_min, local->tm_sec);
}

int kv_Log_IsOpen(void) {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_open ? 1 : 0;
}

void kv_Log_Close(void) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_open) g_log.Close();
    g_open = false;
    g_crashPath.store(nullptr);
  }
  std::lock_guard<std::mutex> errors(g_errorLock);
  g_errors.Close();
  std::fflush(stderr);
}

void kv_Log_BeforeCrashReport(void) {
  // What cannot be written from here is lost with the crash anyway.
  char line[96];
  size_t length = g_log.TakeRepeatsLine(line, sizeof line);
  const char* path = g_crashPath.load();
  if (length > 0 && path) {
    const int fd = kv_Platform_OpenOwnFile(path, O_WRONLY | O_APPEND);
    if (fd >= 0) {
      kv_Platform_WriteAll(fd, line, length);
      close(fd);
      kv_Platform_WriteAll(1, line, length);
    }
  }
  length = g_errors.TakeRepeatsLine(line, sizeof line);
  if (length > 0) kv_Platform_WriteAll(2, line, length);
  for (std::atomic<kv_LogFile*>& slot : g_logFiles) {
    if (kv_LogFile* file = slot.load()) file->WriteCountNow();
  }
}

// ---- The log files beside the program ------------------------------------------------

bool kv_LogFile::Open(const char* name) {
  std::lock_guard<std::mutex> lock(lock_);
  CloseLocked();
  if (!name) return false;
  std::string host;
  kv_PlatformFile_ResolveWritePath(name, &host);
  if (host.empty()) return false;  // refused, with its log line
  const int fd = kv_Platform_OpenOwnFile(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND);
  if (fd < 0) {
    kv_Log_Printf("[Log] - %s cannot be written: %s", name, std::strerror(errno));
    return false;
  }
  kv_PlatformFile_NoteEntryChanged(host.c_str());
  lines_.Reset();
  fd_.store(fd);
  RegisterLogFile(this);
  return true;
}

void kv_LogFile::CloseLocked() {
  const int fd = fd_.load();
  if (fd < 0) return;
  lines_.Close();
  // Off the crash path's list of open files before the descriptor goes.
  fd_.store(-1);
  close(fd);
}

void kv_LogFile::Close() {
  std::lock_guard<std::mutex> lock(lock_);
  CloseLocked();
}

bool kv_LogFile::IsOpen() {
  std::lock_guard<std::mutex> lock(lock_);
  return fd_.load() >= 0;
}

bool kv_LogFile::Text(std::string_view text) {
  std::lock_guard<std::mutex> lock(lock_);
  if (fd_.load() < 0) return false;
  lines_.Text(text);
  return true;
}

void kv_LogFile::WriteLine(const std::string& line, void* self) {
  const int fd = static_cast<kv_LogFile*>(self)->fd_.load();
  if (fd < 0) return;
  const std::string text = line + '\n';
  kv_Platform_WriteAll(fd, text.data(), text.size());
}

void kv_LogFile::WriteCountNow() {
  const int fd = fd_.load();
  if (fd < 0) return;
  char line[96];
  const size_t length = lines_.TakeRepeatsLine(line, sizeof line);
  if (length > 0) kv_Platform_WriteAll(fd, line, length);
}

void kv_Log_ResetForTest(void) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_open = false;
  g_crashPath.store(nullptr);
  g_path.clear();
  g_log.Reset();
  std::lock_guard<std::mutex> errors(g_errorLock);
  g_errors.Reset();
}

void kv_Log_ToStandardError(std::string_view text) {
  std::lock_guard<std::mutex> lock(g_errorLock);
  g_errors.Line(kv_Log_Escape(text));
  std::fflush(stderr);
}
