// The console reporter of the benchmarks that compare ours with a reference
// in one run: it keeps each benchmark's CPU and real time per iteration (the
// fastest of its repetitions, the one least disturbed by other load on the
// machine, when it has several), and PrintRatio prints ours / theirs of the
// CPU times for a pair of benchmark names, given without their repetition
// count (PrintRealRatio of the real times, for work done by the GPU). Runs
// with repetitions also keep their median aggregates (PrintMedianRatio,
// PrintMedianRealRatio; MedianRatio and MedianRealRatio give the figure, NaN
// when a run is missing).
// PrintRatioGoal and PrintRealRatioGoal print the line with its goal (at
// most goal) and, when the ratio misses it, a line that says whether the
// machine's load can account for the miss (the typical repetitions hold the
// goal and the miss is within ours' own spread) or ours is slow, or that one
// repetition has no spread.
// PrintGoal prints any goal line with the caller's reason for a miss.
// PairedRatio compares two interleaved runs repetition by repetition, each
// with the other's nearest in time.
//
// Every goal line can fail: a goal whose runs did not happen (an error, a
// filter, a missing display) prints "not measured" and misses, with what
// happened. A goal that has nothing to measure by what is measured, not by
// what happened on the run, prints "not applicable" with why
// (PrintNotApplicable) and is not a miss. A program with goals ends with
// GoalsExitStatus(): 1 when any goal missed on the run.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "std/stdFormat.h"

// The machine's load average over the last minute (0 when unknown), for
// the reasons the goal lines give.
inline double LoadAverage() {
  double load[1] = {};
  return getloadavg(load, 1) == 1 ? load[0] : 0.0;
}

// benchmark::Initialize with every benchmark's repetitions run interleaved
// in a random order, so that a change of the machine's load falls on ours
// and the reference alike; a flag given on the command line comes after and
// wins.
inline void InitializeInterleaved(int argc, char** argv) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static std::vector<char*> args;
  args.assign(argv, argv + argc);
  args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
}

// The CPU time the calling thread has used, in seconds.
inline double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The steady clock's time in seconds: when a repetition started (the
// "at_s" counter that PairedRatio pairs repetitions by).
inline double SteadySeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The CPU time every thread of the process has used, in seconds.
inline double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A name made fit for a benchmark's name or a file's: every character but
// letters and digits an underscore.
inline std::string BenchSlug(const std::string& name) {
  std::string slug;
  for (char c : name) slug += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return slug;
}

// The goals that missed on this run, measured or not.
inline int g_goalsMissed = 0;
inline int GoalsExitStatus() {
  return g_goalsMissed > 0 ? 1 : 0;
}

inline const char* GoalSign(bool atLeast) {
  return atLeast ? ">=" : "<=";
}

// A goal line that misses because its runs did not happen, with why.
inline void PrintUnmeasured(const char* label, const char* what, double goal, bool atLeast,
                            const std::string& why) {
  std::printf("%-16s %s (goal %s %g): not measured\n", label, what, GoalSign(atLeast), goal);
  std::printf("%-16s misses its goal on this run: %s\n", label, why.c_str());
  ++g_goalsMissed;
}

// A goal line that has nothing to measure by what is measured (a table
// whose save keeps none of the entries its script makes has no fill by a
// save to time), with why: said, and not a miss. A run that should have
// happened and did not (an error, a crash, a missing display) is
// PrintUnmeasured's, and misses.
inline void PrintNotApplicable(const char* label, const char* what, const std::string& goal,
                               const std::string& why) {
  std::printf("%-16s %s (goal %s): not applicable: %s\n", label, what, goal.c_str(), why.c_str());
}
inline void PrintNotApplicable(const char* label, const char* what, double goal, bool atLeast,
                               const std::string& why) {
  PrintNotApplicable(label, what, std_Format("%s %g", GoalSign(atLeast), goal), why);
}

// A goal line, "<label> <what> (goal <= goal): value" (>= when atLeast),
// and when the value misses the goal on this run a line that says why. A
// value that is not a number (a ratio of a run that did not happen) is not
// measured, and misses. True when the goal holds.
inline bool PrintGoal(const char* label, const char* what, double value, double goal, bool atLeast,
                      const std::string& why, int decimals = 2) {
  if (!std::isfinite(value) || value <= 0.0) {
    PrintUnmeasured(label, what, goal, atLeast,
                    "a run it is read from did not happen or timed nothing (see the errors "
                    "above)");
    return false;
  }
  std::printf("%-16s %s (goal %s %g): %.*f\n", label, what, GoalSign(atLeast), goal, decimals,
              value);
  const bool missed = atLeast ? value < goal : value > goal;
  if (missed) {
    std::printf("%-16s misses its goal on this run: %s\n", label, why.c_str());
    ++g_goalsMissed;
  }
  return !missed;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The console's default options colour the output whatever the command
  // line asks; a program whose goal lines go to a file can ask for plain text.
  explicit RatioReporter(OutputOptions options = OO_Defaults) : ConsoleReporter(options) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      benchmark::BenchmarkName name = r.run_name;
      name.repetitions.clear();
      if (r.error_occurred) {
        errors[name.str()] = r.error_message;
        continue;
      }
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        medianTimes[name.str()] = r.GetAdjustedCPUTime();
        medianRealTimes[name.str()] = r.GetAdjustedRealTime();
      }
      if (r.run_type != Run::RT_Iteration || r.iterations <= 0) continue;
      ++repetitions[name.str()];
      KeepFastest(times, name.str(), r.GetAdjustedCPUTime());
      KeepFastest(realTimes, name.str(), r.GetAdjustedRealTime());
      realSamples[name.str()].push_back(r.GetAdjustedRealTime());
      const auto turn = r.counters.find("ours_over_reference");
      if (turn != r.counters.end() && turn->second.value > 0) {
        turns[name.str()].push_back(turn->second.value);
      }
      const auto at = r.counters.find("at_s");
      if (at != r.counters.end()) {
        timeline[name.str()].emplace_back(at->second.value, r.GetAdjustedRealTime());
      }
      KeepSlowest(slowestTimes, name.str(), r.GetAdjustedCPUTime());
      KeepSlowest(slowestRealTimes, name.str(), r.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Leaves the least repetition of the named run out of the real times
  // kept (fastest and slowest) when it stands alone far below the others,
  // less than `fraction` of the next least: a time no run of the same work
  // can take, which a clock that measures the thread's CPU time gave once on
  // a loaded machine (a plain read of 35 MB counted 0.29 ms of CPU, 120 GB/s,
  // in 16.8 ms of real time, where the next least of its 21 repetitions
  // counted 2.8 ms). Fast repetitions that come more than once are the work
  // undisturbed and stay (a plain read of 4 MB counted 0.34 and 0.35 ms where
  // the kernel's reclaim of memory took most of the others to 3-50 ms).
  // Answers whether it left one out.
  bool DropLoneLeast(const std::string& name, double fraction) {
    const auto found = realSamples.find(name);
    if (found == realSamples.end() || found->second.size() < 3) return false;
    std::vector<double> sorted = found->second;
    std::sort(sorted.begin(), sorted.end());
    if (!(sorted[0] < sorted[1] * fraction)) return false;
    realTimes[name] = sorted[1];
    --repetitions[name];
    return true;
  }
  // The median, over the named run `ours`'s repetitions, of each one's real
  // time over that of the repetition of `theirs` that started nearest to it,
  // for runs whose benchmarks give each repetition its start (the "at_s"
  // counter, seconds on one steady clock) and whose repetitions are
  // interleaved: the two of a pair then meet the machine as it was within a
  // second or two of each other. With `spread`, how many ratios there were,
  // the least and the greatest of them and their quartiles. NaN when either
  // run has no such repetition.
  struct PairSpread {
    size_t pairs = 0;
    double least = 0, greatest = 0;
    double lowerQuartile = 0, upperQuartile = 0;
  };
  double PairedRatio(const std::string& ours, const std::string& theirs,
                     PairSpread* spread = nullptr) const {
    const auto a = timeline.find(ours);
    const auto b = timeline.find(theirs);
    if (a == timeline.end() || b == timeline.end() || a->second.empty() || b->second.empty()) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    std::vector<double> ratios;
    for (const auto& [at, time] : a->second) {
      const auto nearest = std::min_element(
          b->second.begin(), b->second.end(), [at = at](const auto& x, const auto& y) {
            return std::fabs(x.first - at) < std::fabs(y.first - at);
          });
      if (nearest->second > 0) ratios.push_back(time / nearest->second);
    }
    if (ratios.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(ratios.begin(), ratios.end());
    if (spread) {
      const size_t last = ratios.size() - 1;
      *spread = {ratios.size(), ratios.front(), ratios.back(), ratios[last / 4],
                 ratios[last - last / 4]};
    }
    const size_t n = ratios.size();
    return n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  }
  // "<label> <what>: <ratio>" when both runs exist.
  void PrintRatio(const std::string& ours, const std::string& theirs, const char* label,
                  const char* what) {
    Print(times, ours, theirs, label, what);
  }
  void PrintRealRatio(const std::string& ours, const std::string& theirs, const char* label,
                      const char* what) {
    Print(realTimes, ours, theirs, label, what);
  }
  void PrintMedianRatio(const std::string& ours, const std::string& theirs, const char* label,
                        const char* what) {
    Print(medianTimes, ours, theirs, label, what);
  }
  void PrintMedianRealRatio(const std::string& ours, const std::string& theirs, const char* label,
                            const char* what) {
    Print(medianRealTimes, ours, theirs, label, what);
  }
  // PrintRatio (PrintRealRatio) with its goal: at most goal. True when it
  // holds; a pair with a run missing is not measured, and misses.
  bool PrintRatioGoal(const std::string& ours, const std::string& theirs, const char* label,
                      const char* what, double goal) {
    return PrintWithGoal(times, slowestTimes, ours, theirs, label, what, goal);
  }
  bool PrintRealRatioGoal(const std::string& ours, const std::string& theirs, const char* label,
                          const char* what, double goal) {
    return PrintWithGoal(realTimes, slowestRealTimes, ours, theirs, label, what, goal);
  }
  // ours / theirs of the median CPU (real) times, NaN when either is missing.
  double MedianRatio(const std::string& ours, const std::string& theirs) const {
    return Ratio(medianTimes, ours, theirs);
  }
  double MedianRealRatio(const std::string& ours, const std::string& theirs) const {
    return Ratio(medianRealTimes, ours, theirs);
  }
  // The goal of a run that times ours and the reference in turns within
  // each repetition, each turn on the thread's CPU clock, and gives the
  // repetition's ratio of the two sums as its counter "ours_over_reference":
  // the median of the repetitions' ratios, at most goal. The two of a turn
  // meet the machine within a few milliseconds of each other, so a miss is
  // put on the machine only when a quarter or more of the repetitions held
  // the goal. True when it holds.
  bool PrintTurnsGoal(const std::string& run, const char* label, const char* what, double goal,
                      int decimals = 3) {
    const auto found = turns.find(run);
    if (found == turns.end() || found->second.empty()) {
      const std::string why = WhyNotMeasured({run});
      PrintUnmeasured(label, what, goal, false, why.empty() ? run + " timed nothing" : why);
      return false;
    }
    std::vector<double> ratios = found->second;
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    const size_t held = static_cast<size_t>(
        std::count_if(ratios.begin(), ratios.end(), [goal](double r) { return r <= goal; }));
    char why[400];
    std::snprintf(why, sizeof why,
                  "the %zu repetitions read %.3f to %.3f and %zu of them held the goal; each "
                  "turn of ours met the machine within milliseconds of the reference's, %s",
                  n, ratios.front(), ratios.back(), held,
                  held * 4 >= n ? "and a quarter or more held: the machine's spread can account "
                                  "for the miss"
                                : "so the load weighs on both alike: ours is slower than the "
                                  "goal asks");
    return PrintGoal(label, what, median, goal, false, why, decimals);
  }
  // What became of the named runs that were not measured: the error each
  // reported, or that it did not run; "" when all of them ran.
  std::string WhyNotMeasured(std::initializer_list<std::string> names) const {
    std::string why;
    for (const std::string& name : names) {
      if (times.count(name)) continue;
      const auto error = errors.find(name);
      why += (why.empty() ? "" : "; ") + name +
             (error != errors.end() ? " failed: " + error->second : std::string(" did not run"));
    }
    return why;
  }
  std::map<std::string, double> times;
  std::map<std::string, double> realTimes;
  std::map<std::string, double> medianTimes;
  std::map<std::string, double> medianRealTimes;
  std::map<std::string, double> slowestTimes;
  std::map<std::string, double> slowestRealTimes;
  std::map<std::string, std::vector<double>> realSamples;  // every repetition's
  // Every repetition's start and real time, for the runs that give the start.
  std::map<std::string, std::vector<std::pair<double, double>>> timeline;
  std::map<std::string, int> repetitions;  // the measured ones
  // Each repetition's "ours_over_reference", for the runs that time turns.
  std::map<std::string, std::vector<double>> turns;
  std::map<std::string, std::string> errors;

 private:
  static double Ratio(const std::map<std::string, double>& kept, const std::string& ours,
                      const std::string& theirs) {
    const auto a = kept.find(ours);
    const auto b = kept.find(theirs);
    if (a == kept.end() || b == kept.end() || b->second <= 0) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    return a->second / b->second;
  }
  static void KeepFastest(std::map<std::string, double>& kept, const std::string& name, double t) {
    auto [it, fresh] = kept.emplace(name, t);
    if (!fresh && t < it->second) it->second = t;
  }
  static void KeepSlowest(std::map<std::string, double>& kept, const std::string& name, double t) {
    auto [it, fresh] = kept.emplace(name, t);
    if (!fresh && t > it->second) it->second = t;
  }
  static void Print(std::map<std::string, double>& kept, const std::string& ours,
                    const std::string& theirs, const char* label, const char* what) {
    if (kept.count(ours) && kept.count(theirs) && kept[theirs] > 0) {
      std::printf("%-16s %s: %.2f\n", label, what, kept[ours] / kept[theirs]);
    }
  }
  // The goal is of the leasts, each run's least disturbed repetition. A
  // miss is put on the machine only when the figures say so: the typical
  // repetitions hold the goal where the leasts do not (the median of the
  // pairs, each repetition of ours over the reference's nearest in time, for
  // runs that give their start, or else the ratio of the medians), and the
  // miss is no larger than ours' own spread (its slowest over its least: the
  // load stretched ours that much, so its least may be stretched as much).
  // The reference's range alone says nothing of ours: a plain read's slow
  // spells, the kernel's, once made a reader 1,479 times a plain read look
  // within the load's reach.
  // With one repetition on either side there is nothing to judge by.
  bool PrintWithGoal(std::map<std::string, double>& fastest, std::map<std::string, double>& slowest,
                     const std::string& ours, const std::string& theirs, const char* label,
                     const char* what, double goal) {
    if (!fastest.count(ours) || !fastest.count(theirs) || fastest[theirs] <= 0) {
      const std::string why = WhyNotMeasured({ours, theirs});
      PrintUnmeasured(label, what, goal, false, why.empty() ? theirs + " timed nothing" : why);
      return false;
    }
    const int runs = std::min(repetitions[ours], repetitions[theirs]);
    char why[720];
    if (runs < 2) {
      std::snprintf(why, sizeof why,
                    "ours %.4g, the reference %.4g an iteration in the benchmarks' unit, one "
                    "repetition each: there is no spread to tell the machine's load from ours "
                    "(run with --benchmark_repetitions to see one)",
                    fastest[ours], fastest[theirs]);
    } else {
      const bool real = &fastest == &realTimes;
      PairSpread pairs;
      const double paired =
          real ? PairedRatio(ours, theirs, &pairs) : std::numeric_limits<double>::quiet_NaN();
      const double typical = std::isfinite(paired)
                                 ? paired
                                 : Ratio(real ? medianRealTimes : medianTimes, ours, theirs);
      char measure[160];
      if (std::isfinite(paired)) {
        std::snprintf(measure, sizeof measure,
                      "the median of %zu repetitions' ratios to the reference's nearest in time "
                      "reads %.4g",
                      pairs.pairs, paired);
      } else {
        std::snprintf(measure, sizeof measure, "the ratio of the medians reads %.4g", typical);
      }
      const double miss = fastest[ours] / fastest[theirs] / goal;
      const double ownSpread = fastest[ours] > 0 ? slowest[ours] / fastest[ours] : 0.0;
      const char* verdict =
          !std::isfinite(typical) ? "no typical figure to judge by"
          : typical > goal
              ? "which misses it too: ours is slower than the goal asks on this machine"
          : miss > ownSpread
              ? "which holds the goal, but the miss (the goal's x%.3g) is beyond ours' own "
                "spread (x%.3g): ours is slower than the goal asks on this machine"
              : "which holds the goal, and the miss (the goal's x%.3g) is within ours' own "
                "spread (x%.3g): the machine's load can account for it";
      char judged[240];
      std::snprintf(judged, sizeof judged, verdict, miss, ownSpread);
      std::snprintf(why, sizeof why,
                    "ours %.4g to %.4g, the reference %.4g to %.4g an iteration in the "
                    "benchmarks' unit (%d repetitions' range); %s, %s",
                    fastest[ours], slowest[ours], fastest[theirs], slowest[theirs], runs, measure,
                    judged);
    }
    return PrintGoal(label, what, fastest[ours] / fastest[theirs], goal, false, why);
  }
};

// A goal on `ours` over `theirs` (at most goal), by the median of their
// paired ratios (RatioReporter::PairedRatio); a miss says what the pairs
// ranged over, and `more` (the figures the caller has for the miss) after
// it. True when it holds.
inline bool PrintPairedGoal(const RatioReporter& reporter, const std::string& ours,
                            const std::string& theirs, const char* label, const char* what,
                            double goal, const std::string& more = {}) {
  RatioReporter::PairSpread spread;
  const double ratio = reporter.PairedRatio(ours, theirs, &spread);
  char why[320];
  std::snprintf(why, sizeof why,
                "the median of %zu repetitions' ratios to their nearest in time; those ranged "
                "from %.3g to %.3g, their middle half from %.3g to %.3g",
                spread.pairs, spread.least, spread.greatest, spread.lowerQuartile,
                spread.upperQuartile);
  return PrintGoal(label, what, ratio, goal, false, more.empty() ? why : why + ("; " + more));
}

// The priority the program was started with, which it keeps unless asked
// otherwise: VQ_BENCH_NICE (a nice value, e.g. -20 for root) asks for that
// one, so that the machine's other processes slice less of what it times on
// its threads' CPU clocks (on this kind of virtual machine a thread that
// shares its processor is charged more CPU time for the same work). Without
// it the program runs as it was started: on a machine it shares, `make
// bench` does not run ahead of everything else. The processes it forks
// after inherit the priority; BenchStartedNice gives the one it was started
// with, for a child that runs a program of the game's own. The line says
// which priority the runs have, and a priority asked for that the system
// refuses (no privilege) is said too.
inline int g_benchStartedNice = 0;
inline int BenchStartedNice() {
  return g_benchStartedNice;
}
inline void SetBenchPriority(const char* program) {
  errno = 0;
  const int started = getpriority(PRIO_PROCESS, 0);
  g_benchStartedNice = errno == 0 ? started : 0;
  const char* asked = std::getenv("VQ_BENCH_NICE");
  if (!asked || !*asked) {
    std::printf("%s: runs at nice %d, as it was started (VQ_BENCH_NICE asks for another)\n",
                program, g_benchStartedNice);
    return;
  }
  char* end = nullptr;
  const long nice = std::strtol(asked, &end, 10);
  if (*end || nice < -20 || nice > 19) {
    std::printf("%s: VQ_BENCH_NICE=\"%s\" is not a nice value from -20 to 19: runs at nice %d\n",
                program, asked, g_benchStartedNice);
    return;
  }
  if (setpriority(PRIO_PROCESS, 0, static_cast<int>(nice)) == 0) {
    std::printf("%s: runs at nice %ld (VQ_BENCH_NICE)\n", program, nice);
    return;
  }
  std::printf(
      "%s: runs at nice %d: nice %ld (VQ_BENCH_NICE) is refused: %s; the machine's other "
      "processes slice the runs, which counts them more CPU time\n",
      program, g_benchStartedNice, nice, std::strerror(errno));
}
