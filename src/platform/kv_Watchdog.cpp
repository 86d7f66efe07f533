#include "platform/kv_Watchdog.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/kv_Log.h"
#include "platform/kv_Thread.h"

namespace {

// ---- The notes ----------------------------------------------------------------------------

constexpr int kNoteDepth = 4;
constexpr size_t kNoteName = 96;

// One writer (the claimed thread), readers on other threads: a sequence lock
// over atomics. The writer makes the sequence odd while it changes a note;
// a reader keeps the copy it took while the sequence stayed even and
// unchanged.
struct Note {
  std::atomic<const char*> what{""};
  std::atomic<char> name[kNoteName];
};
Note g_notes[kNoteDepth];
std::atomic<int> g_depth{0};
std::atomic<uint32_t> g_sequence{0};
constinit thread_local bool t_noting = false;
// The name a note holds the thread in (kv_Where_HoldInForTest); empty: none.
char g_holdIn[kNoteName] = {};

void BeginChange() {
  g_sequence.store(g_sequence.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
}
void EndChange() {
  g_sequence.store(g_sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

[[noreturn]] void HoldForEver() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// ---- The watchdog ---------------------------------------------------------------------------

enum Stage : int { kIdle = 0, kQuitAsked = 1, kShuttingDown = 2, kShutDown = 3 };

// All of it trivially destructible: the thread outlives the static destructors.
std::atomic<int> g_stage{kIdle};
std::atomic<int> g_status{0};
std::atomic<int64_t> g_quitAskedNs{0};
std::atomic<int64_t> g_shutdownCpuNs{0};
// The last sign of life of a kept file's write (its start, each block
// written, its end): the shutdown's 10 s count from here when it is later.
std::atomic<int64_t> g_writeNs{0};
std::atomic<int> g_wakeFd{-1};
std::atomic<bool> g_started{false};
clockid_t g_mainCpuClock = CLOCK_THREAD_CPUTIME_ID;  // set before the thread starts
// The bounds' scale: 1 but in a test (kv_Watchdog_ScaleForTest).
std::atomic<double> g_scale{1.0};

// A bound of the watchdog in nanoseconds, as scaled.
int64_t BoundNs(uint32_t ms) {
  return static_cast<int64_t>(static_cast<double>(ms) * 1e6 * g_scale.load());
}

int64_t NowNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The text of a short file of /proc (its first size - 1 bytes), ended by a
// zero; false when there is none.
bool ReadProcText(const char* path, char* text, size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, text, size - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  return true;
}

// What the kernel's scheduler statistics say of the program's threads: the
// time they have run, and the time they have spent ready to run while their
// cores were busy with other work, summed over their whole lives (0 where
// the kernel keeps none).
struct SchedTimes {
  int64_t runNs = 0, waitNs = 0;
};

// One thread's times, added to `sum`.
void AddThreadTimes(const char* task, SchedTimes* sum) {
  char path[300];
  std::snprintf(path, sizeof path, "/proc/self/task/%s/schedstat", task);
  char text[128];
  if (!ReadProcText(path, text, sizeof text)) return;
  unsigned long long running = 0, waiting = 0;
  if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return;
  sum->runNs += static_cast<int64_t>(running);
  sum->waitNs += static_cast<int64_t>(waiting);
}

// The same summed over the program's threads but the watchdog's own (its
// reading of them is no work of the program's). The main thread on its way
// to the quit waits for its own turn, or for another thread of the program
// that waits for its turn (a join, the GL driver's own threads): on a loaded
// machine that is most of the wall time, and no allowance of the watchdog
// counts it.
SchedTimes ProgramTimes(const char* watchdog) {
  SchedTimes sum;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return sum;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] != '.' && std::strcmp(task->d_name, watchdog) != 0)
      AddThreadTimes(task->d_name, &sum);
  }
  closedir(tasks);
  return sum;
}

// The share of a core that a runnable thread gets now: the cores this
// process may run on over the machine's runnable threads (the kernel's count
// in /proc/loadavg), at most a whole core; 1 where either is not known.
double CoreShare(int cores) {
  char text[128];
  if (!ReadProcText("/proc/loadavg", text, sizeof text)) return 1.0;
  double averages[3];
  long runnable = 0, threads = 0;
  if (std::sscanf(text, "%lf %lf %lf %ld/%ld", &averages[0], &averages[1], &averages[2], &runnable,
                  &threads) != 5 ||
      runnable <= cores) {
    return 1.0;
  }
  return static_cast<double>(cores) / static_cast<double>(runnable);
}

// The cores this process may run on (at least 1).
int ProgramCores() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  return std::max(1, CPU_COUNT(&cpus));
}

// A sample of the clocks: the wall clock, the main thread's CPU time, the
// program's threads' times and the share of a core a runnable thread gets.
struct Mark {
  int64_t wallNs = 0, cpuNs = 0;
  SchedTimes program;
  double share = 1.0;
};

Mark MarkNow(int cores, const char* watchdog) {
  return Mark{NowNs(CLOCK_MONOTONIC), NowNs(g_mainCpuClock), ProgramTimes(watchdog),
              CoreShare(cores)};
}

// The time "in all" between two samples: the time the machine gave the
// program. That is the wall time but when a thread of the program was
// waiting for a free core, and no more than the wall time scaled by the
// share of a core a runnable thread got (the mean of the two samples'): a
// main thread that waits on another process (the X server, the GL driver's
// swap) waits while that process waits for its own turn, and on a machine
// loaded six times over, ten seconds of it take a minute. On a quiet machine
// both are the wall time.
// The waits are summed over the threads, so where several threads of the
// program are ready on one core they pass the wall time while the core
// runs the program all along: those threads wait on one another, not on
// the machine. The time the program's threads ran is time the machine
// gave it too, so the count never falls below it (up to the wall time):
// a main thread held beside busy threads of its own is ended.
int64_t InAllNs(const Mark& now, const Mark& before) {
  const int64_t wall = now.wallNs - before.wallNs;
  const int64_t waited = std::clamp<int64_t>(now.program.waitNs - before.program.waitNs, 0, wall);
  const int64_t ran = std::clamp<int64_t>(now.program.runNs - before.program.runNs, 0, wall);
  const auto shared =
      static_cast<int64_t>(static_cast<double>(wall) * (now.share + before.share) / 2);
  return std::min(std::max(wall - waited, ran), shared);
}

void Wake() {
  const int fd = g_wakeFd.load();
  const char byte = 'w';
  if (fd >= 0 && write(fd, &byte, 1) < 0) {
    // Full: the watchdog is awake already.
  }
}

void EndWithLine(const char* why) {
  char where[320];
  kv_Where_Describe(where, sizeof where);
  char line[512];
  std::snprintf(line, sizeof line,
                "[Platform] - %s; the main thread is in %s: the program ends now", why,
                where[0] ? where : "no engine call or loader");
  kv_Platform_EndProcess(g_status.load(), line);
}

void Watch(int fd) {
  // The stage whose count runs, from where: it starts when the watchdog sees
  // the stage begin (a moment late at worst, never early), and a shutdown's
  // time in all starts again at each block of a kept file's write.
  int counted = kIdle;
  Mark from, last;
  int64_t inAll = 0;
  int64_t writeSeen = 0;
  const int cores = ProgramCores();
  char self[16];
  std::snprintf(self, sizeof self, "%d", static_cast<int>(gettid()));
  for (;;) {
    const int stage = g_stage.load();
    int timeout = -1;
    const Mark now = stage == kQuitAsked || stage == kShuttingDown ? MarkNow(cores, self) : Mark{};
    if (stage != counted) {
      counted = stage;
      from = last = now;
      inAll = 0;
      writeSeen = g_writeNs.load();
    }
    inAll += InAllNs(now, last);
    last = now;
    if (stage == kQuitAsked) {
      if (now.cpuNs - from.cpuNs >= BoundNs(kv_Watchdog_kQuitMs) ||
          inAll >= BoundNs(kv_Watchdog_kQuitInAllMs)) {
        EndWithLine("the quit was not taken within 2 s of work (or 10 s in all)");
      }
      timeout = 50;
    } else if (stage == kShuttingDown) {
      // A save being written when the quit came is finished first: while its
      // write goes on, the time in all counts from its last block.
      const int64_t write = g_writeNs.load();
      if (write != writeSeen) {
        writeSeen = write;
        if (write > from.wallNs) inAll = std::min(inAll, now.wallNs - write);
      }
      if (now.cpuNs - g_shutdownCpuNs.load() >= BoundNs(kv_Watchdog_kShutdownCpuMs) ||
          inAll >= BoundNs(kv_Watchdog_kShutdownMs)) {
        EndWithLine("the shutdown took more than 2 s of work (or 10 s in all)");
      }
      timeout = 50;
    }
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, timeout) > 0) {
      char bytes[64];
      while (read(fd, bytes, sizeof bytes) > 0) {
      }
    }
  }
}

// The last resort of an end that blocks.
void OnEndTimer(int) {
  _exit(g_status.load());
}

}  // namespace

// ---- The notes ----------------------------------------------------------------------------

kv_Where::kv_Where(const char* what, const char* name) : noted_(t_noting) {
  if (!noted_) return;
  const int depth = g_depth.load(std::memory_order_relaxed);
  if (depth < kNoteDepth) {
    BeginChange();
    Note& note = g_notes[depth];
    note.what.store(what ? what : "", std::memory_order_relaxed);
    size_t i = 0;
    for (; name && name[i] && i + 1 < kNoteName; ++i)
      note.name[i].store(name[i], std::memory_order_relaxed);
    note.name[i].store('\0', std::memory_order_relaxed);
    g_depth.store(depth + 1, std::memory_order_relaxed);
    EndChange();
  } else {
    g_depth.store(depth + 1, std::memory_order_relaxed);
  }
  if (g_holdIn[0] && name && std::strcmp(name, g_holdIn) == 0) HoldForEver();
}

kv_Where::~kv_Where() {
  if (!noted_) return;
  BeginChange();
  g_depth.store(g_depth.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  EndChange();
}

void kv_Where_ClaimThread(void) {
  t_noting = true;
}

void kv_Where_HoldInForTest(const char* name) {
  std::snprintf(g_holdIn, sizeof g_holdIn, "%s", name ? name : "");
}

void kv_Where_Describe(char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  for (int attempt = 0;; ++attempt) {
    const uint32_t before = g_sequence.load(std::memory_order_acquire);
    size_t used = 0;
    const auto put = [&](const char* text) {
      while (*text && used + 1 < size) buffer[used++] = *text++;
    };
    int depth = g_depth.load(std::memory_order_relaxed);
    if (depth > kNoteDepth) depth = kNoteDepth;
    for (int d = 0; d < depth; ++d) {
      if (d > 0) put(", ");
      put(g_notes[d].what.load(std::memory_order_relaxed));
      put(" ");
      for (size_t i = 0; i < kNoteName && used + 1 < size; ++i) {
        const char c = g_notes[d].name[i].load(std::memory_order_relaxed);
        if (!c) break;
        buffer[used++] = c;
      }
    }
    buffer[used] = '\0';
    std::atomic_thread_fence(std::memory_order_acquire);
    // A writer changes a note in a few instructions; one stuck half-way (it
    // never is) leaves what was read, each note a whole one or cut short.
    if (((before & 1u) == 0 && g_sequence.load(std::memory_order_relaxed) == before) ||
        attempt >= 1000) {
      return;
    }
  }
}

// ---- The watchdog ---------------------------------------------------------------------------

void kv_Watchdog_Start(void) {
  if (g_started.exchange(true)) return;
  pthread_getcpuclockid(pthread_self(), &g_mainCpuClock);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_started.store(false);
    return;
  }
  g_wakeFd.store(fds[1]);
  std::thread(Watch, fds[0]).detach();
}

void kv_Watchdog_ScaleForTest(double factor) {
  if (factor > 0) g_scale.store(factor);
}

void kv_Watchdog_QuitAsked(void) {
  const int saved = errno;
  // The time is in place before the stage says it counts.
  int64_t none = 0;
  if (g_quitAskedNs.compare_exchange_strong(none, NowNs(CLOCK_MONOTONIC))) {
    int idle = kIdle;
    if (g_stage.compare_exchange_strong(idle, kQuitAsked)) Wake();
  }
  errno = saved;
}

void kv_Watchdog_QuitFails(void) {
  g_status.store(1);
}

void kv_Watchdog_ShutdownBegins(int status) {
  // A failure said by any of the shutdown's paths stands.
  if (status) g_status.store(status);
  if (g_stage.load() != kQuitAsked) return;
  g_shutdownCpuNs.store(NowNs(g_mainCpuClock));
  g_stage.store(kShuttingDown);
  Wake();
}

void kv_Watchdog_ShutdownEnds(void) {
  g_stage.store(kShutDown);
  Wake();
}

void kv_Watchdog_WriteGoesOn(void) {
  g_writeNs.store(NowNs(CLOCK_MONOTONIC));
}

// ---- Ending the process ------------------------------------------------------------------------

void kv_Platform_EndProcess(int status, const char* line) {
  g_status.store(status);
  struct sigaction action {};
  action.sa_handler = OnEndTimer;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  itimerval timer{};
  timer.it_value.tv_sec = 1;
  setitimer(ITIMER_REAL, &timer, nullptr);

  kv_Thread_HaltOthers(200);
  if (line) {
    kv_Log_Printf("%s", line);
    const std::string text = std::string(line) + "\n";
    if (write(2, text.data(), text.size()) < 0) {
      // Nothing more can be told.
    }
  }
  kv_Log_BeforeCrashReport();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
