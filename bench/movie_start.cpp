// Starting a 1920 x 1080 movie: the main thread's steps from the start to the
// first frame on screen, as the high-definition player takes them. Step 1
// makes the picture's surface (kv_Surface_Allocate); step 2 copies the first
// frame into it and uploads it, as the first draw that binds it does. Each
// step is measured to the end of the GPU's work (glFinish). The counters give
// each step's milliseconds and the longest step of each start; the time per
// iteration is the whole start.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "GLBench.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_Surface.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
bool g_ready = false;

double Ms(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

void BM_MovieStart1080(benchmark::State& state) {
  if (!g_ready) {
    state.SkipWithError("no GL set-up");
    return;
  }
  std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  double allocateMs = 0, firstFrameMs = 0, longestMs = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    kvSurface* surface = kv_Surface_Allocate(kWidth, kHeight, kvFormat_8x4_RGB, 0);
    glFinish();
    const double allocate = Ms(t);
    if (!surface) {
      state.SkipWithError("no surface");
      return;
    }
    t = std::chrono::steady_clock::now();
    void* target = nullptr;
    int rowLength = 0;
    if (kv_Surface_Lock(kv_RenderContext_Get(), surface, &target, &rowLength))
      std::memcpy(target, frame.data(), frame.size());
    kv_Surface_Unlock(surface, &target);
    kv_Surface_Upload(surface, surface->pixels);
    surface->needsUpload = 0;
    glFinish();
    const double first = Ms(t);
    allocateMs += allocate;
    firstFrameMs += first;
    longestMs += std::max(allocate, first);
    state.PauseTiming();
    kv_Surface_Destroy(surface);
    glFinish();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["allocate_ms"] = allocateMs / n;
  state.counters["first_frame_ms"] = firstFrameMs / n;
  state.counters["longest_step_ms"] = longestMs / n;
}
BENCHMARK(BM_MovieStart1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_ready = GLBench_Start();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
