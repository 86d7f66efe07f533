// The cutscene sound driver's fill thread: how often it wakes and how much CPU
// it takes while nothing plays, and while a movie clock runs without a device.
// Counters per second of wall time, read from the kernel's per-thread records
// (/proc/self/task/<tid>): context switches (each a wake-up) and time on CPU.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/vembra/VembraTestHost.h"
#include "platform/kv_Thread.h"
#include "vembra/vembra_dsnd.h"
#include "vembra/vembra_timer.h"

namespace {

void SilentMix(int, int, MixerAddFn) {}
void ClockTimer(int, void*) {}

const OrnModuleListEntry kModules[] = {{vembratest::RegisterTestMemory, nullptr},
                                       {vembra_timer_Register, nullptr},
                                       {vembra_dsnd_Register, nullptr},
                                       {nullptr, nullptr}};

std::string FillThreadTask() {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "dsn_fill_thread") return e.path().string();
  }
  return {};
}

struct ThreadUse {
  int64_t switches = 0;
  int64_t cpuNs = 0;
};

ThreadUse ReadUse(const std::string& task) {
  ThreadUse u;
  std::ifstream status(task + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
        line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      u.switches += std::stoll(line.substr(line.find(':') + 1));
  }
  std::ifstream schedstat(task + "/schedstat");
  schedstat >> u.cpuNs;
  return u;
}

// range(0): 0 nothing plays, 1 a movie clock runs (no device either way).
void BM_FillThreadPerSecond(benchmark::State& state) {
  OrnShare_Init(nullptr, kModules, nullptr, nullptr);
  if (OrnShare_Startup() != 0 || SndDriver_Open(24000, 1, SilentMix) != 0) {
    state.SkipWithError("the driver did not open");
    return;
  }
  int clock = 0;
  if (state.range(0) == 1)
    clock = vembra_timer_Table()->Create(ClockTimer, 1000, kVembraTimerExternalSync, nullptr);
  kv_Platform_Delay(100);  // past the start
  const std::string task = FillThreadTask();
  ThreadUse total;
  double seconds = 0;
  for (auto _ : state) {
    const ThreadUse before = ReadUse(task);
    const double start = kv_Platform_GetTimeMs();
    kv_Platform_Delay(500);
    const ThreadUse after = ReadUse(task);
    seconds += (kv_Platform_GetTimeMs() - start) / 1000.0;
    total.switches += after.switches - before.switches;
    total.cpuNs += after.cpuNs - before.cpuNs;
  }
  if (clock) vembra_timer_Table()->Delete(clock);
  SndDriver_Close();
  OrnShare_Shutdown();
  OrnShare_UnregisterAll();
  if (task.empty()) {
    state.SkipWithError("no dsn_fill_thread");
    return;
  }
  state.counters["wakeups_per_s"] = double(total.switches) / seconds;
  state.counters["cpu_us_per_s"] = double(total.cpuNs) / 1000.0 / seconds;
}
BENCHMARK(BM_FillThreadPerSecond)
    ->ArgName("movie_clock")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
