// What a load costs as its file grows to the format's bound. For each format
// of BoundCost.h: its worst file at a quarter of the bound, at a half and at
// the bound, each loaded as the engine loads it, and a plain read of the
// bound's bytes from the same file. Prints, per format, the load at the
// bound over the load at a quarter (goal at most 5: a linear reader gives 4,
// a reader that scans what it stored for each element it adds gives 16) and
// the load at the bound over the plain read (the format's own goal). Where
// the writer's worst file stops short of the bound (a font's glyphs run
// out), the three sizes are fractions of the largest file it can write, so
// that they always span four times in bytes; a row whose files span less
// does not measure its growth.
//
// Every time is the loading thread's CPU time (CLOCK_THREAD_CPUTIME_ID) of
// one load (the process's, for a format whose load runs threads of its own),
// after the format's prepare, in many repetitions. The growth goal compares
// each repetition at the bound with the quarter's nearest in time, and
// counts the median of those ratios (see RepetitionsFor for why not the
// least of each size's repetitions); the plain-read goal compares the least
// of the bound's repetitions with the least of the plain read's (see
// kPlainPiece): another
// process on the machine takes the processor from the load, which the real
// time counted and its CPU time does not (at a load average of 56 eleven rows
// missed their growth goal on real times while the instructions they ran per
// byte were the same at a quarter and at the bound). Each format prints its
// cost per byte at the three sizes; a growth goal that misses says from the
// increments of that cost at each doubling what grew (GrowthVerdict): a part
// quadratic in the file, a step of a cache, a part of n log n, or, only
// when neither increment rises beyond the pairs' spread, the machine.
//
// Asked (VQ_BENCH_NICE=-20, for root), the program runs at a higher
// priority, so that the machine's other processes slice its loads less: on
// this kind of virtual machine a load that shares its processor is charged
// more CPU time for the same work. A walk through 64 MB of memory at a load
// of 22 counted 548 to 574 ms of CPU when it was switched out some 140
// times, and 388 to 410 ms at nice -20, switched out twice. At that load the
// scene's load at the bound counted 266 to 275 ms of CPU in the repetitions
// whose real time was at most 2.2 times that, and 425 to 453 ms in those
// whose real time was three times it; its growth read 3.8 or 5.3 as the
// repetitions at each size happened to fall. By default it runs at the
// priority it was started with, and the growth goals judge on repetitions
// paired in time. The other processes share the memory and the caches
// either way, which the loads meet as a player's machine would.
//
// Each format is measured in a process of its own (the formats' setups start
// the parts of the engine their loads need, and two of them do not share one
// process); a format whose process crashes fails its goal lines. A load that
// grows worse than linear can take hours at the bound, so each format is
// first loaded once at each size in a child process that is ended when its
// loads have taken VQ_BOUND_COST_CAP seconds of CPU (default 60; or ten
// times that of real time, for a child that does not run): a format whose
// child did not end,
// crashed or whose load was refused is not measured, and its goal lines fail
// with what happened. The program ends with status 1 when any goal misses.
//
// VQ_BOUND_COST_ROWS, when set, names the formats to measure, separated by
// commas ("save data,save game"); a name that no format has fails its goal
// lines.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "BoundCost.h"

// Each format's header adds its row.
#include "BoundCost_Archives.h"
#include "BoundCost_Costumes.h"
#include "BoundCost_Fonts.h"
#include "BoundCost_Images.h"
#include "BoundCost_Models.h"
#include "BoundCost_Saves.h"
#include "BoundCost_Scripts.h"
#include "BoundCost_Sets.h"
#include "BoundCost_Sounds.h"
#include "BoundCost_Tables.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The three sizes each format's worst file is written at, as fractions of
// its bound, and what the lines call them.
constexpr int kSizes = 3;
constexpr uint64_t kSizeDivisor[kSizes] = {4, 2, 1};
constexpr const char* kSizeName[kSizes] = {"quarter", "half", "bound"};
constexpr const char* kSizeWords[kSizes] = {"a quarter of the bound", "a half of the bound",
                                            "the bound"};

struct Files {
  std::string path[kSizes];  // by kSizeDivisor
};

// What the child process's single loads came to.
struct Probe {
  bool ran = false;  // every load ended and was taken
  std::string why;   // otherwise, what happened
  double seconds[kSizes] = {};
  double cpuSeconds = 0;  // the load at the bound's, on the loading thread
};

double CapSeconds() {
  const char* cap = std::getenv("VQ_BOUND_COST_CAP");
  const double seconds = cap ? std::atof(cap) : 0;
  return seconds > 0 ? seconds : 60;
}

// A load's time: the loading thread's CPU time, or the process's for a
// format whose load runs threads of its own.
double LoadCpuSeconds(const BoundCostFormat& f) {
  return f.threads ? ProcessCpuSeconds() : ThreadCpuSeconds();
}

// The format's prepare, and the small blocks that the last load freed joined
// now, outside the timed part: the C library joins freed small blocks at the
// next large allocation, which was the next load's (a quarter's load that
// followed the bound's paid for the bound's 1.3 million strings).
void BeforeLoad(const BoundCostFormat& f) {
  if (f.prepare) f.prepare();
  void* large = std::malloc(size_t{1} << 20);
  benchmark::DoNotOptimize(large);
  std::free(large);
}

// Every load takes its memory where the one before it freed it, as the
// plain read reads into its buffer again: like with like. (By default the
// C library maps a block of more than 32 MB afresh for each allocation and
// gives it back at its free, so a load at a 64 MB bound would pay the
// kernel's first touch of every page each time while one at a quarter
// reused its memory, and their ratio would measure that, not the reader.)
// Set at the start and again after each format's setup: the render
// context's start sets the engine's own limits (blocks of 32 MB and more
// mapped afresh, the heap's free top past 64 MB given back), and every
// format measured after the picture rows took them.
void KeepHeapMemory() {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

// Every timed load, and every plain read, starts with the processor's
// caches holding none of its bytes: a quarter's 16 MB file and the block it
// is read into fit in this machine's last-level cache and a bound's 64 MB do
// not, so a bare read() of the quarter ran 7 times faster than of the bound
// when each ran again at once, where after 256 MB were written between the
// reads their ratio was 4.0. The writing is outside the timed part.
constexpr size_t kEvictBytes = size_t{256} << 20;

// Mapped of its own (not from the heap the loads share); null when it
// could not be, and the program does not measure.
uint8_t* EvictionBlock() {
  static void* mapped =
      mmap(nullptr, kEvictBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped);
}

void EvictCaches() {
  static uint8_t fill = 0;
  std::memset(EvictionBlock(), ++fill, kEvictBytes);
  benchmark::ClobberMemory();
}

// Each repetition loads as many bytes at every size: the quarter's file four
// times, the half's twice, the bound's once (the plain read once), each load
// with the caches emptied before it, and counts the mean of its loads' CPU
// times. A repetition at a quarter then
// meets the machine as long as one at the bound does: with one load each, a
// short load was the likelier to run between the other processes' turns on
// its processor and in the memory (the SYNC track's quarter, a bare read,
// once ran faster a byte than the plain read of the bound, and its growth
// was 13.8). Every load is still timed from emptied caches, so a reader whose
// work grows faster than its bytes shows it as before. The repetitions of a
// format's four runs are interleaved in a random order (the program starts
// the benchmarks with --benchmark_enable_random_interleaving), so that a
// machine whose load rises or falls meanwhile weighs on each size alike.
// Loads of a fifth of a second or more (by the CPU time of the child's
// single load at the bound, which the machine's load inflates less than
// its real time) are repeated fewer times.
//
// The host of this kind of virtual machine runs memory-bound work up to
// twice as fast or as slow for seconds on end (the real time then equals
// the CPU time: no other process is involved), so the least repetition at
// a size is the one a fast spell caught, when one did, and a spell that
// catches one size and not another moves a growth line by half or twice.
// With 11 repetitions a size, the PIC picture's quarter read 76 to 78 ms in
// 4 of them and 149 to 156 ms in 7, while all 11 at the bound fell in slow
// spells: its growth read 7.3 against 3.9 to 4.0 in the runs before and
// after. With 22, the set's quarter read 58.3 ms once and 97 to 109 ms in
// the 21 others, its bound 355 to 434 ms in all 22: 6.1 from the leasts.
// No one figure of each size's repetitions holds: the lower quartile would
// have given the set 4.0, but in another run the text keyframes' quarter
// read 80 to 83 ms in 5 repetitions and 142 to 153 ms in 16, its bound 317
// ms once and 558 to 620 ms in 21 (3.98 from the leasts, 5.3 from the lower
// quartiles). So the growth goal pairs every repetition of the larger run with
// the repetition of the smaller that started nearest to it, a second or
// two away in the interleaved order, which met the machine in the same
// spell, and counts the median of those ratios: a pair that straddles a
// change of spell, or whose load another process stretched, is one of
// many on either side of it. Twice the repetitions give more pairs. The
// plain read is not paired: it has slow spells of its own, the kernel's,
// twenty times its undisturbed time (a save game's plain read of 4 MB took
// 0.34 to 0.72 ms in 16 repetitions and 6.5 to 9.7 ms in 6, those early in
// the run, where the loads' repetitions took their usual times), and the
// bound's loads paired with them read a tenth of their cost in plain reads.
// Its goal compares the leasts, each the work undisturbed, with a wide
// enough margin that the host's spells of twice or half do not reach it.
int RepetitionsFor(const Probe& probe) {
  return probe.cpuSeconds > 1 ? 10 : probe.cpuSeconds > 0.2 ? 22 : 42;
}

// The bytes the worst files are fractions of: the bound, or the most the
// writer's file can have where that is less.
uint64_t Largest(const BoundCostFormat& f) {
  return f.reach ? std::min(f.reach, f.bound) : f.bound;
}

// The least span in bytes, from a quarter to the bound, that the growth goal
// is judged on (the writers round each file down to whole elements).
constexpr double kLeastSpan = 3.8;

// One load of each file in a child, timed there; the child is ended when it
// has not finished them all within the cap.
Probe ProbeInChild(const BoundCostFormat& f, const Files& files, double cap) {
  Probe probe;
  int fds[2];
  if (pipe(fds) != 0) {
    probe.why = "no pipe for the child";
    return probe;
  }
  // What the parent printed goes out before the fork: the child's setup may
  // flush the standard output, which printed it twice into a file.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The cap counts the child's CPU time, which the machine's load does
    // not stretch: at a load of 27 the mcb container's three linear loads
    // (37 s of real time at a load of 20, 20 s of it at the bound) passed a
    // cap of 60 s of real time. The kernel ends the child at the cap.
    const rlim_t seconds = static_cast<rlim_t>(std::ceil(cap));
    const rlimit limit{seconds, seconds + 1};
    setrlimit(RLIMIT_CPU, &limit);
    const rlimit noCore{0, 0};  // a load ended at the cap leaves no core file
    setrlimit(RLIMIT_CORE, &noCore);
    if (f.setup) f.setup();
    KeepHeapMemory();
    double cpu = 0;
    for (const std::string& path : files.path) {
      BeforeLoad(f);
      const auto start = Clock::now();
      const double cpuStart = LoadCpuSeconds(f);
      const bool taken = f.load(path);
      cpu = LoadCpuSeconds(f) - cpuStart;
      const double t = taken ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
      if (write(fds[1], &t, sizeof t) != sizeof t || !taken) _exit(0);
    }
    (void)!write(fds[1], &cpu, sizeof cpu);
    _exit(0);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    probe.why = "no child process";
    return probe;
  }
  const auto deadline = Clock::now() + std::chrono::duration<double>(cap * 10);
  double t[kSizes] = {-1, -1, -1};
  size_t got = 0;  // bytes of t read so far
  auto refused = [&] {
    for (size_t i = 0; i < got / sizeof t[0]; ++i) {
      if (t[i] < 0) return static_cast<int>(i);
    }
    return -1;
  };
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  while (got < sizeof t && Clock::now() < deadline) {
    const ssize_t n = read(fds[0], reinterpret_cast<char*>(t) + got, sizeof t - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      if (refused() >= 0) break;
    } else if (n == 0) {
      break;  // the child ended
    } else {
      usleep(10000);
    }
  }
  bool timedOut = got < sizeof t && refused() < 0 && Clock::now() >= deadline;
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // Ended by the kernel at the cap of CPU time.
  if (got < sizeof t && refused() < 0 && WIFSIGNALED(status) &&
      (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)) {
    timedOut = true;
  }
  char why[200];
  if (refused() >= 0) {
    probe.why = std::string("the engine refused the worst file at ") + kSizeWords[refused()];
  } else if (timedOut) {
    std::snprintf(why, sizeof why, "the load at %s did not end within %.0f s of CPU",
                  kSizeWords[got / sizeof t[0]], cap);
    probe.why = why;
  } else if (got < sizeof t) {
    std::snprintf(why, sizeof why, "the child ended before its loads did (status %d)", status);
    probe.why = why;
  } else {
    probe.ran = true;
    std::copy(t, t + kSizes, probe.seconds);
    // The bound's CPU time follows the three loads' times; the child has
    // ended, so it is there or never comes (a single load then).
    if (read(fds[0], &probe.cpuSeconds, sizeof probe.cpuSeconds) != sizeof probe.cpuSeconds) {
      probe.cpuSeconds = t[kSizes - 1];
    }
  }
  close(fds[0]);
  return probe;
}

void BM_Load(benchmark::State& state, const BoundCostFormat* f, std::string path, int loads) {
  static std::vector<const BoundCostFormat*> setUp;
  bool ready = false;
  for (const BoundCostFormat* s : setUp) ready |= s == f;
  if (!ready) {
    malloc_trim(0);  // the last format's heap goes back
    if (f->setup) f->setup();
    KeepHeapMemory();
    setUp.push_back(f);
  }
  // One load of the file before the timed ones, once: the first load of a
  // file grows the heap and pays the kernel's first touch of it (some
  // hundreds of milliseconds for a picture at its 64 MB bound), which the
  // loads after it do not. Every file's timed loads then meet the same heap.
  static std::vector<std::string> warmed;
  if (std::find(warmed.begin(), warmed.end(), path) == warmed.end()) {
    warmed.push_back(path);
    BeforeLoad(*f);
    if (!f->load(path)) {
      state.SkipWithError("the engine refused the file");
      return;
    }
  }
  double realMs = 0, at = 0;
  for (auto _ : state) {
    at = SteadySeconds();
    double cpu = 0, real = 0;
    for (int i = 0; i < loads; ++i) {
      BeforeLoad(*f);
      EvictCaches();
      const auto realStart = Clock::now();
      const double start = LoadCpuSeconds(*f);
      const bool taken = f->load(path);
      cpu += LoadCpuSeconds(*f) - start;
      real += std::chrono::duration<double>(Clock::now() - realStart).count();
      if (!taken) {
        state.SkipWithError("the engine refused the file");
        return;
      }
    }
    state.SetIterationTime(cpu / loads);
    realMs = real * 1e3 / loads;
  }
  // Printed with each repetition beside its CPU time: the mean real time of
  // its loads, and when it started (which the goals pair the runs by).
  state.counters["real_ms"] = realMs;
  state.counters["at_s"] = at;
}

// The number of times the calling thread has been switched out so far.
long ThreadSwitches() {
  rusage used{};
  getrusage(RUSAGE_THREAD, &used);
  return used.ru_nvcsw + used.ru_nivcsw;
}

// The plain read reads its bytes a megabyte at a time and counts only the
// pieces the thread read without being switched out, scaled to the whole
// file (their CPU time over their bytes, times the file's bytes). On this
// kind of virtual machine the thread's CPU clock is not to be trusted across
// a switch: at a load of 28 a read of 16 MB whose thread was switched out
// once counted 0.11 ms of CPU, where every such read that ran through counted
// 1.49 to 1.9 ms (its CPU time then equal to its real time within
// microseconds), and others counted more CPU than the real time that passed.
// Timed whole, the plain read took that 0.11 ms as its least repetition
// (the TrueType font's, binary keyframe's, save data's and Melo sound's
// plain-read lines missed by 1.5 to 7 times so, once each, with their loads
// as ever). A piece of a megabyte is seldom switched out, so nearly every
// read keeps most of its pieces; the file's opening is timed with its first
// piece, its closing with its last. A load is not cut so: most run for tens
// of milliseconds and more, where the switches' errors weigh a few percent,
// and the least of the repetitions that ran through is no better a measure
// (a cutscene table's load of 256 KB counted 7.1 to 8.7 ms in twelve
// repetitions that were switched out, and 10.0 ms and more in each that ran
// through). A load of a few milliseconds may still count short: a SYNC
// track's, 6.35 ms when it ran through, once counted 2.40 ms across a switch.
constexpr size_t kPlainPiece = size_t{1} << 20;

void BM_PlainRead(benchmark::State& state, std::string path) {
  const size_t size = fs::file_size(path);
  std::string bytes(size, '\0');
  double piecesOut = 0, realMs = 0, at = 0;
  for (auto _ : state) {
    at = SteadySeconds();
    EvictCaches();
    const auto realStart = Clock::now();
    long switches = ThreadSwitches();
    double mark = ThreadCpuSeconds();
    double kept = 0;  // CPU seconds of the pieces kept
    size_t keptBytes = 0;
    int out = 0;
    const int fd = open(path.c_str(), O_RDONLY);
    size_t at = 0;
    while (fd >= 0 && at < size) {
      const ssize_t n = read(fd, bytes.data() + at, std::min(kPlainPiece, size - at));
      if (n <= 0) break;
      at += static_cast<size_t>(n);
      if (at == size) close(fd);
      const double now = ThreadCpuSeconds();
      const long switchesNow = ThreadSwitches();
      if (switchesNow == switches) {
        kept += now - mark;
        keptBytes += static_cast<size_t>(n);
      } else {
        ++out;
      }
      mark = now;
      switches = switchesNow;
    }
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
    const double real = std::chrono::duration<double>(Clock::now() - realStart).count();
    if (fd < 0 || at < size) {
      if (fd >= 0) close(fd);
      state.SkipWithError("the plain read did not read the whole file");
      return;
    }
    // Every piece switched out (a file of one piece, now and then): its
    // real time, which no switch can make smaller than the read's work.
    state.SetIterationTime(
        keptBytes > 0 ? kept * static_cast<double>(size) / static_cast<double>(keptBytes) : real);
    piecesOut = out;
    realMs = real * 1e3;
  }
  // Printed with each repetition: the pieces left out, its real time, and
  // when it started.
  state.counters["pieces_out"] = piecesOut;
  state.counters["real_ms"] = realMs;
  state.counters["at_s"] = at;
}

// One doubling of the file: the median of its pairs' ratios of the larger
// size's load over the smaller's, their spread, and the smaller file's bytes
// over the larger's.
struct Doubling {
  double ratio;
  RatioReporter::PairSpread spread;
  double bytes;
};

// What a growth that missed comes from, read from the cost per byte at the
// two doublings, in the quarter's cost per byte. A load of a n + b n^2 costs
// a + b n a byte, which rises by b n from a quarter to a half and by 2 b n
// from a half to the bound: the increments over a linear base double. A
// linear load's do not rise at all; a cache or the memory that the file at
// the bound no longer fits raises the last alone; a part of n log n (a sort,
// a tree) raises both alike. Each increment is known to within the pairs'
// spread (their interquartile range over the square root of their count, the
// error of their median): an increment within twice that is no rise, and the
// machine is blamed only when neither increment rises beyond it.
std::string GrowthVerdict(const Doubling& first, const Doubling& second) {
  const auto error = [](const Doubling& d) {
    return d.spread.pairs == 0 ? 0.0
                               : (d.spread.upperQuartile - d.spread.lowerQuartile) * d.bytes /
                                     std::sqrt(static_cast<double>(d.spread.pairs));
  };
  const double half = first.ratio * first.bytes;  // cost per byte at a half, the quarter's 1
  const double bound = half * second.ratio * second.bytes;
  const double d1 = half - 1, d2 = bound - half;
  const double e1 = error(first), e2 = half * error(second);
  static constexpr double kLeast = 0.03;  // a rise of 3% of the quarter's cost at the least
  const auto rises = [](double d, double e) { return d > std::max(2 * e, kLeast); };
  // The first increment a quadratic part gives, half the second, within the
  // error of both.
  const double tolerance = std::max(2 * e1 + e2, 0.25 * d2);
  char text[700];
  int at = std::snprintf(text, sizeof text,
                         "the cost per byte goes x%.3g from a quarter to a half and x%.3g from a "
                         "half to the bound, increments of %+.3f (+-%.3f) and %+.3f (+-%.3f) of "
                         "the quarter's cost per byte; ",
                         half, bound / half, d1, e1, d2, e2);
  const size_t room = sizeof text - static_cast<size_t>(at);
  if (rises(d2, e2) && std::fabs(d1 - d2 / 2) <= tolerance && !rises(d1, e1)) {
    std::snprintf(text + at, room,
                  "it rises at the last doubling, and the first's increment lies within the "
                  "pairs' spread of both none and half the second's: a quadratic part or a "
                  "cache that the file at the bound no longer fits, which these pairs cannot "
                  "tell apart (run the row again: VQ_BOUND_COST_ROWS)");
  } else if (rises(d2, e2) && std::fabs(d1 - d2 / 2) <= tolerance) {
    // b n at a quarter is d2 / 2; at the bound the part costs 4 b n a byte.
    std::snprintf(text + at, room,
                  "the second about twice the first, as a part of the load that grows as the "
                  "square of the file's size does (about %.0f%% of the load at the bound): the "
                  "reader's algorithm, a quadratic part",
                  100 * std::min(1.0, 2 * d2 / bound));
  } else if (rises(d2, e2) && d1 < d2 / 2) {
    std::snprintf(text + at, room,
                  "it rises at the last doubling alone, where a part that grows faster than the "
                  "file would rise at both: a cache or the memory that the file at the bound no "
                  "longer fits, or a step in the reader (a table that grows at a size)");
  } else if (rises(d2, e2)) {
    std::snprintf(text + at, room,
                  "it rises alike at both doublings, not twice as much at the second as a "
                  "quadratic part would: a part of n log n (a sort, a tree) or the memory's "
                  "accesses slowing as the reader's tables outgrow the caches");
  } else if (rises(d1, e1)) {
    std::snprintf(text + at, room,
                  "it rises at the first doubling alone: a cache or the memory that the file at "
                  "a half no longer fits, or a step in the reader");
  } else {
    std::snprintf(text + at, room,
                  "neither rises beyond the pairs' spread: the miss is the machine's spread, not "
                  "the reader");
  }
  return text;
}

// The load's cost per byte of its file at each size (ns), from the median
// of its repetitions; and, for a growth goal that missed, the verdict from
// what that cost does at each doubling (GrowthVerdict).
void PrintCostPerByte(const BoundCostFormat& f, const Files& files, const RatioReporter& reporter,
                      const std::string (&names)[kSizes], bool growthMissed) {
  double bytes[kSizes];
  char line[400];
  int at = std::snprintf(line, sizeof line, "%-16s cost per byte:", f.name);
  for (int i = 0; i < kSizes; ++i) {
    const auto median = reporter.medianRealTimes.find(names[i]);
    bytes[i] = static_cast<double>(fs::file_size(files.path[i]));
    const double perByte = median == reporter.medianRealTimes.end() || bytes[i] <= 0
                               ? 0
                               : median->second * 1e6 / bytes[i];
    at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), "%s %.3g ns at %s",
                        i ? "," : "", perByte, kSizeWords[i]);
  }
  std::printf("%s\n", line);
  if (!growthMissed || bytes[0] <= 0 || bytes[1] <= 0 || bytes[2] <= 0) return;
  RatioReporter::PairSpread first, second;
  const double r1 = reporter.PairedRatio(names[1], names[0], &first);
  const double r2 = reporter.PairedRatio(names[2], names[1], &second);
  if (!std::isfinite(r1) || !std::isfinite(r2)) return;
  std::printf("%-16s growth missed: %s\n", f.name,
              GrowthVerdict({r1, first, bytes[0] / bytes[1]}, {r2, second, bytes[1] / bytes[2]})
                  .c_str());
}

// One format whole, in a process of its own (the engines that the formats'
// setups start do not share one process: each row starts what its loads
// need as the program would, once): its worst files written, its loads
// probed in a child under the cap, then timed beside the plain read, and
// its two goal lines. Answers GoalsExitStatus().
int MeasureFormat(const BoundCostFormat& f, const fs::path& root, double cap) {
  const std::string slug = BenchSlug(f.name);
  Files files;
  bool written = true;
  for (int i = 0; i < kSizes; ++i) {
    const fs::path folder = root / (slug + "_" + kSizeName[i]);
    std::error_code made;
    fs::create_directories(folder, made);
    files.path[i] = made ? "" : f.write(folder.string(), Largest(f) / kSizeDivisor[i]);
    written = written && !files.path[i].empty();
  }
  Probe probe;
  if (!written) {
    probe.why = "its worst file could not be written";
  } else {
    std::printf("%-16s worst files: %llu, %llu and %llu bytes (bound %llu%s)\n", f.name,
                static_cast<unsigned long long>(fs::file_size(files.path[0])),
                static_cast<unsigned long long>(fs::file_size(files.path[1])),
                static_cast<unsigned long long>(fs::file_size(files.path[2])),
                static_cast<unsigned long long>(f.bound),
                f.reach ? "; the worst file stops short of it" : "");
    probe = ProbeInChild(f, files, cap);
    if (probe.ran) {
      std::printf(
          "%-16s one load each: %.3f s at a quarter, %.3f s at a half, %.3f s at the "
          "bound\n",
          f.name, probe.seconds[0], probe.seconds[1], probe.seconds[2]);
    } else {
      std::printf("%-16s not measured: %s\n", f.name, probe.why.c_str());
    }
  }
  std::fflush(stdout);

  // Manual time (the thread's CPU time) adds "/manual_time" to the names the
  // reporter keeps, and the fixed count of iterations "/iterations:1" before
  // it.
  const std::string part = "/iterations:1/manual_time";
  std::string names[kSizes];
  for (int i = 0; i < kSizes; ++i) names[i] = slug + "/" + kSizeName[i] + part;
  const std::string plain = slug + "/plain" + part;
  // Plain text: the goal lines follow the reporter's lines in one output.
  RatioReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  if (probe.ran) {
    std::vector<benchmark::internal::Benchmark*> runs;
    for (int i = 0; i < kSizes; ++i) {
      runs.push_back(benchmark::RegisterBenchmark((slug + "/" + kSizeName[i]).c_str(), BM_Load, &f,
                                                  files.path[i],
                                                  static_cast<int>(kSizeDivisor[i])));
    }
    runs.push_back(
        benchmark::RegisterBenchmark((slug + "/plain").c_str(), BM_PlainRead, files.path[2]));
    for (auto* bm : runs) {
      bm->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(RepetitionsFor(probe))
          ->Iterations(1)
          ->ReportAggregatesOnly(false);
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A least repetition far below all the others is the clock's, not the
    // load's (see DropLoneLeast): the same bytes read from emptied caches
    // once counted a tenth of the next least.
    constexpr double kLoneFraction = 0.25;
    for (const std::string& name : {names[2], plain}) {
      if (reporter.DropLoneLeast(name, kLoneFraction)) {
        std::printf(
            "%-16s the least repetition of %s left out: under a quarter of the next least\n",
            f.name, name.c_str());
      }
    }
  }
  const bool measured = probe.ran && reporter.realTimes.count(names[0]) &&
                        reporter.realTimes.count(names[2]) && reporter.realTimes.count(plain);
  if (!measured) {
    const std::string why =
        probe.ran ? reporter.WhyNotMeasured({names[0], names[2], plain}) : probe.why;
    PrintUnmeasured(f.name, "bound over a quarter", 5, false, why);
    PrintUnmeasured(f.name, "bound over a plain read", f.plainGoal, false, why);
  } else {
    // The goal's 5 is of a file four times the size: rows whose files span
    // less (a writer that stops short) would pass a quadratic reader.
    const double span = static_cast<double>(fs::file_size(files.path[2])) /
                        static_cast<double>(std::max<uintmax_t>(fs::file_size(files.path[0]), 1));
    bool grew = false;
    if (span < kLeastSpan) {
      char why[200];
      std::snprintf(why, sizeof why,
                    "its worst files span x%.2f in bytes from a quarter to the bound, where the "
                    "goal is of x4 (the row's reach: BoundCost.h)",
                    span);
      PrintUnmeasured(f.name, "bound over a quarter", 5, false, why);
    } else {
      grew = PrintPairedGoal(reporter, names[2], names[0], f.name, "bound over a quarter", 5);
    }
    PrintCostPerByte(f, files, reporter, names, !grew);
    reporter.PrintRealRatioGoal(names[2], plain, f.name, "bound over a plain read", f.plainGoal);
  }
  std::fflush(stdout);
  return GoalsExitStatus();
}

// The formats VQ_BOUND_COST_ROWS names (all when it is not set); false,
// with the failed goal lines printed, when it names one that is not listed.
bool ChosenFormats(const std::vector<BoundCostFormat>& formats,
                   std::vector<const BoundCostFormat*>* chosen) {
  const char* rows = std::getenv("VQ_BOUND_COST_ROWS");
  if (!rows || !*rows) {
    for (const BoundCostFormat& f : formats) chosen->push_back(&f);
    return true;
  }
  bool known = true;
  std::string names = rows;
  for (size_t at = 0; at <= names.size();) {
    const size_t comma = std::min(names.find(',', at), names.size());
    const std::string name = names.substr(at, comma - at);
    at = comma + 1;
    const auto it = std::find_if(formats.begin(), formats.end(),
                                 [&](const BoundCostFormat& f) { return name == f.name; });
    if (it != formats.end()) {
      chosen->push_back(&*it);
      continue;
    }
    PrintUnmeasured(name.c_str(), "bound over a quarter", 5, false,
                    "VQ_BOUND_COST_ROWS names no such format");
    known = false;
  }
  return known;
}

}  // namespace

int main(int argc, char** argv) {
  // The repetitions interleaved (RepetitionsFor).
  InitializeInterleaved(argc, argv);
  std::vector<BoundCostFormat>& formats = BoundCostFormats();
  if (formats.empty()) {
    PrintUnmeasured("bound_cost", "formats measured", 0, false, "no format is listed");
    return 1;
  }
  std::vector<const BoundCostFormat*> chosen;
  if (!ChosenFormats(formats, &chosen)) return 1;
  // The priority it was started with, unless asked (see the top of the file).
  SetBenchPriority("bound_cost");
  const double cap = CapSeconds();
  if (!EvictionBlock()) {
    PrintUnmeasured("bound_cost", "formats measured", 0, false,
                    "no memory to empty the processor's caches with");
    return 1;
  }
  KeepHeapMemory();
  char pattern[] = "/tmp/vq_bound_cost.XXXXXX";
  const char* root = mkdtemp(pattern);
  if (!root) {
    std::perror("bound_cost: mkdtemp");
    return 1;
  }
  // What the saves' rows write beside the program (the slots' "Saves/")
  // goes into the temporary folder too, not into the folder it was run from.
  if (chdir(root) != 0) {
    std::perror("bound_cost: chdir");
    return 1;
  }

  // Each format in a process of its own; one that ended without its goal
  // lines (a crash) fails both of them here.
  int missed = 0;
  for (const BoundCostFormat* chosenFormat : chosen) {
    const BoundCostFormat& f = *chosenFormat;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) _exit(MeasureFormat(f, root, cap));
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      char why[120];
      std::snprintf(why, sizeof why, "its process ended without its goal lines (%s %d)",
                    pid < 0 ? "no process:" : "signal",
                    pid < 0 ? errno : (WIFSIGNALED(status) ? WTERMSIG(status) : status));
      PrintUnmeasured(f.name, "bound over a quarter", 5, false, why);
      PrintUnmeasured(f.name, "bound over a plain read", f.plainGoal, false, why);
    } else if (WEXITSTATUS(status) != 0) {
      ++missed;
    }
    // Its files go when it is done: all formats' together take gigabytes.
    std::error_code ignored;
    for (const char* size : kSizeName)
      fs::remove_all(fs::path(root) / (BenchSlug(f.name) + "_" + size), ignored);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  benchmark::Shutdown();
  return missed > 0 ? 1 : GoalsExitStatus();
}
