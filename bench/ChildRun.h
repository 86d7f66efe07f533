// What the benchmarks of a restore at its worst share: each run is a process
// of its own, forked, so that its memory is its own. The child does the work
// it is given and reports its time (as the work measured it) and its answer;
// its peak resident memory is read when the work is done. The parent keeps,
// for each benchmark's name, the least time and the most memory of its runs,
// and prints the two goals of a restore against a plain read of the same
// file: within 2 s of the read's time, and under 100 MB above the peak of
// the plain read's run (which loads an ordinary state beside the read).
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "BenchRatio.h"

namespace childrun {

constexpr double kSecondsGoal = 2.0;
constexpr double kMegabytesGoal = 100.0;

struct Run {
  double seconds = -1;    // the work's time, as it measured it
  double megabytes = -1;  // the child's peak resident memory
  int status = -1;        // the work's answer
};

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  char piece[1 << 16];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0)
    bytes.insert(bytes.end(), piece, piece + n);
  std::fclose(f);
  return bytes;
}

// Runs `work` (a callable that fills a Run's seconds and status) in a child
// process and answers what it reported, with the child's peak resident
// memory; seconds < 0 when the child did not report. The child ends with
// _exit: nothing of the parent's is torn down twice.
template <typename Work>
Run InChild(Work&& work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return {};
  }
  if (child == 0) {
    close(fds[0]);
    Run run;
    work(run);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    run.megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const bool sent = write(fds[1], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
    std::fflush(stdout);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  Run run;
  if (read(fds[0], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) run = Run{};
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return run;
}

// The least time and the most memory of each benchmark's runs, by name.
inline std::map<std::string, Run>& Kept() {
  static std::map<std::string, Run> runs;
  return runs;
}

// Keeps the run under `name` and gives the benchmark its time and peak.
inline void Keep(benchmark::State& state, const std::string& name, const Run& run) {
  state.SetIterationTime(run.seconds);
  Run& kept = Kept().try_emplace(name, run).first->second;
  kept.seconds = std::min(kept.seconds, run.seconds);
  kept.megabytes = std::max(kept.megabytes, run.megabytes);
  kept.status = run.status;
  state.counters["peak_MB"] = run.megabytes;
}

inline double Value(const std::string& name, double Run::*field) {
  const auto it = Kept().find(name);
  return it == Kept().end() ? std::numeric_limits<double>::quiet_NaN() : it->second.*field;
}

// The figures and the two goals of the restore kept as `restore` against the
// plain read kept as `plain`; `answer` says what the restore answered (its
// status), "not measured" when it did not run.
inline void PrintRestoreGoals(const char* label, const std::string& restore,
                              const std::string& plain, const char* (*answer)(int status)) {
  const double seconds = Value(restore, &Run::seconds);
  const double plainSeconds = Value(plain, &Run::seconds);
  const double megabytes = Value(restore, &Run::megabytes);
  const double plainMegabytes = Value(plain, &Run::megabytes);
  const auto taken = Kept().find(restore);
  // A goal whose plain read did not happen has nothing to hold to: it misses.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const bool plainRan = Kept().count(plain) != 0;
  std::printf(
      "%-16s %s in %.3f s, a plain read %.3f s: %+.3f s; %.0f MB at its peak, %+.0f MB "
      "above an ordinary load\n",
      label, taken == Kept().end() ? "not measured" : answer(taken->second.status), seconds,
      plainSeconds, seconds - plainSeconds, megabytes, megabytes - plainMegabytes);
  char why[160];
  std::snprintf(why, sizeof why, "the restore took %.3f s over the plain read (load %.1f)",
                seconds - plainSeconds, LoadAverage());
  PrintGoal(label, "restore, s (goal: within 2 s of the plain read)", plainRan ? seconds : nan,
            plainSeconds + kSecondsGoal, false, why, 3);
  std::snprintf(why, sizeof why, "the restore held %.0f MB above an ordinary load",
                megabytes - plainMegabytes);
  PrintGoal(label, "restore's peak, MB (goal: under 100 MB above an ordinary load)",
            plainRan ? megabytes : nan, plainMegabytes + kMegabytesGoal, false, why, 0);
}

// Registers, for each of `names`, its plain read ("plain read/<name>") and
// its restore ("<restore>/<name>"), each a run of one iteration in three
// repetitions timed by its child (`measure(state, index, plain)` does one),
// runs them interleaved, calls `done` and prints every name's goals under
// `heading` (its `answer` saying what a restore's status is). Answers the
// program's exit status.
inline int RunAndPrintGoals(int argc, char** argv, const std::vector<std::string>& names,
                            const std::string& restore,
                            void (*measure)(benchmark::State&, size_t, bool),
                            const char* (*answer)(int status), void (*done)(),
                            const std::string& heading) {
  for (size_t i = 0; i < names.size(); ++i) {
    for (bool plain : {true, false}) {
      const std::string name = (plain ? "plain read" : restore) + "/" + names[i];
      benchmark::RegisterBenchmark(name.c_str(), measure, i, plain)
          ->Iterations(1)
          ->Repetitions(3)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  InitializeInterleaved(argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  done();
  std::printf("\n%s (the machine's load %.1f):\n", heading.c_str(), LoadAverage());
  for (const std::string& name : names) {
    PrintRestoreGoals(name.c_str(), restore + "/" + name, "plain read/" + name, answer);
  }
  return GoalsExitStatus();
}

}  // namespace childrun
