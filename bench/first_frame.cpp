// The time to the first frame, second start: a fresh process runs the
// program's start-up on a fresh copy of the staged demo game until its first tick with the
// window shown has drawn and presented a frame (the driver's work finished),
// against a fresh process that opens the bare window with its OpenGL context
// and makes the start-up's shader programs: compiled from their sources, and
// from the program cache the first run filled (as the game does on any start
// after the first); the driver's own cache is warm. Each iteration is one child
// process; its CPU time (every thread's, user and system) is the benchmark's
// time, its wall time a counter. Prints both ratios, first frame / bare start.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "GLBench.h"
#include "gfx/kv_Shader.h"
#include "platform/kv_Platform.h"
#include "platform/kv_Save.h"
#include "render/Deferred.h"

namespace {

// The fastest CPU and wall seconds of each benchmark's children.
std::map<std::string, double> g_cpu, g_wall;

// --- In the child ------------------------------------------------------------------

void (*g_gameTick)(void) = nullptr;

// The program's tick; once a tick has run with the window shown (so it drew
// and presented its frame), the child ends at once.
void TickToFirstFrame(void) {
  const bool shown = kv_Platform_IsWindowShown() != 0;
  g_gameTick();
  if (!shown) return;
  glFinish();
  std::fflush(nullptr);
  _exit(0);
}

int FirstFrameChild(void) {
  kvPlatformGameHooks* hooks = kv_Platform_GetGameHooks();
  g_gameTick = hooks->tick;
  if (!g_gameTick) return 3;
  hooks->tick = TickToFirstFrame;
  kv_Platform_Main("");
  return 4;  // the loop ended without a frame
}

// The programs the start-up makes: the hardware overlay's and the deferred
// back end's, compiled from their sources (the driver's own cache warm) or
// from the program cache.
int BareStart(bool cached) {
  kv_Save_InitWriteDirectory();
  if (!kv_Platform_InitWindow()) return 3;
  if (cached) {
    kv_Shader_SetProgramCacheFolder((kv_Save_GetWriteDirectory() + "ProgramCache/").c_str());
  }
  const bool ok = GLBench_LoadStartupPrograms();
  glFinish();
  std::fflush(nullptr);
  _exit(ok ? 0 : 5);
}
int BareStartCompiling(void) {
  return BareStart(false);
}
int BareStartFromCache(void) {
  return BareStart(true);
}

// --- In the parent -----------------------------------------------------------------

// Runs one child; false when it did not end with 0 (its status in *status).
bool RunChild(int (*child)(void), double* cpuSeconds, double* wallSeconds, int* status) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // What the program prints is not the benchmark's output.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    _exit(child());
  }
  rusage usage{};
  *status = -1;
  if (wait4(pid, status, 0, &usage) != pid) return false;
  const auto end = std::chrono::steady_clock::now();
  *wallSeconds = std::chrono::duration<double>(end - start).count();
  *cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  return WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

void Run(benchmark::State& state, const std::string& name, int (*child)(void)) {
  double wallTotal = 0;
  for (auto _ : state) {
    double cpu = 0, wall = 0;
    int status = 0;
    if (!RunChild(child, &cpu, &wall, &status)) {
      // No ratio from a benchmark that did not run whole.
      g_cpu.erase(name);
      g_wall.erase(name);
      const std::string why = "the child process failed (status " + std::to_string(status) + ")";
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(cpu);
    wallTotal += wall;
    if (!g_cpu.count(name) || cpu < g_cpu[name]) g_cpu[name] = cpu;
    if (!g_wall.count(name) || wall < g_wall[name]) g_wall[name] = wall;
  }
  state.counters["wall_ms"] =
      benchmark::Counter(1e3 * wallTotal / static_cast<double>(state.iterations()));
}

void BM_FirstFrame(benchmark::State& state) {
  Run(state, "first frame", FirstFrameChild);
}
void BM_BareStartCompiling(benchmark::State& state) {
  Run(state, "compiling", BareStartCompiling);
}
void BM_BareStartFromCache(benchmark::State& state) {
  Run(state, "from the cache", BareStartFromCache);
}

BENCHMARK(BM_FirstFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareStartCompiling)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareStartFromCache)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void PrintRatio(std::map<std::string, double>& kept, const char* what) {
  const std::string ours = "first frame";
  for (const char* theirs : {"compiling", "from the cache"}) {
    if (kept.count(ours) && kept.count(theirs) && kept[theirs] > 0) {
      std::printf("first frame      %s, fastest of 5 / bare start with programs %s: %.2f\n", what,
                  theirs, kept[ours] / kept[theirs]);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // A fresh copy of the game folder: no save of an earlier run is resumed.
  if (GLBench_EnterFreshGameFolder().empty()) return 1;
  // The first start fills the program cache (and the driver's own).
  double cpu = 0, wall = 0;
  int status = 0;
  if (!RunChild(FirstFrameChild, &cpu, &wall, &status)) {
    std::fprintf(stderr, "the program did not reach its first frame (is there a display?)\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  PrintRatio(g_cpu, "CPU time");
  PrintRatio(g_wall, "wall time");
  benchmark::Shutdown();
  return 0;
}
