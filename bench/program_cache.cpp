// A new start of the program making the start-up's shader programs (the
// deferred back end's and the hardware overlay's four): from the program
// cache an earlier run filled, against compiling and linking them from their
// sources. Each iteration starts a new process (this program in its child
// role), as a player's next start does, with the GL driver's own shader cache
// in a new empty folder, so that neither the driver's memory nor its disk
// cache helps either side. The time is the child's CPU time (all its
// threads) from its first program to the end of the driver's work on the
// last, in milliseconds per full set; the window and the context, the same
// for both, are left out. Prints the median ratio, cache / compiled.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "GLBench.h"
#include "gfx/kv_Shader.h"
#include "render/Deferred.h"

namespace {

namespace fs = std::filesystem;

constexpr char kChildRole[] = "--make-programs";
constexpr char kFolder[] = "ProgramCacheBench/";
constexpr char kDriverCache[] = "DriverShaderCache";

std::string g_self;   // this program's path, for the children
unsigned g_programs;  // the programs the filling child kept
bool g_ready = false;

double ProcessCpuMs(void) {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The child: makes every program in the current folder (the parent's game
// folder) with or without the cache and writes "<cpu ms> <loaded> <stored>
// <fallbacks>" to the file descriptor it was given.
int Child(bool fromCache, int answer) {
  if (!kv_Platform_InitWindow()) {
    std::fprintf(stderr, "no window with an OpenGL 3.3 context (is there a display?)\n");
    return 1;
  }
  kv_Shader_SetProgramCacheFolder(fromCache ? kFolder : nullptr);
  const double start = ProcessCpuMs();
  const bool ok = GLBench_LoadStartupPrograms();
  glFinish();
  const double ms = ProcessCpuMs() - start;
  const kvProgramCacheCounts counts = kv_Shader_GetProgramCacheCounts();
  dprintf(answer, "%.3f %u %u %u\n", ms, counts.loaded, counts.stored, counts.fallbacks);
  close(answer);
  kv_Shader_ForgetProgramsForTest();
  kv_Platform_Shutdown();
  return ok ? 0 : 1;
}

struct ChildResult {
  bool ok = false;
  double ms = 0;
  unsigned loaded = 0, stored = 0, fallbacks = 0;
};

// Starts the child role in a new process, with the driver's shader cache in
// a new empty folder, and reads its figures.
ChildResult RunChild(bool fromCache) {
  ChildResult result;
  std::error_code ignored;
  fs::remove_all(kDriverCache, ignored);
  fs::create_directories(kDriverCache, ignored);
  int out[2];
  if (pipe(out) != 0) return result;
  const pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  if (pid == 0) {
    close(out[0]);
    // The program's own lines (the log's echo, the platform's notes) stay out
    // of the benchmark's table; a child that fails is reported by its status.
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
    }
    setenv("MESA_SHADER_CACHE_DIR", (fs::current_path() / kDriverCache).c_str(), 1);
    unsetenv("MESA_SHADER_CACHE_DISABLE");
    const std::string answer = std::to_string(out[1]);
    execl(g_self.c_str(), g_self.c_str(), kChildRole, fromCache ? "cache" : "compile",
          answer.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove_all(kDriverCache, ignored);
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
              std::sscanf(text.c_str(), "%lf %u %u %u", &result.ms, &result.loaded, &result.stored,
                          &result.fallbacks) == 4;
  return result;
}

void Run(benchmark::State& state, bool fromCache) {
  if (!g_ready) {
    state.SkipWithError("no program cache could be filled");
    return;
  }
  for (auto _ : state) {
    const ChildResult r = RunChild(fromCache);
    if (!r.ok) {
      state.SkipWithError("the child could not make the programs");
      return;
    }
    // From the cache, every program loads from its binary and none is kept
    // anew; compiled, nothing is read.
    if (fromCache ? (r.loaded != g_programs || r.stored != 0 || r.fallbacks != 0) : r.loaded != 0) {
      state.SkipWithError("the child did not take the path it was meant to");
      return;
    }
    state.SetIterationTime(r.ms / 1e3);
  }
}

void BM_NewProcessFromCache(benchmark::State& state) {
  Run(state, true);
}
void BM_NewProcessCompiled(benchmark::State& state) {
  Run(state, false);
}

BENCHMARK(BM_NewProcessFromCache)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7);
BENCHMARK(BM_NewProcessCompiled)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kChildRole) == 0) {
    return Child(std::strcmp(argv[2], "cache") == 0, std::atoi(argv[3]));
  }
  benchmark::Initialize(&argc, argv);
  g_self = fs::canonical("/proc/self/exe").string();
  // The cache is filled once, by a child that compiles every program.
  g_ready = !GLBench_EnterFreshGameFolder().empty();
  if (g_ready) {
    fs::remove_all(kFolder);
    const ChildResult fill = RunChild(true);
    g_programs = fill.stored;
    g_ready = fill.ok && fill.loaded == 0 && fill.stored > 0;
    if (!g_ready) {
      std::fprintf(stderr, "the program cache could not be filled (%u programs kept)\n",
                   fill.stored);
    } else {
      std::printf("program cache: %u programs\n", g_programs);
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintMedianRealRatio("BM_NewProcessFromCache/iterations:1/manual_time",
                                "BM_NewProcessCompiled/iterations:1/manual_time", "program cache",
                                "new process, the start-up's programs from binaries / "
                                "compiled, median CPU time ratio");
  benchmark::Shutdown();
  return 0;
}
