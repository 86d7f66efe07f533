// Saving and loading the demo game's state, in one run: the save (serialising
// every module, compressing, writing the slot, recording it in the settings)
// and the load of that slot (reading, uncompressing, keeping the running game
// for a rollback, freeing and restoring every module and resource), each
// driven through the engine frame's dispatch as the scripts' Save and Load
// requests are, to the end of its disk thread. Real time, the threads' work
// included. Prints load / save (goal <= 2). BM_LoadRestore times the load's
// own part on the frame's thread alone: from the slot's bytes in memory to
// the restored game (the rollback kept, every module and resource restored,
// the set's view prepared), the frame that runs it pays this. Each starts
// after one untimed save or load of its own (the first touches of the
// heap, the files and the caches are in no repetition), and each runs five
// repetitions, of which the goal reads the fastest.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "BenchRatio.h"
#include "GLBench.h"
#include "app/voskdemo.h"
#include "engine/drevMain_Save.h"

namespace {

constexpr int kSlot = 7;
bool g_ready = false;

void Save() {
  GLBench_Save(kSlot);
}

// One load of the slot through the frame's dispatch; false when it failed.
bool Load() {
  return GLBench_Load(kSlot);
}

void BM_Save(benchmark::State& state) {
  if (!g_ready) {
    state.SkipWithError("the game did not start");
    return;
  }
  Save();  // warm-up, untimed
  for (auto _ : state) Save();
}

// Whether the game started, with the slot the loads read saved and loaded
// once, untimed, as a warm-up.
bool SavedForLoads(benchmark::State& state) {
  if (!g_ready) {
    state.SkipWithError("the game did not start");
    return false;
  }
  Save();
  if (!Load()) {
    state.SkipWithError("the warm-up load failed");
    return false;
  }
  return true;
}

void BM_Load(benchmark::State& state) {
  if (!SavedForLoads(state)) return;
  for (auto _ : state) {
    if (!Load()) {
      state.SkipWithError("the load failed");
      return;
    }
  }
}

void BM_LoadRestore(benchmark::State& state) {
  if (!SavedForLoads(state)) return;
  for (auto _ : state) {
    drevMain_RequestLoad(kSlot, 0);
    drevMain_SaveDispatch();  // starts the disk thread
    while (drevMain_saveIoState.load() != kSaveIoReadDone) {
      if (drevMain_saveIoState.load() == kSaveIoIdle) {
        state.SkipWithError("the slot could not be read");
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    const auto start = std::chrono::steady_clock::now();
    drevMain_SaveDispatch();  // the restore itself
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    GLBench_DispatchUntilIdle();
    if (!drevMain_TakeJustLoaded()) {
      state.SkipWithError("the load failed");
      return;
    }
  }
}

BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_LoadRestore)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_ready = GLBench_Start();
  if (g_ready) {
    voskdemo_InitRenderBackends();
    g_ready = voskdemo_Init("") != 0;
  }
  if (g_ready) {
    // The iris opens and the walk starts: a second of frames first.
    for (int i = 0; i < 60; ++i) voskdemo_Tick();
    std::vector<uint8_t> state;
    if (drevMain_SerializeState(&state) == 0) {
      std::printf("game state: %zu bytes before compression\n", state.size());
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRealRatioGoal("BM_Load/real_time", "BM_Save/real_time", "save_load",
                              "load / save, real time", 2.0);
  if (g_ready) voskdemo_Shutdown();
  benchmark::Shutdown();
  return GoalsExitStatus();
}
