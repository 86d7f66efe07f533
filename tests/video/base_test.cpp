// The player's exception, thread base and data sources.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../TestTempDir.h"
#include "platform/kv_Log.h"
#include "video/KineBase.h"
#include "video/KineDataSource.h"

TEST(KineException, FileAfterSrcOrWholePath) {
  EXPECT_EQ(_KineGenericException("m", "a/src/video/KineVideoManager.cpp", 1).file,
            "video/KineVideoManager.cpp");
  EXPECT_EQ(_KineGenericException("m", "src\\Theora\\Clip.cpp", 1).file, "Theora\\Clip.cpp");
  EXPECT_EQ(_KineGenericException("m", "lib/Other.cpp", 1).file, "lib/Other.cpp");
}

TEST(KineException, FullText) {
  _KineGenericException e("boom", "x/src/video/KineVideoManager.cpp", 42);
  EXPECT_EQ(e.GetFullText(), "KineGenericException: [video/KineVideoManager.cpp:42] - boom");
  EXPECT_EQ(e.GetMessageText(), "boom");
  EXPECT_EQ(_KineGenericException("alone", "", 7, "").GetFullText(), "alone");
}

namespace {
std::vector<std::string> g_lines;
void Capture(const std::string& text) {
  g_lines.push_back(text);
}
}  // namespace

TEST(KineException, ReportThroughLogFunction) {
  g_lines.clear();
  KineSetLogFunction(Capture);
  _KineGenericException("bad", "", 1, "").Report();
  KineSetLogFunction(nullptr);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "----------------\nException Error!\n\nbad\n----------------");
}

// The player's own lines (the manager's, the clips') reach the program log
// by default, one log line each, as every module's do.
TEST(KineLog, DefaultWritesToTheProgramLog) {
  kv_Log_ResetForTest();
  std::remove("kine_log_test.log");
  ASSERT_EQ(kv_Log_Open("kine_log_test.log"), 1);
  KineSetLogFunction(nullptr);
  KineLog("Creating video from data source: MoviesHD/intro.ogv");
  kv_Log_ResetForTest();
  std::ifstream in("kine_log_test.log");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\nCreating video from data source: MoviesHD/intro.ogv\n"), std::string::npos)
      << text;
}

namespace {
struct CountingThread : KineThread {
  std::atomic<int> runs{0};
  void Execute() override { runs++; }
};
}  // namespace

TEST(KineThread, JoinAfterBodyReturned) {
  CountingThread t;
  t.Start();
  while (t.runs.load() == 0) std::this_thread::yield();
  t.Join();
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ(t.runs.load(), 1);
  t.Join();  // nothing held: returns at once
}

namespace {
// True once the thread is asleep (state S in /proc): blocked, not merely
// waiting for a processor.
bool IsAsleep(pid_t tid) {
  char text[512] = {};
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  FILE* stat = std::fopen(path.c_str(), "r");
  if (!stat) return false;  // gone: it got in and left
  const size_t size = std::fread(text, 1, sizeof text - 1, stat);
  std::fclose(stat);
  const std::string line(text, size);
  const size_t name = line.rfind(')');  // the state follows the name in brackets
  return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
}
}  // namespace

// The holder locks twice; the mutex stays held until the second unlock. A
// second thread blocked on it meanwhile gets in only after that, so it always
// sees the stage set just before the last unlock; a lock released by the
// first unlock lets it in to see stage 1.
TEST(KineMutex, HolderMayLockAgain) {
  KineMutex m;
  std::atomic<int> stage{0};
  std::atomic<pid_t> tid{0};
  std::atomic<int> seen{-1};
  m.Lock();
  m.Lock();
  std::thread other([&] {
    tid = gettid();
    m.Lock();
    seen = stage.load();
    m.Unlock();
  });
  while (tid.load() == 0) std::this_thread::yield();
  m.Unlock();
  stage = 1;  // still held once: the other thread must not get in here
  // Until the other thread is blocked on the lock (or, with a broken lock,
  // got in).
  while (seen.load() == -1 && !IsAsleep(tid.load())) std::this_thread::yield();
  stage = 2;
  m.Unlock();
  other.join();
  EXPECT_EQ(seen.load(), 2);
}

TEST(KineDataSource, MissingFileThrowsOnFirstUse) {
  std::string name = vqtest::TempDir() + "/missing.ogv";
  KineFileDataSource source(name);
  EXPECT_EQ(source.Tell(), 0);
  char buf[4];
  try {
    source.Read(buf, 4);
    FAIL() << "no exception";
  } catch (const _KineGenericException& e) {
    EXPECT_EQ(e.GetMessageText(), "Can't open video file: " + name);
  }
  EXPECT_THROW(KineMemoryFileDataSource{name}, _KineGenericException);
}

TEST(KineDataSource, FileAndMemoryRead) {
  std::string name = vqtest::TempDir() + "/bytes.bin";
  {
    std::ofstream out(name, std::ios::binary);
    for (int i = 0; i < 300; ++i) out.put(static_cast<char>(i));
  }
  KineFileDataSource file(name);
  EXPECT_EQ(file.GetSize(), 300);
  file.Seek(295);
  unsigned char buf[100];
  EXPECT_EQ(file.Read(buf, 100), 5);
  EXPECT_EQ(buf[0], 295 & 255);
  EXPECT_EQ(file.Describe(), name);

  KineMemoryFileDataSource mem(name);
  EXPECT_EQ(mem.Describe(), "MEM:" + name);
  EXPECT_EQ(mem.GetSize(), 300);
  mem.Seek(290);
  EXPECT_EQ(mem.Read(buf, 100), 10);
  EXPECT_EQ(buf[0], 290 & 255);
  EXPECT_EQ(mem.Tell(), 300);
  EXPECT_EQ(mem.Read(buf, 100), 0);
  // Past the end or a negative count reads nothing.
  mem.Seek(1000);
  EXPECT_EQ(mem.Read(buf, 10), 0);
  mem.Seek(0);
  EXPECT_EQ(mem.Read(buf, -5), 0);
  EXPECT_EQ(mem.Tell(), 0);
}
