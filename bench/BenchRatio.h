// The console reporter of the benchmarks that compare ours with a reference
// in one run: it keeps each benchmark's CPU and real time per iteration (the
// fastest of its repetitions, the one least disturbed by other load on the
// machine, when it has several), and PrintRatio prints ours / theirs of the
// CPU times for a pair of benchmark names, given without their repetition
// count (PrintRealRatio of the real times, for work done by the GPU). Runs
// with repetitions also keep their median aggregates (PrintMedianRatio,
// PrintMedianRealRatio; MedianRatio and MedianRealRatio give the figure).
// PrintRatioGoal and PrintRealRatioGoal print the line with its goal (at
// most goal) and, when the ratio misses it, a line that says whether the
// miss lies within the spread of the run's repetitions (the machine's load
// can account for it) or beyond it. PrintGoal prints any goal line with the
// caller's reason for a miss.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// A goal line, "<label> <what> (goal <= goal): value" (>= when atLeast),
// and when the value misses the goal on this run a line that says why.
inline void PrintGoal(const char* label, const char* what, double value, double goal,
                      bool atLeast, const std::string& why) {
  std::printf("%-16s %s (goal %s %g): %.2f\n", label, what, atLeast ? ">=" : "<=", goal, value);
  const bool missed = atLeast ? value < goal : value > goal;
  if (missed) std::printf("%-16s misses its goal on this run: %s\n", label, why.c_str());
}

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
  void PrintMedianRealRatio(const std::string& ours, const std::string& theirs,
                            const char* label, const char* what) {
    Print(medianRealTimes, ours, theirs, label, what);
  }
  // PrintRatio (PrintRealRatio) with its goal: at most goal.
  void PrintRatioGoal(const std::string& ours, const std::string& theirs, const char* label,
                      const char* what, double goal) {
    PrintWithGoal(times, slowestTimes, ours, theirs, label, what, goal);
  }
  void PrintRealRatioGoal(const std::string& ours, const std::string& theirs, const char* label,
                          const char* what, double goal) {
    PrintWithGoal(realTimes, slowestRealTimes, ours, theirs, label, what, goal);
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
  static void Print(std::map<std::string, double>& kept, const std::string& ours,
                    const std::string& theirs, const char* label, const char* what) {
    if (kept.count(ours) && kept.count(theirs) && kept[theirs] > 0) {
      std::printf("%-16s %s: %.2f\n", label, what, kept[ours] / kept[theirs]);
    }
  }
  // The fastest and slowest repetitions give the ratio at its best: ours at
  // its fastest against the reference at its slowest.
  static void PrintWithGoal(std::map<std::string, double>& fastest,
                            std::map<std::string, double>& slowest, const std::string& ours,
                            const std::string& theirs, const char* label, const char* what,
                            double goal) {
    if (!fastest.count(ours) || !fastest.count(theirs) || fastest[theirs] <= 0) return;
    const bool within = slowest[theirs] > 0 && fastest[ours] / slowest[theirs] <= goal;
    char why[400];
    std::snprintf(why, sizeof why,
                  "ours %.4g to %.4g, the reference %.4g to %.4g an iteration in the benchmarks' "
                  "unit (the repetitions' range); %s",
                  fastest[ours], slowest[ours], fastest[theirs], slowest[theirs],
                  within ? "the goal lies within that spread, so the machine's load can account "
                           "for the miss"
                         : "the goal lies beyond that spread: ours is slower than the goal asks "
                           "on this machine");
    PrintGoal(label, what, fastest[ours] / fastest[theirs], goal, false, why);
  }
};
