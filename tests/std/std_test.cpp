/*
 * Tests for the general library's host services, memory tracking and small utilities. Most tests
 * first fill a HostServices table (defaults, then std_DefaultServices, then the debug printer set
 * to the warning printer) and pass it to std_Startup before they use file slots, printers or
 * assertions. Death tests run the failing code in a child process, then read the assert.txt report
 * it left in the working directory. Files are written relative to the working directory, and some
 * tests reset shared state such as the log or tick clock so that their counts start from a known
 * point.
 */
#include "std/std.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../TestTempDir.h"
#include "platform/kv_Log.h"
#include "std/stdDisplay.h"
#include "std/stdFileUtil.h"
#include "std/stdMemory.h"

namespace {

// Binary mode keeps every byte of the report, carriage returns included, so the exact-match and
// regex checks see the file as written.
std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binary mode writes "\r\n" and the NUL bytes of the UTF-16 sample unchanged; the temporary stream
// is closed at the end of the statement, so the file is complete before the next open.
void WriteAll(const char* path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Start-up's fill order: defaults, general library, debug := warning, publish.
HostServices StartedServices() {
  HostServices hs;
  HostServices_CopyDefaults(&hs);
  std_DefaultServices(&hs);
  // The general library leaves printDebug empty, so without this copy debug output would have no
  // printer.
  hs.printDebug = hs.printWarning;
  return hs;
}

// std_DefaultServices must keep the default private-file slot, and a later std_FillServices must
// not overwrite a slot that was replaced after the first fill.
TEST(Services, FillOrderKeepsSlot23AndTheDebugPrinterIsTheWarningPrinter) {
  HostServices hs;
  HostServices_CopyDefaults(&hs);
  auto* const privateSlot = hs.fileSetPrivate;
  // Remembered before the fill so the pointer can be compared afterwards; the default slot returns
  // 0 for handle 0.
  EXPECT_EQ(hs.fileSetPrivate(0), 0);
  std_DefaultServices(&hs);
  EXPECT_EQ(hs.printDebug, nullptr);  // the general library's slot 5 is empty
  hs.printDebug = hs.printWarning;
  EXPECT_EQ(hs.printDebug, hs.printWarning);
  EXPECT_EQ(hs.fileSetPrivate, privateSlot);
  EXPECT_EQ(hs.memAlloc, &stdMemory_Alloc);
  EXPECT_EQ(hs.memFree, &stdMemory_Free);
  EXPECT_EQ(hs.assertFail, &std_AssertFail);
  EXPECT_FLOAT_EQ(hs.ticksPerSecond, 1000.0f);

  // A file layer installed later keeps its slot 23 through a second fill.
  hs.fileSetPrivate = [](stdFile_t) { return 7; };
  auto* const installed = hs.fileSetPrivate;
  // A second fill may only set slots that still hold their defaults; the replaced slot survives.
  std_FillServices(&hs);
  EXPECT_EQ(hs.fileSetPrivate, installed);
}

TEST(Services, Log2PathTailAndHostPathTail) {
  // Floor of the base-2 logarithm: 3 gives 1, 1024 gives 10; zero and negative inputs give 0.
  const std::pair<int, int> logs[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {1024, 10}, {-5, 0}};
  for (auto [n, expected] : logs) EXPECT_EQ(std_Log2(n), expected) << n;
  // std_PathTail splits only at backslashes, so a forward-slash path comes back whole and a
  // trailing backslash leaves empty text.
  const std::pair<const char*, const char*> tails[] = {
      {"a\\b\\c.3do", "c.3do"}, {"a/b/c.3do", "a/b/c.3do"}, {"plain", "plain"}, {"dir\\", ""}};
  for (auto [path, tail] : tails) EXPECT_STREQ(std_PathTail(path), tail) << path;
  // The host variant accepts both separators.
  EXPECT_STREQ(std_HostPathTail("/src/std/std.cpp"), "std.cpp");
  EXPECT_STREQ(std_HostPathTail("C:\\src\\a.cpp"), "a.cpp");
}

TEST(Services, TicksAreMonotonicMillisecondsAndMemoryIsClamped) {
  const uint32_t a = std_GetTicks();
  const uint32_t b = std_GetTicks();
  // Only the order is checked: two readings in a row can fall in the same millisecond.
  EXPECT_GE(b, a);
  EXPECT_GT(std_GetPhysicalMemory(), 0u);
}

TEST(Services, FileSlotsReadLinesWithoutCarriageReturnAndUtf16) {
  HostServices hs = StartedServices();
  std_Startup(&hs);
  // 15 bytes: "one\r\n" is 5, "two\n" is 4 and "three\r" is 6, which is the size checked below.
  WriteAll("crlf.txt", "one\r\ntwo\nthree\r");
  stdFile_t file = hs.fileOpen("crlf.txt", "rb");
  ASSERT_NE(file, 0);
  char line[32];
  ASSERT_NE(hs.fileGets(file, line, sizeof line), nullptr);
  // A carriage return is dropped only when a newline follows it.
  EXPECT_STREQ(line, "one\n");
  ASSERT_NE(hs.fileGets(file, line, sizeof line), nullptr);
  EXPECT_STREQ(line, "two\n");
  ASSERT_NE(hs.fileGets(file, line, sizeof line), nullptr);
  EXPECT_STREQ(line, "three\r");  // no newline after it: kept as it is
  EXPECT_EQ(hs.fileGets(file, line, sizeof line), nullptr);
  hs.fileClose(file);
  EXPECT_EQ(hs.fileSize("crlf.txt"), 15);
  // A missing file reports size 0, not an error.
  EXPECT_EQ(hs.fileSize("missing.txt"), 0);

  // UTF-16LE: "A", U+00E9, newline, then "B".
  WriteAll("wide.txt", std::string("A\0\xE9\0\n\0B\0", 8));
  file = hs.fileOpen("wide.txt", "rb");
  char16_t wide[8];
  // The capacity counts char16_t elements; reading stops after the newline, so the last unit "B"
  // comes on the second call and the third call returns null at the end of the file.
  ASSERT_NE(hs.fileGetws(file, wide, 8), nullptr);
  EXPECT_EQ(std::u16string(wide), u"A\u00e9\n");
  ASSERT_NE(hs.fileGetws(file, wide, 8), nullptr);
  EXPECT_EQ(std::u16string(wide), u"B");
  EXPECT_EQ(hs.fileGetws(file, wide, 8), nullptr);
  hs.fileClose(file);
}

TEST(Services, PrintersFormatWithoutOverrunningTheirBuffer) {
  HostServices hs = StartedServices();
  const std::string longText(3000, 'x');
  testing::internal::CaptureStdout();
  // The default table's warning printer writes to stdout with a "WARNING: " prefix and returns the
  // number of characters kept: 3000 are cut to 1023. The printer that std_DefaultServices installs
  // writes plain text to stderr and returns 1.
  HostServices defaults;
  HostServices_CopyDefaults(&defaults);
  EXPECT_EQ(defaults.printWarning("%s", longText.c_str()), 1023);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "WARNING: " + std::string(1023, 'x'));
  testing::internal::CaptureStderr();
  EXPECT_EQ(hs.printDebug("n=%d\n", 5), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "n=5\n");
}

// What scripts print reaches standard error within the log's own bounds: a
// line that repeats is counted past ten rather than written again, and a run
// writes at most 16 MB there, with a last line that says so.
TEST(Services, StandardErrorKeepsTheLogsBounds) {
  // Reset before the captures so that the repeat count and the 16 MB total are counted from this
  // test, and again after the flood so that later tests are not cut off.
  kv_Log_ResetForTest();
  testing::internal::CaptureStderr();
  // Ten copies are written and the other 990 are counted; the count is reported when a different
  // line arrives.
  for (int i = 0; i < 1000; ++i) std_DebugPrintf("the same line\n");
  std_DebugPrintf("another line\n");
  const std::string repeated = testing::internal::GetCapturedStderr();
  EXPECT_EQ(repeated, [] {
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += "the same line\n";
    return expected + "(the line above came 990 more times)\nanother line\n";
  }());

  const std::string wide(1000, 'x');
  testing::internal::CaptureStderr();
  for (int i = 0; i < 20000; ++i) std_DebugPrintf("%05d %s\n", i, wide.c_str());  // 20 MB
  const std::string flood = testing::internal::GetCapturedStderr();
  kv_Log_ResetForTest();
  EXPECT_LE(flood.size(), size_t{16} << 20);
  EXPECT_GT(flood.size(), size_t{15} << 20);
  EXPECT_NE(flood.find("Standard error full: 16 MB written this run"), std::string::npos);
  EXPECT_EQ(flood.find("19999 x"), std::string::npos);
}

using ServicesDeathTest = testing::Test;

// A condition that lives until the static destructors, which a thread waits
// on for ever.
std::mutex g_neverLock;
// A static object, so exit() would run its destructor while the detached thread still waits on it.
std::condition_variable g_neverSignalled;

// The default assertion ends the process with status 1, also while a thread
// waits on a condition that a static destructor would destroy: exit() would
// wait there for ever (or free what running threads use), so no static
// destructor runs.
TEST(ServicesDeathTest, DefaultAssertionExitsWithCodeOneWhileAThreadWaits) {
  // The default table's assertion, not the one std_DefaultServices installs.
  HostServices hs;
  HostServices_CopyDefaults(&hs);
  EXPECT_EXIT(
      {
        std::atomic<bool> started{false};
        std::thread([&started] {
          std::unique_lock<std::mutex> lock(g_neverLock);
          started = true;
          // The predicate is always false, so the wait never returns, even after a spurious
          // wakeup.
          g_neverSignalled.wait(lock, [] { return false; });
        }).detach();
        while (!started) std::this_thread::yield();
        // Taken once the thread waits (it lets go of the lock inside the wait).
        { const std::lock_guard<std::mutex> waiting(g_neverLock); }
        hs.assertFail("x > 0", "f.c", 3);
      },
      testing::ExitedWithCode(1), "");
}

// An assertion raised inside the report (here from the abort that ends it)
// stops at once and does not write assert.txt a second time.
void AssertAgainOnAbort(int) {
  // Static, so only the first abort raises a second assertion; any later call to the handler does
  // nothing and cannot loop.
  static int depth = 0;
  if (depth++ == 0) std_AssertFail("second", "other.cpp", 99);
}

TEST(ServicesDeathTest, AssertTxtIsWrittenOnceUnderARecursiveAssertion) {
  // Removed first so that the file read afterwards can only come from the child process.
  std::remove("assert.txt");
  EXPECT_DEATH(
      {
        HostServices hs = StartedServices();
        std_Startup(&hs);
        signal(SIGABRT, AssertAgainOnAbort);
        STD_ASSERT(1 + 1 == 3);
      },
      "");
  // One report, the first one, with the source file's base name and its line.
  EXPECT_THAT(ReadAll("assert.txt"),
              testing::MatchesRegex("std_test\\.cpp\\([0-9]+\\):  1 \\+ 1 == 3\n"));
}

// The report never goes through a link planted in its place.
TEST(ServicesDeathTest, AssertTxtIsNeverWrittenThroughALink) {
  const std::string folder = vqtest::TempPath("assert_link");
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/victim.txt") << "victim";
  // The report's file name is made a link to another file in a scratch folder.
  std::filesystem::create_symlink(folder + "/victim.txt", folder + "/" + kStdAssertFileName);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The child inherits this working directory, so its report lands next to the link.
  ASSERT_EQ(chdir(folder.c_str()), 0);
  EXPECT_DEATH(
      {
        HostServices hs = StartedServices();
        std_Startup(&hs);
        STD_ASSERT(1 + 1 == 3);
      },
      "");
  // The working directory is restored before the checks, so a failing check cannot leave the
  // process in the scratch folder.
  ASSERT_EQ(chdir(cwd), 0);
  // The file behind the link still holds its own text.
  EXPECT_EQ(ReadAll((folder + "/victim.txt").c_str()), "victim");
  std::filesystem::remove_all(folder);
}

TEST(Memory, TableOfLiveBlocks) {
  const stdMemoryStats before = stdMemory_GetStats();
  void* a = stdMemory_Alloc(100, "t", 1);
  void* b = stdMemory_Alloc(50, "t", 2);
  // Blocks form a doubly linked list from the newest; freeing the oldest block clears b's older
  // link.
  EXPECT_EQ(stdMemory_HeaderOf(b)->older, stdMemory_HeaderOf(a));
  EXPECT_EQ(stdMemory_HeaderOf(a)->newer, stdMemory_HeaderOf(b));
  stdMemory_Free(a);
  const stdMemoryStats after = stdMemory_GetStats();
  EXPECT_EQ(after.liveCount, before.liveCount + 1);
  EXPECT_EQ(after.liveBytes, before.liveBytes + 50);
  // The peak must have seen both blocks live at once: 100 + 50 bytes above the starting count.
  EXPECT_GE(after.peakBytes, before.liveBytes + 150);
  EXPECT_EQ(after.newest, stdMemory_HeaderOf(b));
  EXPECT_EQ(stdMemory_HeaderOf(b)->older, nullptr);
  // User pointers keep the strictest standard alignment after the header.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(std::max_align_t), 0u);
  EXPECT_EQ(stdMemory_GetAllocatedBytes(), before.liveBytes + 50);

  // Freeing the newest makes its older block the newest; ids are live counts.
  void* c = stdMemory_Alloc(10, "t", 3);
  const int32_t idOfC = stdMemory_HeaderOf(c)->id;
  stdMemory_Free(c);
  void* d = stdMemory_Alloc(10, "t", 4);
  EXPECT_EQ(stdMemory_HeaderOf(d)->id, idOfC);  // shared id once c was freed
  stdMemory_Free(d);
  EXPECT_EQ(stdMemory_GetStats().newest, stdMemory_HeaderOf(b));
  stdMemory_Free(nullptr);  // nothing happens
  stdMemory_Free(b);
  EXPECT_EQ(stdMemory_GetStats().liveBytes, before.liveBytes);
}

// The header records the size and line of the latest call; shrinking 40 to 10 copies 10 bytes, and
// growing 10 to 80 copies only the 10 the old block held.
TEST(Memory, ReallocAlwaysMovesAndCopiesTheSmallerSize) {
  void* p = stdMemory_Realloc(nullptr, 40, "r", 1);  // null allocates
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 40; ++i) static_cast<unsigned char*>(p)[i] = static_cast<unsigned char>(i);
  struct Case {
    size_t size;
    size_t copied;
  };
  for (const Case c : {Case{10, 10}, Case{80, 10}}) {
    void* q = stdMemory_Realloc(p, c.size, "r", 2);
    EXPECT_NE(q, p);
    EXPECT_EQ(stdMemory_HeaderOf(q)->size, static_cast<int64_t>(c.size));
    EXPECT_EQ(stdMemory_HeaderOf(q)->line, 2);
    // Byte i was written as i, so each copied byte must still equal its index.
    for (size_t i = 0; i < c.copied; ++i) EXPECT_EQ(static_cast<unsigned char*>(q)[i], i);
    p = q;
  }
  void* same = stdMemory_Realloc(p, 80, "r", 3);
  EXPECT_NE(same, p);                                      // also when the size does not change
  EXPECT_EQ(stdMemory_Realloc(same, 0, "r", 4), nullptr);  // size 0 frees
}

using MemoryDeathTest = testing::Test;

// Freeing changes the header's magic word, so the second free fails the magic check, and the
// report names that expression.
TEST(MemoryDeathTest, DoubleFreeIsCaughtByTheMagicWord) {
  std::remove("assert.txt");
  EXPECT_DEATH(
      {
        HostServices hs = StartedServices();
        std_Startup(&hs);
        void* block = stdMemory_Alloc(24, "t", 1);
        stdMemory_Free(block);
        stdMemory_Free(block);
      },
      "");
  EXPECT_NE(ReadAll("assert.txt").find("allocation->magic == 0x12345678"), std::string::npos);
}

TEST(MemoryDeathTest, ForeignPointerIsCaught) {
  std::remove("assert.txt");
  EXPECT_DEATH(
      {
        HostServices hs = StartedServices();
        std_Startup(&hs);
        alignas(16) unsigned char bytes[128] = {};
        stdMemory_Free(bytes + 64);
      },
      "");
  EXPECT_NE(ReadAll("assert.txt").find("allocation->magic"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Further utilities

TEST(Utilities, LocalTimeText) {
  // tm_mon counts from 0 and tm_year from 1900. Hours above 12 lose 12 and get "pm", so 13 gives
  // "1:07pm". Hours up to 12 keep their value and get "am": 12 gives "12:00am" and 0 gives
  // "0:09am".
  struct Case {
    int month, day, year, hour, minute;
    const char* text;
  } cases[] = {
      {0, 5, 124, 13, 7, "1/5/2024 1:07pm"},
      {11, 31, 99, 12, 0, "12/31/1999 12:00am"},
      {6, 14, 100, 0, 9, "7/14/2000 0:09am"},
      {2, 1, 125, 23, 59, "3/1/2025 11:59pm"},
  };
  for (const Case& c : cases) {
    struct tm time = {};
    time.tm_mon = c.month;
    time.tm_mday = c.day;
    time.tm_year = c.year;
    time.tm_hour = c.hour;
    time.tm_min = c.minute;
    char text[32];
    std_FormatTime(&time, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
  // Six bytes hold five characters and the terminator, so "10/10/2024 ..." is cut to "10/10".
  char cut[6];
  struct tm time = {};
  time.tm_mon = 9;
  time.tm_mday = 10;
  time.tm_year = 124;
  std_FormatTime(&time, cut, sizeof cut);
  EXPECT_STREQ(cut, "10/10");
  char now[64];
  std_FormatLocalTime(now, sizeof now);
  // The current time can only be checked by its shape.
  EXPECT_THAT(now, ::testing::MatchesRegex("[0-9]+/[0-9]+/[0-9]+ [0-9]+:[0-9][0-9][ap]m"));
}

std::vector<uint8_t> g_freedBytes;

TEST(Utilities, GuardedBlocks) {
  HostServices hs = StartedServices();
  // A captureless lambda converts to the slot's function pointer. It records the leading size word
  // and, when that word is 0xBBBBBBBB, the 12 bytes after it, before the real free.
  hs.memFree = [](void* block) {  // what the block holds when it is given back
    const uint8_t* bytes = static_cast<uint8_t*>(block);
    uint32_t size;
    std::memcpy(&size, bytes, 4);
    g_freedBytes.assign(bytes, bytes + 4 + (size == 0xBBBBBBBBu ? 12 : 0));
    stdMemory_Free(block);
  };
  std_Startup(&hs);
  auto* block = static_cast<uint8_t*>(std_GuardedAlloc(8));
  ASSERT_NE(block, nullptr);
  uint32_t size;
  // The requested size is stored in the 4 bytes just before the pointer the caller gets.
  std::memcpy(&size, block - 4, 4);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::count(block, block + 8, 0xDD), 8);
  block[0] = 1;
  block = static_cast<uint8_t*>(std_GuardedRealloc(block, 12));
  ASSERT_NE(block, nullptr);
  std::memcpy(&size, block - 4, 4);
  EXPECT_EQ(size, 12u);
  // All 12 bytes are 0xDD again: the written 1 is not carried over by the reallocation.
  EXPECT_EQ(std::count(block, block + 12, 0xDD), 12);
  std_GuardedFree(block);
  // Freeing fills the size word and all 12 payload bytes with 0xBB before handing the block to
  // memFree, which is why 16 bytes are captured.
  EXPECT_EQ(g_freedBytes, std::vector<uint8_t>(16, 0xBB));
  std_GuardedFree(nullptr);
}

std::string g_printed;

int CapturePrinter(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[1100];
  // The buffer is larger than 1024, so any cut seen by the test comes from std_AssertPrintf, not
  // from here.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_printed = text;
  return 1;
}

TEST(Utilities, AssertionPrinters) {
  const std_Printer printer = CapturePrinter;
  // The directory is stripped from the source path and "file(line): " is put before the message;
  // the call returns 0.
  EXPECT_EQ(std_AssertPrintf(printer, "/src/std/stdThing.cpp", 12, "bad %s %d", "value", 5), 0);
  EXPECT_EQ(g_printed, "stdThing.cpp(12): bad value 5");
  g_printed.clear();
  // A null printer prints nothing, and the call still returns 0.
  EXPECT_EQ(std_AssertPrintf(nullptr, "a.cpp", 1, "x"), 0);
  EXPECT_EQ(g_printed, "");
  std_AssertPrintf(printer, "a.cpp", 1, "%s", std::string(2000, 'x').c_str());
  EXPECT_EQ(g_printed.size(), 1023u);  // one line of at most 1024 bytes
  ::testing::internal::CaptureStdout();
  std_PrintAssert("x != 0", "stdThing.cpp", 40);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[ASSERT] stdThing.cpp(40): x != 0\n");
}

uint32_t g_ticks = 0;

TEST(Utilities, WaitSecondsCountsTicksAcrossTheWrap) {
  HostServices hs = StartedServices();
  // Each reading advances the fake clock by 7 ticks.
  hs.getTicks = [] { return g_ticks += 7; };
  std_Startup(&hs);
  for (uint32_t start : {1000u, 0xFFFFFFF0u}) {
    g_ticks = start;
    const uint32_t end = std_WaitSeconds(0.05f);  // 50 ticks from the first reading
    // The wait takes readings start+7, start+14, and so on until one is 57 or more past start. For
    // start 1000 that is 1063, 6 past the target. The signed difference keeps this true when
    // 0xFFFFFFF0 + 57 wraps past zero.
    EXPECT_GE(static_cast<int32_t>(end - (start + 7 + 50)), 0) << start;
    EXPECT_LT(static_cast<int32_t>(end - (start + 7 + 50)), 7) << start;
  }
  g_ticks = 5;
  // A zero wait returns the first reading: 5 + 7.
  EXPECT_EQ(std_WaitSeconds(0.0f), 12u);
}

TEST(Utilities, ConfigLinesSkipBlankAndCommentLines) {
  HostServices hs = StartedServices();
  std_Startup(&hs);
  // Blank lines, whitespace-only lines and lines whose first non-blank character is '#' are
  // skipped. Returned lines are upper-cased, keep their leading whitespace and lose "\r\n"; the
  // last line needs no newline, and the end of the file returns 0.
  WriteAll("config.txt", "  # note\n\n\t\n\t Value one\r\n#x\nlast Line");
  const stdFile_t file = hs.fileOpen("config.txt", "rb");
  ASSERT_NE(file, 0);
  char line[64];
  ASSERT_EQ(std_ReadConfigLine(file, line, sizeof line), 1);
  EXPECT_STREQ(line, "\t VALUE ONE");
  ASSERT_EQ(std_ReadConfigLine(file, line, sizeof line), 1);
  EXPECT_STREQ(line, "LAST LINE");
  EXPECT_EQ(std_ReadConfigLine(file, line, sizeof line), 0);
  hs.fileClose(file);
}

TEST(Utilities, ErrorTextRemembersTheLastMatch) {
  const stdErrorText table[] = {{1, "one"}, {-7, "minus seven"}};
  // Before any match, a missing code gives "Unknown Error"; after a match, a missing code gives
  // the text of the last match.
  EXPECT_STREQ(std_LookupErrorText(3, table, 2), "Unknown Error");
  EXPECT_STREQ(std_LookupErrorText(-7, table, 2), "minus seven");
  EXPECT_STREQ(std_LookupErrorText(99, table, 2), "minus seven");
  EXPECT_STREQ(std_LookupErrorText(1, table, 1), "one");
  // Only the first count rows are searched; -7 is not among them, so the text remembered from the
  // 1 lookup comes back.
  EXPECT_STREQ(std_LookupErrorText(-7, table, 1), "one");  // only the first row is searched
}

TEST(Utilities, DisplayDeviceList) {
  HostServices hs = StartedServices();
  std_Startup(&hs);
  ASSERT_EQ(stdDisplay_Startup(), 1);
  // The list is allocated through the tracked allocator, so freeing it must bring liveBytes back
  // to this value.
  const int64_t before = stdMemory_GetStats().liveBytes;
  stdDisplayDeviceList* list = std_ListDisplayDevices();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, stdDisplay_GetNumDevices());
  ASSERT_GE(list->count, 1);
  const stdDisplayDeviceEntry& first = list->entries[0];
  EXPECT_STREQ(first.device.name, stdDisplay_GetDevice(0)->name);
  ASSERT_EQ(first.numModes, 1);
  EXPECT_EQ(first.modes[0].format.width, 640);
  EXPECT_EQ(first.modes[0].format.height, 480);
  EXPECT_EQ(first.num3DDevices, 0);
  EXPECT_EQ(first.devices3D, nullptr);
  EXPECT_EQ(stdDisplay_Open(0), 1) << "every device was closed again";
  stdDisplay_Close();
  std_FreeDisplayDeviceList(list);
  EXPECT_EQ(stdMemory_GetStats().liveBytes, before);
  // A null list is accepted.
  std_FreeDisplayDeviceList(nullptr);
  stdDisplay_Shutdown();
}

}  // namespace
