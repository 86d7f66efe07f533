#include "platform/kv_Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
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
// A run writes at most kMostBytes to the log, and as much to standard error,
// each with a last line that says so; a line is cut at kLineMost bytes; a
// line that comes more than kSameLinesMost times in a row is counted past
// that, not written, and the count follows when another line comes.
constexpr uint64_t kMostBytes = uint64_t{16} << 20;
constexpr size_t kLineMost = 4096;
constexpr long kSameLinesMost = 10;

// The bounds of one stream of lines; its owner's lock guards it.
class BoundedLines {
 public:
  constexpr BoundedLines(void (*write)(const std::string&), const char* fullLine)
      : write_(write), fullLine_(fullLine) {}

  void Reset() {
    written_ = 0;
    full_ = false;
    lastLine_.clear();
    sameLines_ = 0;
    repeats_ = 0;
  }

  void Line(std::string line) {
    if (line.size() > kLineMost) {
      const size_t cut = line.size() - kLineMost;
      line.resize(kLineMost);
      line += " [" + std::to_string(cut) + " bytes cut]";
    }
    if (!lastLine_.empty() && line == lastLine_) {
      if (++sameLines_ > kSameLinesMost) {
        ++repeats_;
        return;
      }
    } else {
      WriteRepeats();
      lastLine_ = line;
      sameLines_ = 1;
    }
    WriteCapped(line);
  }

 private:
  // Writes a line within the run's cap; false once the stream is full.
  bool WriteCapped(const std::string& text) {
    if (full_) return false;
    const size_t fullSize = std::strlen(fullLine_) + 1;
    if (written_ + text.size() + 1 > kMostBytes - fullSize) {
      full_ = true;
      write_(fullLine_);
      return false;
    }
    written_ += text.size() + 1;
    write_(text);
    return true;
  }

  void WriteRepeats() {
    if (repeats_ == 0) return;
    const long repeats = repeats_;
    repeats_ = 0;
    WriteCapped("(the line above came " + std::to_string(repeats) + " more times)");
  }

  void (*write_)(const std::string&);
  const char* fullLine_;
  uint64_t written_ = 0;
  bool full_ = false;
  std::string lastLine_;
  long sameLines_ = 0;
  long repeats_ = 0;
};

std::string CurrentDirectory() {
  std::vector<char> buffer(256);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (buffer.size() > 65536) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// The log file is the program's own: never written through a link planted
// in its place, never a pipe that would hold the program.
FILE* OpenLogFile(int flags, const char* mode) {
  const int fd = kv_Platform_OpenOwnFile(g_path.c_str(), flags);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, mode);
  if (!file) close(fd);
  return file;
}

void WriteRaw(const std::string& text) {
  FILE* file = OpenLogFile(O_WRONLY | O_CREAT | O_APPEND, "a");
  if (!file) return;  // the line is dropped
  std::fprintf(file, "%s\n", text.c_str());
  std::fclose(file);
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

BoundedLines g_log(WriteRaw, "Log full: 16 MB written this run; later lines are not logged");

void WriteLine(const char* text) {
  g_log.Line(text);
}

// Standard error: its own lock and bounds.
std::mutex g_errorLock;

void WriteError(const std::string& text) {
  const std::string line = text + '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

BoundedLines g_errors(WriteError,
                      "Standard error full: 16 MB written this run; later lines are not written");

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
  FILE* file = OpenLogFile(O_WRONLY | O_CREAT | O_TRUNC, "wb");
  if (!file) {
    g_path.clear();
    return 0;
  }
  std::fclose(file);
  g_open = true;
  g_log.Reset();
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

void kv_Log_ResetForTest(void) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_open = false;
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
