// bench_script_restore: the scripts' saved state at its worst, restored as a
// load restores it (lua_RestoreBytes on the stream in memory), against a
// plain read of the same bytes. The state is at most 16 MB (the save
// buffer's size); the worst are closures whose chunk text fills it, compiled
// again by the restore: many statements at the top, one function of many
// statements, one statement of dense table constructors (which cannot
// compile under the heap's cap), a long list, and a statement of nested
// lists that compiles just under the cap.
//
// Each run is a process of its own (forked from one that has the runtime
// started), so that its memory is its own: the read and the restore are
// timed on the child's thread CPU clock, and its peak resident memory is
// read when it ends. A plain read reads the same file and restores an
// ordinary state (the same globals, no chunk): the memory above an ordinary
// load is the restore's peak over that one's.
//
// Goals, for every shape: the restore within 2 s of the plain read, and
// under 100 MB above the ordinary load. Either the restore takes the state
// or refuses it; both are the engine's answers.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "../tests/HostileSaves.h"
#include "BenchRatio.h"
#include "lua31/lua31.h"
#include "lua31/lua31_State.h"
#include "std/std.h"

namespace {

constexpr size_t kBound = size_t{16} << 20;  // the save buffer, the most a state holds
constexpr double kSecondsGoal = 2.0;
constexpr double kMegabytesGoal = 100.0;

HostServices g_hs;
lua_Descriptor g_desc;
std::string g_folder;

// A text of `unit` again and again between `head` and `tail`, as long as the
// stream that carries it fits the bound.
std::string Filled(const std::string& head, const std::string& unit, const std::string& tail,
                   size_t bytes = kBound - 4096) {
  std::string text = head;
  text.reserve(bytes);
  while (text.size() + unit.size() + tail.size() <= bytes) text += unit;
  return text + tail;
}

// Lists of 50,000 items (the most a list holds), as many of them in one
// statement as the heap's default cap lets it compile.
std::string NestedLists() {
  const std::string inner = Filled("{", "1,", "},", 100001);
  return Filled("t = {", inner, "}", size_t{3900} << 10);
}

struct Shape {
  const char* name;
  std::string (*text)();
};
const Shape kShapes[] = {
    {"statements", [] { return Filled("", "x=1\n", ""); }},
    {"one function", [] { return Filled("function worst()\n", "x=y\n", "end\n"); }},
    {"constructors", [] { return Filled("t={", "{1,2,3},", "}"); }},
    {"long list", [] { return Filled("t={", "1,", "}"); }},
    {"nested lists", NestedLists},
};

std::string StatePath(const char* shape) {
  return g_folder + "/" + shape + ".state";
}
std::string OrdinaryPath() {
  return g_folder + "/ordinary.state";
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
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

struct Run {
  double seconds = -1;    // the child's thread CPU time of the read (and restore)
  double megabytes = -1;  // the child's peak resident memory
  int status = -1;        // the restore's answer (0 taken, 1 refused)
};

// In a child process: reads the file, then restores it (`restore`) or the
// ordinary state (outside the time).
Run InChild(const std::string& path, bool restore) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return {};
  }
  if (child == 0) {
    close(fds[0]);
    Run run;
    const double start = ThreadCpuSeconds();
    const std::vector<uint8_t> bytes = ReadFile(path);
    if (restore) run.status = lua_RestoreBytes(bytes.data(), bytes.size(), nullptr);
    run.seconds = ThreadCpuSeconds() - start;
    if (!restore) {
      const std::vector<uint8_t> ordinary = ReadFile(OrdinaryPath());
      run.status = lua_RestoreBytes(ordinary.data(), ordinary.size(), nullptr);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    run.megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const bool sent = write(fds[1], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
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
std::map<std::string, Run> g_runs;

void Measure(benchmark::State& state, const Shape* shape, bool restore) {
  const std::string name = std::string(restore ? "restore/" : "plain read/") + shape->name;
  for (auto _ : state) {
    const Run run = InChild(StatePath(shape->name), restore);
    if (run.seconds < 0 || (restore && run.status != 0 && run.status != 1)) {
      state.SkipWithError("the child process did not report");
      return;
    }
    state.SetIterationTime(run.seconds);
    Run& kept = g_runs.try_emplace(name, run).first->second;
    kept.seconds = std::min(kept.seconds, run.seconds);
    kept.megabytes = std::max(kept.megabytes, run.megabytes);
    kept.status = run.status;
    state.counters["peak_MB"] = run.megabytes;
  }
}

bool WriteStates() {
  char folder[] = "/tmp/vq_script_restore_XXXXXX";
  if (!mkdtemp(folder)) return false;
  g_folder = folder;
  if (!WriteFile(OrdinaryPath(), hostile::RuntimeStateAt(lua31::TAG_FIRST_NEW + 1, 0))) {
    return false;
  }
  for (const Shape& shape : kShapes) {
    const std::string text = shape.text();
    const std::vector<uint8_t> stream =
        hostile::RuntimeStateAt(lua31::TAG_FIRST_NEW + 1, 0, "print", &text);
    if (stream.size() > kBound || !WriteFile(StatePath(shape.name), stream)) return false;
  }
  return true;
}

void RemoveStates() {
  std::remove(OrdinaryPath().c_str());
  for (const Shape& shape : kShapes) std::remove(StatePath(shape.name).c_str());
  rmdir(g_folder.c_str());
}

double Value(const std::string& name, double Run::*field) {
  const auto it = g_runs.find(name);
  return it == g_runs.end() ? std::numeric_limits<double>::quiet_NaN() : it->second.*field;
}

}  // namespace

int main(int argc, char** argv) {
  HostServices_CopyDefaults(&g_hs);
  std_DefaultServices(&g_hs);
  std_Startup(&g_hs);
  if (SDL_Init(SDL_INIT_EVENTS) != 0 || lua_Initialize(&g_hs, &g_desc) != 0 ||
      g_desc.startup() != 0) {
    std::printf("the runtime did not start\n");
    return 1;
  }
  if (!WriteStates()) {
    std::printf("the states could not be written\n");
    return 1;
  }
  for (const Shape& shape : kShapes) {
    for (bool restore : {false, true}) {
      benchmark::RegisterBenchmark(
          (std::string(restore ? "restore/" : "plain read/") + shape.name).c_str(), Measure, &shape,
          restore)
          ->Iterations(1)
          ->Repetitions(3)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  InitializeInterleaved(argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  RemoveStates();

  std::printf("\nThe scripts' state at its worst (16 MB) against a plain read of it:\n");
  for (const Shape& shape : kShapes) {
    const std::string restore = std::string("restore/") + shape.name;
    const std::string plain = std::string("plain read/") + shape.name;
    const double seconds = Value(restore, &Run::seconds);
    const double plainSeconds = Value(plain, &Run::seconds);
    const double megabytes = Value(restore, &Run::megabytes);
    const double plainMegabytes = Value(plain, &Run::megabytes);
    const auto taken = g_runs.find(restore);
    std::printf(
        "%-16s %s in %.3f s, a plain read %.3f s: %+.3f s; %.0f MB at its peak, %+.0f MB "
        "above an ordinary load\n",
        shape.name,
        taken == g_runs.end()       ? "not measured"
        : taken->second.status == 0 ? "restored"
                                    : "refused",
        seconds, plainSeconds, seconds - plainSeconds, megabytes, megabytes - plainMegabytes);
    char why[160];
    std::snprintf(why, sizeof why, "the restore took %.3f s over the plain read (load %.1f)",
                  seconds - plainSeconds, LoadAverage());
    PrintGoal(shape.name, "restore, s (goal: within 2 s of the plain read)", seconds,
              plainSeconds + kSecondsGoal, false, why, 3);
    std::snprintf(why, sizeof why, "the restore held %.0f MB above an ordinary load",
                  megabytes - plainMegabytes);
    PrintGoal(shape.name, "restore's peak, MB (goal: under 100 MB above an ordinary load)",
              megabytes, plainMegabytes + kMegabytesGoal, false, why, 0);
  }
  return GoalsExitStatus();
}
