// The notes of where the main thread is, the halt of the program's threads
// at its end, and the quit watchdog's guard over a shutdown.
#include "platform/kv_Watchdog.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/kv_Audio.h"
#include "platform/kv_Platform.h"
#include "platform/kv_Thread.h"

namespace {

std::string Where() {
  char text[512];
  kv_Where_Describe(text, sizeof text);
  return text;
}

// Notes nest, a long name is cut, the watchdog's thread reads them whole,
// and a thread that did not claim the notes writes none.
TEST(Where, NotesNestAndAreReadFromAnotherThread) {
  kv_Where_ClaimThread();
  EXPECT_EQ(Where(), "");
  {
    const kv_Where call("the engine call", "MakeCurrentSet");
    {
      const std::string longName(300, 'n');
      const kv_Where load("loading", longName.c_str());
      std::string seen;
      std::thread([&] { seen = Where(); }).join();
      EXPECT_EQ(seen, "the engine call MakeCurrentSet, loading " + std::string(95, 'n'));
      std::thread([] { const kv_Where other("the engine call", "Elsewhere"); }).join();
      EXPECT_EQ(Where(), seen);
    }
    EXPECT_EQ(Where(), "the engine call MakeCurrentSet");
  }
  EXPECT_EQ(Where(), "");
}

using WatchdogDeathTest = testing::Test;

// After the halt, a thread of the platform layer does no more of its work
// (here a heartbeat's count), and the audio device plays silence.
TEST(WatchdogDeathTest, HaltedThreadsWorkNoMoreAndTheAudioIsSilent) {
  EXPECT_EXIT(
      {
        static std::atomic<int> beats{0};
        kv_Thread* heartbeat = kv_Thread_Create(
            [](void* record) {
              while (kv_Thread_IsRunning(static_cast<kv_Thread*>(record))) {
                beats.fetch_add(1);
                kv_Platform_Delay(1);
              }
              return 0;
            },
            "beats", nullptr, 0, 1);
        while (heartbeat && beats.load() < 3) std::this_thread::yield();
        kv_Thread_HaltOthers(60000);
        const int halted = beats.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        uint8_t stream[256];
        std::memset(stream, 0x55, sizeof stream);
        AudioDevice_MixCallback(nullptr, stream, sizeof stream);
        bool silent = true;
        for (const uint8_t byte : stream) silent = silent && byte == 0;
        std::_Exit(heartbeat && beats.load() == halted && silent ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A shutdown that goes on working is ended once it has spent 2 s of the
// main thread's CPU time (or 10 s in all): the watchdog's line says where
// the main thread was, and the status is the quit's.
TEST(WatchdogDeathTest, AShutdownThatWorksOnIsEndedWithTheQuitsStatus) {
  EXPECT_EXIT(
      {
        kv_Watchdog_Start();
        kv_Where_ClaimThread();
        kv_Watchdog_QuitAsked();
        kv_Watchdog_ShutdownBegins(0);
        const kv_Where load("loading", "huge.set");
        volatile uint64_t spin = 0;
        for (;;) {
          const uint64_t next = spin + 1;
          spin = next;
        }
      },
      testing::ExitedWithCode(0),
      "\\[Platform\\] - the shutdown took more than 2 s of work \\(or 10 s in all\\); the main "
      "thread is in loading huge.set: the program ends now");
}

// The main thread's CPU time, in seconds.
double MainCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void SleepForEver() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// A quit that only a look at the queue sees (a quit event SDL posted itself,
// a close of the window) arms the watchdog as the quit signals do: a main
// thread that then never takes it, asleep, is ended after 10 s in all (on a
// machine loaded fifty times over some 60 s of wall time; a hang ends at
// 300 s with SIGALRM instead).
TEST(WatchdogDeathTest, AQuitSeenInTheQueueArmsTheWatchdog) {
  EXPECT_EXIT(
      {
        alarm(300);
        if (SDL_Init(SDL_INIT_EVENTS) != 0) std::_Exit(3);
        kv_Watchdog_Start();
        kv_Where_ClaimThread();
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
        if (kv_Platform_QuitPending() != 1) std::_Exit(4);
        const kv_Where call("the engine call", "Held");
        SleepForEver();
      },
      testing::ExitedWithCode(0),
      "\\[Platform\\] - the quit was not taken within 2 s of work \\(or 10 s in all\\); the main "
      "thread is in the engine call Held: the program ends now");
}

// Holds the calling thread to the core it runs on, beside `spinners` threads
// that spin there for ever: it gets about 1 / (spinners + 1) of the core, as
// on a machine loaded that many times over. False when it cannot be held.
bool ShareOneCoreWith(int spinners) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) return false;
  for (int i = 0; i < spinners; ++i) {
    std::thread([] {
      volatile uint64_t spin = 0;
      for (;;) spin = spin + 1;
    }).detach();  // started on the held core, as its creator is
  }
  return true;
}

// A quit that the main thread does not take is ended once that thread has
// spent 2 s of its CPU time since the request, whatever the machine's load;
// one that it works its way to (0.5 s of its CPU time, on a core shared
// eight ways: some 4 s of wall time) is taken, the time it waits for the
// core not counted against it.
TEST(WatchdogDeathTest, AnUntakenQuitIsEndedAfterTwoSecondsOfTheMainThreadsWork) {
  const struct {
    const char* name;
    double work;   // the main thread's CPU seconds before it takes the quit
    int spinners;  // threads that share the main thread's core
    int status;
    const char* line;
  } kCases[] = {
      {"works on", 1e9, 0, 0,
       "\\[Platform\\] - the quit was not taken within 2 s of work \\(or 10 s in all\\); the "
       "main thread is in the engine call Spin: the program ends now"},
      {"takes it", 0.5, 7, 7, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          alarm(120);
          kv_Watchdog_Start();
          kv_Where_ClaimThread();
          if (!ShareOneCoreWith(c.spinners)) std::_Exit(c.status);
          kv_Watchdog_QuitAsked();
          const kv_Where call("the engine call", "Spin");
          const double start = MainCpuSeconds();
          volatile uint64_t spin = 0;
          while (MainCpuSeconds() - start < c.work) spin = spin + 1;
          std::_Exit(7);
        },
        testing::ExitedWithCode(c.status), c.line);
  }
}

// A main thread held after a quit (asleep, never looking at it) beside
// three busy threads of the program on its own core: they wait for that core
// on one another, so their waits summed pass the wall time, yet the core runs
// the program all along, and the watchdog ends it (its bounds a tenth here).
TEST(WatchdogDeathTest, AQuitHeldBesideTheProgramsOwnBusyThreadsIsEnded) {
  EXPECT_EXIT(
      {
        kv_Watchdog_ScaleForTest(0.1);
        kv_Watchdog_Start();
        kv_Where_ClaimThread();
        if (!ShareOneCoreWith(3)) std::_Exit(3);
        kv_Watchdog_QuitAsked();
        const kv_Where call("the engine call", "Held");
        SleepForEver();
      },
      testing::ExitedWithCode(0),
      "\\[Platform\\] - the quit was not taken within 2 s of work \\(or 10 s in all\\); the main "
      "thread is in the engine call Held: the program ends now");
}

// Starts a process of its own whose threads spin, four for each core this
// process may run on: the machine's runnable threads are four times its
// cores or more while it lives. It ends with this process, or 60 s later.
pid_t SpinElsewhere() {
  cpu_set_t cpus;
  const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child != 0) return child;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) std::_Exit(0);
  alarm(60);
  for (int i = 1; i < 4 * cores; ++i) {
    std::thread([] {
      volatile uint64_t spin = 0;
      for (;;) spin = spin + 1;
    }).detach();
  }
  volatile uint64_t spin = 0;
  for (;;) spin = spin + 1;
}

// A main thread on its way to the quit that waits on another process (the X
// server, itself waiting for a core on a loaded machine) is not ended while
// the machine gives it little of its time: here it sleeps 12 s of wall time
// while another process keeps four runnable threads for each core, and
// takes the quit then.
TEST(WatchdogDeathTest, AQuitWaitingOnAStarvedProcessIsTaken) {
  EXPECT_EXIT(
      {
        alarm(120);
        const pid_t spinners = SpinElsewhere();
        if (spinners < 0) std::_Exit(7);
        kv_Watchdog_Start();
        kv_Where_ClaimThread();
        kv_Watchdog_QuitAsked();
        const kv_Where call("the engine call", "WaitsOnTheServer");
        std::this_thread::sleep_for(std::chrono::seconds(12));
        kill(spinners, SIGKILL);
        waitpid(spinners, nullptr, 0);
        std::_Exit(7);
      },
      testing::ExitedWithCode(7), "");
}

// A quit after an error of the window system ends with status 1, also when
// the watchdog ends it.
TEST(WatchdogDeathTest, AFailingQuitThatIsNotTakenEndsWithStatusOne) {
  EXPECT_EXIT(
      {
        kv_Watchdog_Start();
        kv_Platform_NoteQuit(1);
        SleepForEver();
      },
      testing::ExitedWithCode(1), "the quit was not taken within 2 s");
}

// Once the shutdown is over, the end of the process is no quit's: work of
// the static destructors or the sanitizers' checks at exit goes on past the
// shutdown's bound, and the process ends with its own status.
TEST(WatchdogDeathTest, NothingIsEndedOnceTheShutdownIsOver) {
  EXPECT_EXIT(
      {
        kv_Watchdog_Start();
        kv_Watchdog_QuitAsked();
        kv_Watchdog_ShutdownBegins(0);
        kv_Watchdog_ShutdownEnds();
        kv_Watchdog_QuitAsked();
        const double start = MainCpuSeconds();
        volatile uint64_t spin = 0;
        while (MainCpuSeconds() - start < 3.0) spin = spin + 1;
        std::_Exit(7);
      },
      testing::ExitedWithCode(7), "");
}

// A save being written when the quit came is finished first: while its
// write goes on (a slow disk: a block every 200 ms, 12 s in all), the
// shutdown that waits for it is not ended.
TEST(WatchdogDeathTest, ASaveBeingWrittenIsFinishedFirst) {
  EXPECT_EXIT(
      {
        kv_Watchdog_Start();
        kv_Watchdog_QuitAsked();
        kv_Watchdog_ShutdownBegins(0);
        std::thread save([] {
          for (int block = 0; block < 60; ++block) {
            kv_Watchdog_WriteGoesOn();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
          }
          kv_Watchdog_WriteGoesOn();
        });
        save.join();
        std::_Exit(7);
      },
      testing::ExitedWithCode(7), "");
}

}  // namespace
