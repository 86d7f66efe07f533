// The console reporter of the benchmarks that compare ours with a reference
// in one run: it keeps each benchmark's CPU and real time per iteration (the
// fastest of its repetitions, the one least disturbed by other load on the
// machine, when it has several), and PrintRatio prints ours / theirs of the
// CPU times for a pair of benchmark names, given without their repetition
// count (PrintRealRatio of the real times, for work done by the GPU). Runs
// with repetitions also keep their median aggregates (PrintMedianRatio,
// PrintMedianRealRatio; MedianRatio and MedianRealRatio give the figure).
// A "what" that states its goal ("(goal <= 1.2)", "(goal >= 2)", "(goal 1.00
// or less)") is followed, when the ratio misses it, by a line that says
// whether the miss lies within the spread of the run's repetitions (the
// machine's load can account for it) or beyond it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      benchmark::BenchmarkName name = r.run_name;
      name.repetitions.clear();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        medianTimes[name.str()] = r.GetAdjustedCPUTime();
        medianRealTimes[name.str()] = r.GetAdjustedRealTime();
      }
      if (r.run_type != Run::RT_Iteration || r.iterations <= 0) continue;
      KeepFastest(times, name.str(), r.GetAdjustedCPUTime());
      KeepFastest(realTimes, name.str(), r.GetAdjustedRealTime());
      KeepSlowest(slowestTimes, name.str(), r.GetAdjustedCPUTime());
      KeepSlowest(slowestRealTimes, name.str(), r.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // "<label> <what>: <ratio>" when both runs exist.
  void PrintRatio(const std::string& ours, const std::string& theirs, const char* label,
                  const char* what) {
    Print(times, ours, theirs, label, what, times, slowestTimes);
  }
  void PrintRealRatio(const std::string& ours, const std::string& theirs, const char* label,
                      const char* what) {
    Print(realTimes, ours, theirs, label, what, realTimes, slowestRealTimes);
  }
  void PrintMedianRatio(const std::string& ours, const std::string& theirs, const char* label,
                        const char* what) {
    Print(medianTimes, ours, theirs, label, what, times, slowestTimes);
  }
  void PrintMedianRealRatio(const std::string& ours, const std::string& theirs,
                            const char* label, const char* what) {
    Print(medianRealTimes, ours, theirs, label, what, realTimes, slowestRealTimes);
  }
  // ours / theirs of the median CPU (real) times, 0 when either is missing.
  double MedianRatio(const std::string& ours, const std::string& theirs) const {
    return Ratio(medianTimes, ours, theirs);
  }
  double MedianRealRatio(const std::string& ours, const std::string& theirs) const {
    return Ratio(medianRealTimes, ours, theirs);
  }
  std::map<std::string, double> times;
  std::map<std::string, double> realTimes;
  std::map<std::string, double> medianTimes;
  std::map<std::string, double> medianRealTimes;
  std::map<std::string, double> slowestTimes;
  std::map<std::string, double> slowestRealTimes;

 private:
  static double Ratio(const std::map<std::string, double>& kept, const std::string& ours,
                      const std::string& theirs) {
    const auto a = kept.find(ours);
    const auto b = kept.find(theirs);
    if (a == kept.end() || b == kept.end() || b->second <= 0) return 0.0;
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
  // The goal a "what" states: false when it states none.
  static bool GoalOf(const char* what, double* goal, bool* atLeast) {
    const char* g = std::strstr(what, "(goal ");
    if (!g) return false;
    g += 6;
    *atLeast = std::strncmp(g, ">=", 2) == 0;
    if (std::strncmp(g, "<=", 2) == 0 || *atLeast) g += 2;
    return std::sscanf(g, "%lf", goal) == 1;
  }
  static void Print(std::map<std::string, double>& kept, const std::string& ours,
                    const std::string& theirs, const char* label, const char* what,
                    std::map<std::string, double>& fastest, std::map<std::string, double>& slowest) {
    if (!kept.count(ours) || !kept.count(theirs) || kept[theirs] <= 0) return;
    const double ratio = kept[ours] / kept[theirs];
    std::printf("%-16s %s: %.2f\n", label, what, ratio);
    double goal = 0.0;
    bool atLeast = false;
    if (!GoalOf(what, &goal, &atLeast) || (atLeast ? ratio >= goal : ratio <= goal)) return;
    // The ratio the repetitions allow at best: ours at its fastest against
    // the reference at its slowest (for a goal of at least, the other way).
    const double best = atLeast ? slowest[ours] / fastest[theirs]
                                : fastest[ours] / slowest[theirs];
    const bool within = fastest[theirs] > 0 && slowest[theirs] > 0 &&
                        (atLeast ? best >= goal : best <= goal);
    std::printf(
        "%-16s misses its goal on this run: ours %.4g to %.4g, the reference %.4g to %.4g an "
        "iteration in the benchmarks' unit (the repetitions' range); %s\n",
        label, fastest[ours], slowest[ours], fastest[theirs], slowest[theirs],
        within ? "the goal lies within that spread, so the machine's load can account for the "
                 "miss"
               : "the goal lies beyond that spread: ours is slower than the goal asks on this "
                 "machine");
  }
};
