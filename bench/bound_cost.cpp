// What a load costs as its file grows to the format's bound. For each format
// of BoundCost.h: its worst file at a quarter of the bound and at the bound,
// each loaded as the engine loads it, and a plain read of the bound's bytes
// from the same file. Prints, per format, the load at the bound over the load
// at a quarter (goal at most 5: a linear reader gives 4, a reader that scans
// what it stored for each element it adds gives 16) and the load at the
// bound over the plain read (the format's own goal), from the fastest of the
// repetitions' real times.
//
// Each format is measured in a process of its own (the formats' setups start
// the parts of the engine their loads need, and two of them do not share one
// process); a format whose process crashes fails its goal lines. A load that
// grows worse than linear can take hours at the bound, so each format is
// first loaded once in a child process that is ended after
// VQ_BOUND_COST_CAP seconds (default 60): a format whose child did not end,
// crashed or whose load was refused is not measured, and its goal lines fail
// with what happened. The program ends with status 1 when any goal misses.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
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
#include "BoundCost_Sets.h"
#include "BoundCost_Sounds.h"
#include "BoundCost_Tables.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Files {
  std::string quarter, bound;
};

// What the child process's single loads came to.
struct Probe {
  bool ran = false;   // both loads ended and were taken
  std::string why;    // otherwise, what happened
  double quarterSeconds = 0, boundSeconds = 0;
};

double CapSeconds() {
  const char* cap = std::getenv("VQ_BOUND_COST_CAP");
  const double seconds = cap ? std::atof(cap) : 0;
  return seconds > 0 ? seconds : 60;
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

// A fixed number of timed loads a repetition: each comes with the caches'
// eviction, some 15 ms, which a count reckoned for the loads alone would
// repeat thousands of times for a load of a millisecond. A load of seconds
// (by the child's single load) is timed once a repetition: the
// repetitions' spread still shows.
int IterationsFor(const Probe& probe) {
  return probe.boundSeconds > 1 ? 1 : 5;
}

std::string Slug(const char* name) {
  std::string slug;
  for (const char* c = name; *c; ++c) slug += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return slug;
}

// One load of each file in a child, timed there; the child is ended when it
// has not finished both within the cap.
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
    if (f.setup) f.setup();
    KeepHeapMemory();
    double t[2] = {-1, -1};
    const std::string* paths[2] = {&files.quarter, &files.bound};
    for (int i = 0; i < 2; ++i) {
      const auto start = Clock::now();
      const bool taken = f.load(*paths[i]);
      t[i] = taken ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
      if (write(fds[1], &t[i], sizeof t[i]) != sizeof t[i] || !taken) break;
    }
    _exit(0);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    probe.why = "no child process";
    return probe;
  }
  const auto deadline = Clock::now() + std::chrono::duration<double>(cap);
  double t[2] = {-1, -1};
  size_t got = 0;  // bytes of t read so far
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  while (got < sizeof t && Clock::now() < deadline) {
    const ssize_t n = read(fds[0], reinterpret_cast<char*>(t) + got, sizeof t - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      if (got >= sizeof t[0] && t[0] < 0) break;
    } else if (n == 0) {
      break;  // the child ended
    } else {
      usleep(10000);
    }
  }
  close(fds[0]);
  const bool timedOut = got < sizeof t && Clock::now() >= deadline;
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  char why[200];
  if (got >= sizeof t[0] && t[0] < 0) {
    probe.why = "the engine refused the worst file at a quarter of the bound";
  } else if (got >= sizeof t && t[1] < 0) {
    probe.why = "the engine refused the worst file at the bound";
  } else if (timedOut) {
    std::snprintf(why, sizeof why, "%s did not end within %.0f s",
                  got < sizeof t[0] ? "the load at a quarter of the bound"
                                    : "the load at the bound",
                  cap);
    probe.why = why;
  } else if (got < sizeof t) {
    std::snprintf(why, sizeof why, "the child ended before its loads did (status %d)", status);
    probe.why = why;
  } else {
    probe.ran = true;
    probe.quarterSeconds = t[0];
    probe.boundSeconds = t[1];
  }
  return probe;
}

void BM_Load(benchmark::State& state, const BoundCostFormat* f, std::string path) {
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
  // loads after it do not. A load timed once a repetition paid it in its
  // first repetitions, one timed often only in its first iteration. Every
  // file's timed loads then meet the same heap.
  static std::vector<std::string> warmed;
  if (std::find(warmed.begin(), warmed.end(), path) == warmed.end()) {
    warmed.push_back(path);
    if (!f->load(path)) {
      state.SkipWithError("the engine refused the file");
      return;
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    EvictCaches();
    state.ResumeTiming();
    if (!f->load(path)) {
      state.SkipWithError("the engine refused the file");
      return;
    }
  }
}

void BM_PlainRead(benchmark::State& state, std::string path) {
  const size_t size = fs::file_size(path);
  std::string bytes(size, '\0');
  for (auto _ : state) {
    state.PauseTiming();
    EvictCaches();
    state.ResumeTiming();
    const int fd = open(path.c_str(), O_RDONLY);
    size_t at = 0;
    while (fd >= 0 && at < size) {
      const ssize_t n = read(fd, bytes.data() + at, size - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    if (fd >= 0) close(fd);
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
}

// One format whole, in a process of its own (the engines that the formats'
// setups start do not share one process: each row starts what its loads
// need as the program would, once): its worst files written, its loads
// probed in a child under the cap, then timed beside the plain read, and
// its two goal lines. Answers GoalsExitStatus().
int MeasureFormat(const BoundCostFormat& f, const fs::path& root, double cap) {
  const std::string slug = Slug(f.name);
  const fs::path quarterFolder = root / (slug + "_quarter");
  const fs::path boundFolder = root / (slug + "_bound");
  fs::create_directories(quarterFolder);
  fs::create_directories(boundFolder);
  Files files;
  files.quarter = f.write(quarterFolder.string(), f.bound / 4);
  files.bound = f.write(boundFolder.string(), f.bound);
  Probe probe;
  if (files.quarter.empty() || files.bound.empty()) {
    probe.why = "its worst file could not be written";
  } else {
    std::printf("%-16s worst files: %llu and %llu bytes (bound %llu)\n", f.name,
                static_cast<unsigned long long>(fs::file_size(files.quarter)),
                static_cast<unsigned long long>(fs::file_size(files.bound)),
                static_cast<unsigned long long>(f.bound));
    probe = ProbeInChild(f, files, cap);
    if (probe.ran) {
      std::printf("%-16s one load each: %.3f s at a quarter, %.3f s at the bound\n", f.name,
                  probe.quarterSeconds, probe.boundSeconds);
    } else {
      std::printf("%-16s not measured: %s\n", f.name, probe.why.c_str());
    }
  }
  std::fflush(stdout);

  // UseRealTime adds "/real_time" to the names the reporter keeps, and the
  // fixed count of iterations "/iterations:N" before it.
  const int runs = probe.ran ? IterationsFor(probe) : 1;
  const std::string part = "/iterations:" + std::to_string(runs) + "/real_time";
  const std::string q = slug + "/quarter" + part, b = slug + "/bound" + part,
                    p = slug + "/plain" + part;
  RatioReporter reporter;
  if (probe.ran) {
    auto quarter =
        benchmark::RegisterBenchmark((slug + "/quarter").c_str(), BM_Load, &f, files.quarter);
    auto bound = benchmark::RegisterBenchmark((slug + "/bound").c_str(), BM_Load, &f, files.bound);
    auto plain =
        benchmark::RegisterBenchmark((slug + "/plain").c_str(), BM_PlainRead, files.bound);
    for (auto* bm : {quarter, bound, plain})
      bm->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(runs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  const bool measured = probe.ran && reporter.realTimes.count(q) && reporter.realTimes.count(b) &&
                        reporter.realTimes.count(p);
  if (!measured) {
    const std::string why = probe.ran ? reporter.WhyNotMeasured({q, b, p}) : probe.why;
    PrintUnmeasured(f.name, "bound over a quarter", 5, false, why);
    PrintUnmeasured(f.name, "bound over a plain read", f.plainGoal, false, why);
  } else {
    reporter.PrintRealRatioGoal(b, q, f.name, "bound over a quarter", 5);
    reporter.PrintRealRatioGoal(b, p, f.name, "bound over a plain read", f.plainGoal);
  }
  std::fflush(stdout);
  return GoalsExitStatus();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<BoundCostFormat>& formats = BoundCostFormats();
  if (formats.empty()) {
    PrintUnmeasured("bound_cost", "formats measured", 0, false, "no format is listed");
    return 1;
  }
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

  // Each format in a process of its own; one that ended without its goal
  // lines (a crash) fails both of them here.
  int missed = 0;
  for (const BoundCostFormat& f : formats) {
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
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  benchmark::Shutdown();
  return missed > 0 ? 1 : GoalsExitStatus();
}
