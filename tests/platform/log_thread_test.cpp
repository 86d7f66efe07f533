// The program log, threads, mutexes, semaphores and time.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "../TestThreads.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_Thread.h"
#include "platform/steam/steam_api.h"

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, because its
// stream yields nothing to copy.
std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// True only when the file can be opened for reading, so a log that was never created counts as
// absent.
bool Exists(const char* path) {
  return std::ifstream(path).good();
}

// Each test starts with the log reset and no Test.log left from an earlier test, and ends with
// another reset, so no state the log keeps carries from one test into the next.
class Log : public testing::Test {
 protected:
  void SetUp() override {
    kv_Log_ResetForTest();
    std::remove("Test.log");
  }
  void TearDown() override { kv_Log_ResetForTest(); }
};

// Before kv_Log_Open, a line goes neither to standard output nor to a file.
TEST_F(Log, ClosedLogWritesNothingAnywhere) {
  testing::internal::CaptureStdout();
  kv_Log_Printf("nobody sees %d", 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(Exists("Test.log"));
}

// The first open answers 1 and writes the start and working-directory lines. A second open of the
// same file answers 0 and keeps what is there, so both Printf lines land in one file, which
// matches the echo byte for byte.
TEST_F(Log, LinesAreAppendedAndEchoedAndASecondOpenDoesNotTruncate) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(kv_Log_Open("Test.log"), 1);
  kv_Log_Printf("Args: %s", "-log");
  EXPECT_EQ(kv_Log_Open("Test.log"), 0);
  kv_Log_Printf("second %d", 2);
  const std::string echoed = testing::internal::GetCapturedStdout();
  const std::string file = ReadAll("Test.log");
  EXPECT_EQ(file, echoed);
  EXPECT_EQ(file.rfind("Log started: ", 0), 0u);
  EXPECT_NE(file.find("\nWorking directory: "), std::string::npos);
  EXPECT_NE(file.find("\nArgs: -log\nsecond 2\n"), std::string::npos);
}

TEST_F(Log, LinesAroundTheStackBufferSizeEndWithOneNewline) {
  ASSERT_EQ(kv_Log_Open("Test.log"), 1);
  testing::internal::CaptureStdout();
  // Lengths on either side of 255 and one far past it: each line comes out whole with exactly one
  // newline. At 1000 bytes the line is still under the 4096-byte cut seen below.
  for (size_t length : {254u, 255u, 1000u}) kv_Log_Printf("%s", std::string(length, 'a').c_str());
  const std::string echoed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(echoed, std::string(254, 'a') + "\n" + std::string(255, 'a') + "\n" +
                        std::string(1000, 'a') + "\n");
  const std::string file = ReadAll("Test.log");
  EXPECT_EQ(file.substr(file.size() - echoed.size()), echoed);
}

// A name from a file or a script cannot split a line or send the terminal
// escape codes: each call stays one line, its control characters escaped.
TEST_F(Log, ControlCharactersInNamesAreEscaped) {
  ASSERT_EQ(kv_Log_Open("Test.log"), 1);
  testing::internal::CaptureStdout();
  // Newline, carriage return, escape, tab and DEL become backslash escapes, and the backslash
  // already there is left single. The forged start line therefore stays inside the first line.
  kv_Log_Printf("File not found: %s", "a\nLog started: 2000/01/01 @ 00:00:00\r\x1b[2J\tb\x7f\\c");
  kv_Log_Printf("next");
  const std::string echoed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(echoed,
            "File not found: a\\nLog started: 2000/01/01 @ 00:00:00\\r\\x1b[2J\\tb\\x7f\\c\n"
            "next\n");
  const std::string file = ReadAll("Test.log");
  EXPECT_EQ(file.substr(file.size() - echoed.size()), echoed);
}

// A script that logs without end fills neither the disk nor the terminal:
// repeats are counted, long lines cut, and the run's log stops at 16 MB with a
// last line that says so.
TEST_F(Log, RepeatsAreCountedLongLinesCutAndTheLogIsCapped) {
  ASSERT_EQ(kv_Log_Open("Test.log"), 1);
  testing::internal::CaptureStdout();
  // Of 15 equal lines, the first ten are written and the last five only counted. The count line
  // appears once a different line comes.
  for (int i = 0; i < 15; ++i) kv_Log_Printf("refused %s", "again");
  kv_Log_Printf("%s", std::string(10000, 'x').c_str());
  const std::string echoed = testing::internal::GetCapturedStdout();
  std::string tenLines;
  for (int i = 0; i < 10; ++i) tenLines += "refused again\n";
  // The 10000-byte line is cut to 4096 bytes, and the cut is noted: 10000 − 4096 = 5904.
  EXPECT_EQ(echoed, tenLines + "(the line above came 5 more times)\n" + std::string(4096, 'x') +
                        " [5904 bytes cut]\n");

  testing::internal::CaptureStdout();
  // Each line is 5 + 1 + 4000 bytes plus a newline, and each is distinct through its number. 5000
  // of them make about 20 MB, more than the cap, so the file stops between 15 and 16 MB with the
  // "Log full" line last.
  for (int i = 0; i < 5000; ++i) kv_Log_Printf("%05d %s", i, std::string(4000, 'y').c_str());
  testing::internal::GetCapturedStdout();
  const std::string file = ReadAll("Test.log");
  EXPECT_LE(file.size(), size_t{16} << 20);
  EXPECT_GT(file.size(), size_t{15} << 20);
  const std::string last = "Log full: 16 MB written this run; later lines are not logged\n";
  ASSERT_GE(file.size(), last.size());
  EXPECT_EQ(file.substr(file.size() - last.size()), last);
}

// A line that repeats up to the run's end still has its count in the log:
// written when the program ends, and before the crash guard's report.
TEST_F(Log, ARepeatCountIsWrittenWhenTheRunEnds) {
  const std::string count = "refused again\n(the line above came 5 more times)\n";
  const std::string tenLines = [] {
    std::string lines;
    for (int i = 0; i < 10; ++i) lines += "refused again\n";
    return lines;
  }();
  // The child exits normally after five counted repeats, and the parent then reads the file it
  // left. The count must be written at exit and be the file's last line.
  EXPECT_EXIT(
      {
        kv_Log_Open("Test.log");
        for (int i = 0; i < 15; ++i) kv_Log_Printf("refused %s", "again");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::string file = ReadAll("Test.log");
  EXPECT_NE(file.find(tenLines + "(the line above came 5 more times)\n"), std::string::npos)
      << file;
  EXPECT_EQ(file.substr(file.size() - count.size()), count);

  std::remove("Test.log");
  // This time the child aborts with the crash guard installed. The count must still end the file,
  // so nothing the guard writes to the log comes after it.
  EXPECT_DEATH(
      {
        kv_Platform_InstallCrashGuard();
        kv_Log_Open("Test.log");
        for (int i = 0; i < 15; ++i) kv_Log_Printf("refused %s", "again");
        std::abort();
      },
      "");
  file = ReadAll("Test.log");
  ASSERT_GE(file.size(), count.size());
  EXPECT_EQ(file.substr(file.size() - count.size()), count) << file;
  std::remove(kSteamStandIn_CrashFile);
}

TEST_F(Log, LinesFromManyThreadsNeverInterleave) {
  ASSERT_EQ(kv_Log_Open("Test.log"), 1);
  testing::internal::CaptureStdout();
  // Each thread takes its letter from its user data, so the four threads write 'a' to 'd'.
  auto body = [](void* record) -> int {
    const char letter = static_cast<char>(
        reinterpret_cast<intptr_t>(kv_Thread_GetUserData(static_cast<kv_Thread*>(record))));
    const std::string line(300, letter);
    // Numbered: past ten in a row, a line that repeats is only counted.
    for (int i = 0; i < 20; ++i) kv_Log_Printf("%s%02d", line.c_str(), i);
    return 0;
  };
  kv_Thread* threads[4];
  for (int i = 0; i < 4; ++i) {
    threads[i] = kv_Thread_Create(body, "log", reinterpret_cast<void*>(intptr_t{'a' + i}), 0, 1);
    ASSERT_NE(threads[i], nullptr);
  }
  for (kv_Thread* t : threads) kv_Thread_Join(t);
  testing::internal::GetCapturedStdout();
  std::istringstream lines(ReadAll("Test.log"));
  std::string line;
  int full = 0;
  while (std::getline(lines, line)) {
    // A whole line is 302 characters: 300 letters and two digits. A line that mixed two threads'
    // output would fail the letter check or have another length.
    if (line.size() == 302) {
      EXPECT_EQ(line.substr(0, 300), std::string(300, line[0]));
      ++full;
    }
  }
  // 4 threads × 20 distinct lines = 80, so no line was dropped or counted as a repeat.
  EXPECT_EQ(full, 80);
}

TEST(LogStartLine, FixedClockFormatsWithTwoDigitFields) {
  struct tm local {};
  local.tm_year = 2026 - 1900;
  // tm_mon counts from zero, so 0 must be printed as 01. The day, hour and second are each padded
  // to two digits.
  local.tm_mon = 0;  // January
  local.tm_mday = 5;
  local.tm_hour = 7;
  local.tm_min = 59;
  local.tm_sec = 0;
  char line[64];
  kv_Log_FormatStartLine(&local, line, sizeof line);
  EXPECT_STREQ(line, "Log started: 2026/01/05 @ 07:59:00");
}

// The body never checks kv_Thread_IsRunning, so Join has to wait out the 50 ms delay and hand back
// the body's return value, 42.
TEST(Thread, JoinWaitsForABodyThatIgnoresTheFlagAndReturnsItsStatus) {
  static std::atomic<int> finished{0};
  auto body = [](void* record) -> int {
    kv_Thread_ApplyPriority(static_cast<kv_Thread*>(record));
    SDL_Delay(50);  // ignores the running flag
    finished = 1;
    return 42;
  };
  kv_Thread* thread = kv_Thread_Create(body, "ignores", nullptr, 0, 2);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(kv_Thread_Join(thread), 42);
  EXPECT_EQ(finished.load(), 1);
}

// The body loops until Join clears the running flag, then returns the int its user data points at,
// 7. A null record answers null and 0.
TEST(Thread, BodyLoopsUntilJoinClearsRunning) {
  static std::atomic<int> loops{0};
  auto body = [](void* record) -> int {
    auto* self = static_cast<kv_Thread*>(record);
    int* seen = static_cast<int*>(kv_Thread_GetUserData(self));
    while (kv_Thread_IsRunning(self)) {
      ++loops;
      SDL_Delay(1);
    }
    return *seen;
  };
  int value = 7;
  kv_Thread* thread = kv_Thread_Create(body, "loop", &value, 0, 1);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(kv_Thread_IsRunning(thread), 1);
  EXPECT_EQ(kv_Thread_Join(thread), 7);
  EXPECT_EQ(kv_Thread_GetUserData(nullptr), nullptr);
  EXPECT_EQ(kv_Thread_IsRunning(nullptr), 0);
}

TEST(Thread, DetachedThreadFreesItsRecord) {
  // Both orders: the body ends first, or the owner detaches first (the body
  // waits for the detach). The leak check at exit finds a record not freed.
  static kv_Semaphore started, detached;
  static std::atomic<pid_t> tid{0};
  started = kv_Semaphore_Create(0);
  detached = kv_Semaphore_Create(0);
  auto quick = [](void*) -> int {
    tid = gettid();
    kv_Semaphore_Post(started);
    return 0;
  };
  kv_Thread* ended = kv_Thread_Create(quick, "quick", nullptr, 0, 1);
  ASSERT_NE(ended, nullptr);
  kv_Semaphore_Wait(started);
  // Waits until the body's kernel thread is gone, so this detach is the case where the body ended
  // first.
  ASSERT_TRUE(vqtest::AwaitThreadGone(tid));
  kv_Thread_Detach(ended);

  auto waits = [](void*) -> int {
    tid = gettid();
    kv_Semaphore_Post(started);
    kv_Semaphore_Wait(detached);
    return 0;
  };
  kv_Thread* running = kv_Thread_Create(waits, "waits", nullptr, 0, 1);
  ASSERT_NE(running, nullptr);
  kv_Semaphore_Wait(started);
  // Detaches while the body is still blocked, then lets it end; in this order the ending thread
  // has to free the record.
  kv_Thread_Detach(running);
  kv_Semaphore_Post(detached);
  EXPECT_TRUE(vqtest::AwaitThreadGone(tid));
  kv_Semaphore_Destroy(started);
  kv_Semaphore_Destroy(detached);
}

TEST(Thread, ThreadThatCouldNotStartYieldsNull) {
  // A stack no machine can map makes thread creation fail.
  SDL_SetHint(SDL_HINT_THREAD_STACK_SIZE, "1000000000000000");
  kv_Thread* thread = kv_Thread_Create([](void*) { return 0; }, "nostack", nullptr, 0, 1);
  // Clears the hint so that later threads are created with the default stack.
  SDL_SetHint(SDL_HINT_THREAD_STACK_SIZE, nullptr);
  EXPECT_EQ(thread, nullptr);
  // Joins only if creation succeeded after all, so no thread is left running.
  if (thread) kv_Thread_Join(thread);
}

TEST(Lock, MutexKeepsACounterExact) {
  struct Shared {
    kv_Mutex mutex;
    int counter;
  } shared{kv_Mutex_Create(), 0};
  auto body = [](void* record) -> int {
    auto* s = static_cast<Shared*>(kv_Thread_GetUserData(static_cast<kv_Thread*>(record)));
    for (int i = 0; i < 10000; ++i) {
      kv_Mutex_Lock(s->mutex);
      ++s->counter;
      kv_Mutex_Unlock(s->mutex);
    }
    return 0;
  };
  kv_Thread* threads[4];
  // Four threads each add 10000 under the mutex. A lost update would leave the total below 4 ×
  // 10000 = 40000.
  for (kv_Thread*& t : threads) t = kv_Thread_Create(body, "count", &shared, 0, 1);
  for (kv_Thread* t : threads) kv_Thread_Join(t);
  EXPECT_EQ(shared.counter, 40000);
  kv_Mutex_Destroy(shared.mutex);
  kv_Mutex_Destroy(nullptr);  // ignored
}

TEST(Lock, SemaphoreCountsPostsAndTryWaitAnswersZeroWhenTaken) {
  // Trace: the count starts at 1, and TryWait takes it to 0, answering 0. A second TryWait answers
  // nonzero. Two posts make 2 and Wait makes 1, so one TryWait succeeds and the next fails.
  kv_Semaphore semaphore = kv_Semaphore_Create(1);
  EXPECT_EQ(kv_Semaphore_TryWait(semaphore), 0);
  EXPECT_NE(kv_Semaphore_TryWait(semaphore), 0);
  kv_Semaphore_Post(semaphore);
  kv_Semaphore_Post(semaphore);
  kv_Semaphore_Wait(semaphore);
  EXPECT_EQ(kv_Semaphore_TryWait(semaphore), 0);
  EXPECT_NE(kv_Semaphore_TryWait(semaphore), 0);
  kv_Semaphore_Destroy(semaphore);
  kv_Semaphore_Destroy(nullptr);
}

TEST(Time, ClocksAdvance) {
  const double a = kv_Platform_GetTimeMs();
  const uint32_t t = kv_Platform_GetTicks();
  kv_Platform_Delay(2);
  EXPECT_GT(kv_Platform_GetTimeMs(), a);
  // The ticks need only not go back, while the millisecond time must grow across the 2 ms delay.
  EXPECT_GE(kv_Platform_GetTicks(), t);
  time_t now = 0;
  kv_Platform_Time(&now);
  struct tm local;
  kv_Platform_LocalTime(&now, &local);
  // tm_year counts from 1900, so 100 or more shows that the clock and its conversion gave a
  // present-day time rather than zero.
  EXPECT_GE(local.tm_year, 100);
}

}  // namespace
