// The program log "Vosk.log": opened only when the command line holds "-log";
// once open, every line is appended (the file is opened and closed per line,
// so the log survives a crash up to its last line) and echoed to stdout.
// Every log of the program keeps the same bounds (kv_LogLines): the program
// log, what the program writes to standard error for the scripts
// (kv_Log_ToStandardError), debug.log and resource.log (kv_LogFile).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

// The bounds of one log, one object a log: a run writes at most 16 MB to it,
// then one last line (fullLine) that says so; a line longer than 4096 bytes
// is cut (the cut is noted on it); a line that comes more than ten times in a
// row is counted past that rather than written, and "(the line above came N
// more times)" follows when a different line comes, when the log closes and
// before a crash report. Not locked: the owner's lock guards every call but
// TakeRepeatsLine, which a crash handler may make beside a writer.
class kv_LogLines {
 public:
  // Writes one line (without its line feed) where the log goes; owner is
  // what the log was made with.
  using Writer = void (*)(const std::string& line, void* owner);
  static constexpr uint64_t kMostBytes = uint64_t{16} << 20;
  static constexpr size_t kLineMost = 4096;
  static constexpr long kSameLinesMost = 10;

  constexpr kv_LogLines(Writer write, const char* fullLine, void* owner = nullptr)
      : write_(write), fullLine_(fullLine), owner_(owner) {}

  // One line, as it is.
  void Line(std::string line);
  // One call's text as one line: a trailing line feed is dropped and control
  // characters are escaped (kv_Log_Escape). An empty text writes nothing.
  void Text(std::string_view text);
  // The log closes: the count of repeats still waiting is written. The run's
  // bytes stay counted.
  void Close();
  // A new run: nothing written, nothing waiting.
  void Reset();
  // The count line still waiting, with its line feed, put into buffer (and
  // terminated) and forgotten; 0 when none waits, the log is full or the
  // buffer too small. Safe in a signal handler.
  size_t TakeRepeatsLine(char* buffer, size_t size);

 private:
  bool WriteCapped(const std::string& text);
  void WriteRepeats();

  Writer write_;
  const char* fullLine_;
  void* owner_;
  std::atomic<uint64_t> written_{0};
  std::atomic<bool> full_{false};
  std::string lastLine_;
  long sameLines_ = 0;
  std::atomic<long> repeats_{0};
};

// One of the program's own log files beside the program, written a line at a
// time (debug.log, resource.log): each line reaches the file in one write, so
// an end at any instant (a crash, a kill, a forced end) loses at most the line
// being written, and the count of repeats still waiting is written by
// kv_Log_BeforeCrashReport as by Close. Locked: any thread may write.
class kv_LogFile {
 public:
  explicit constexpr kv_LogFile(const char* fullLine) : lines_(WriteLine, fullLine, this) {}
  kv_LogFile(const kv_LogFile&) = delete;
  kv_LogFile& operator=(const kv_LogFile&) = delete;

  // Closes what is open, then makes the file anew under a name of the game
  // folder: never through a link, never into a pipe, and a file with other
  // names is replaced rather than written through. False when it cannot be
  // made (a refused name has its log line, a failed open one of its own).
  bool Open(const char* name);
  // Writes the count still waiting and closes; nothing while closed.
  void Close();
  bool IsOpen();
  // One call's text as one line (kv_LogLines::Text); false while closed.
  bool Text(std::string_view text);
  // The count still waiting, written without a lock or an allocation (from
  // a signal handler or a thread that ends the process).
  void WriteCountNow();

 private:
  static void WriteLine(const std::string& line, void* self);
  void CloseLocked();

  std::mutex lock_;
  kv_LogLines lines_;
  std::atomic<int> fd_{-1};
};

// Returns 1 when the log was opened now, 0 when it was already open or
// opening failed.
int kv_Log_Open(const char* name);
// Appends one line when the log is open; does nothing otherwise.
void kv_Log_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int kv_Log_IsOpen(void);
// Writes what the log and standard error's copy still owe (a count of
// repeats) and closes the log: later lines are not written. Runs by itself
// when the program ends (registered with atexit by the first kv_Log_Open).
void kv_Log_Close(void);
// The same for a crash report or an end on the spot (a signal handler, a
// thread that ends the process with _exit): the counts of the program log,
// of standard error and of every open kv_LogFile are written, without a lock
// or an allocation. Their lines are on disk already: each is written whole
// as it comes.
void kv_Log_BeforeCrashReport(void);
// Text that comes from files and scripts as the log writes it: a control
// character becomes an escape ("\n", "\r", "\t", "\x1b"), so one call is
// always one line and the text cannot forge lines or steer a terminal. What
// writes such text elsewhere (standard error) escapes it the same way.
std::string kv_Log_Escape(std::string_view text);
// Writes one line to standard error (a trailing line feed is the caller's
// business: the text is escaped as the log escapes it) within the log's
// bounds (kv_LogLines), kept apart from the log's own.
void kv_Log_ToStandardError(std::string_view text);
// The log's first line for a local time: "Log started: %i/%02i/%02i @ %02i:%02i:%02i".
void kv_Log_FormatStartLine(const struct tm* local, char* buffer, int size);
// Forgets the open log and standard error's count (tests only): the next
// kv_Log_Open starts afresh.
void kv_Log_ResetForTest(void);
