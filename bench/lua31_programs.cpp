// The scripting runtime against Debian's Lua 5.4 on the same script
// programs (ScriptPrograms.h): function calls, table reads and writes with
// string keys, string building, and one task switch per frame for 100 tasks.
// Lua 5.4 runs in its own program, bench_lua54_programs (the two runtimes'
// C names clash). The two take turns, kRounds rounds of every program once
// on each side (each side first in every other round), so that a change of
// the machine's load falls on both; the time ratio ours / Lua 5.4 of each
// program is the median of the rounds' ratios, printed with the rounds'
// range and each side's median time. Goal: at most 2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "ScriptPrograms.h"
#include "lua31/lua31.h"
#include "std/std.h"

namespace {

using namespace scriptbench;

constexpr double kAim = 2.0;  // ours / Lua 5.4, at most

void Start() {
  static bool started = false;
  if (started) return;
  started = true;
  static HostServices hs;
  static lua_Descriptor desc;
  HostServices_CopyDefaults(&hs);
  std_DefaultServices(&hs);
  std_Startup(&hs);
  lua_Initialize(&hs, &desc);
  desc.startup();
  FILE* f = std::fopen("bench_lua31_programs.lua", "wb");
  std::fputs(kPrograms, f);
  std::fclose(f);
  if (lua_dofile("bench_lua31_programs.lua") != 0)
    std::fprintf(stderr, "the programs did not load\n");
  std::remove("bench_lua31_programs.lua");
  for (int i = 0; i < kTasks; ++i) {
    lua_beginblock();
    lua_pushobject(lua_getglobal("worker"));
    lua_callfunction(lua_getglobal("start_task"));
    lua_endblock();
  }
}

void Loop(benchmark::State& state, const char* name) {
  Start();
  for (auto _ : state) {
    lua_beginblock();
    lua_pushnumber(kLoop);
    lua_callfunction(lua_getglobal(name));
    lua_endblock();
  }
  state.SetItemsProcessed(state.iterations() * kLoop);
}
BENCHMARK_CAPTURE(Loop, calls, "calls")->Name("script/calls");
BENCHMARK_CAPTURE(Loop, tables, "tables")->Name("script/tables");
BENCHMARK_CAPTURE(Loop, strings, "strings")->Name("script/strings");

void Tasks(benchmark::State& state) {
  Start();
  for (auto _ : state) lua_updatetasks(0);
  state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(Tasks)->Name("script/tasks");

// Runs the Lua 5.4 program beside this one once and reads its times.
std::map<std::string, double> ReferenceTimes(const char* self) {
  std::map<std::string, double> times;
  std::string dir = self;
  const size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  const std::string command = dir + "/bench_lua54_programs --times";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return times;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    char name[256];
    double time;
    const char* at = std::strstr(line, "TIME ");  // after the console's colour codes
    if (at && std::sscanf(at, "TIME %255s %lf", name, &time) == 2) times[name] = time;
  }
  pclose(p);
  return times;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* const names[] = {"script/calls", "script/tables", "script/strings", "script/tasks"};
  std::map<std::string, std::vector<double>> ours, theirs, ratios;
  for (int round = 0; round < kRounds; ++round) {
    TimesReporter reporter;
    std::map<std::string, double> lua54;
    if (round % 2 == 1) lua54 = ReferenceTimes(argv[0]);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (round % 2 == 0) lua54 = ReferenceTimes(argv[0]);
    for (const char* name : names) {
      const auto a = reporter.times.find(name);
      const auto b = lua54.find(name);
      if (a == reporter.times.end() || b == lua54.end() || b->second <= 0) continue;
      ours[name].push_back(a->second);
      theirs[name].push_back(b->second);
      ratios[name].push_back(a->second / b->second);
    }
  }
  benchmark::Shutdown();
  for (const char* name : names) {
    const std::vector<double>& r = ratios[name];
    if (r.empty()) {
      PrintUnmeasured(name, "time ours / Lua 5.4", kAim, false,
                      "no round has both times (bench_lua54_programs gave none, or ours did "
                      "not run)");
      continue;
    }
    const double lowest = *std::min_element(r.begin(), r.end());
    char what[300];
    std::snprintf(what, sizeof what,
                  "time ours / Lua 5.4, median of %zu rounds taking turns (rounds %.2f to %.2f; "
                  "median time ours %.0f ns, Lua 5.4 %.0f ns)",
                  r.size(), lowest, *std::max_element(r.begin(), r.end()), Median(ours[name]),
                  Median(theirs[name]));
    const char* why = lowest <= kAim ? "the goal lies within the rounds' range: the machine's "
                                       "load can account for the miss"
                                     : "every round misses it: ours is slower than the goal asks";
    PrintGoal(name, what, Median(r), kAim, false, why);
  }
  return GoalsExitStatus();
}
