// Starting a 1920 x 1080 movie as the game does, timed on the main thread
// from the start call to the first frame shown: MovieHD_Start, then one
// frame every 16 ms (the overlay's frame start, MovieHD_Update, the overlay
// drawn into the back buffer, to the end of the GPU's work) until the update
// that has put the movie's first picture into its surface has drawn it. The
// clip is written once by the project's Ogg writer (a 1920 x 1080 picture in
// 1920 x 1088 frames, with a stereo sound track) into MoviesHD of a fresh
// copy of the staged game.
//
// Each iteration's time is the main thread's time inside those calls (the
// waits between frames left out): the freeze a player sees. The counters
// give the start call alone, the longest single step (the start call or one
// frame), the main thread's CPU time in those calls (which the machine's
// other load does not stretch), the number of frames to the first picture
// and the wall time from the start call to the first frame shown (most of it
// the worker decoding the 16 frames that playback waits for, while the main
// thread runs on). The first iteration's main-thread time and CPU time are
// given apart: it is the program's first movie, whose surface no earlier
// movie of its size has left behind.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "GLBench.h"
#include "OggWriter.h"
#include "gfx/kv_Surface.h"
#include "platform/kv_Audio.h"
#include "render/HardwareOverlay.h"
#include "video/MovieHD.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr char kMovie[] = "bench1080.snm";
bool g_ready = false;

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The calling thread's CPU time in milliseconds.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The clip, 24 frames at 25 per second, a sound track in English.
bool WriteClip() {
  OggWriterOptions o;
  o.width = kWidth;
  o.height = 1088;
  o.pictureWidth = kWidth;
  o.pictureHeight = kHeight;
  o.frames = 24;
  o.audioLanguages = {"eng"};
  std::error_code error;
  std::filesystem::create_directories("MoviesHD", error);
  return !error && OggWriter_WriteFile("MoviesHD/bench1080.ogv", o);
}

void BM_MovieStart1080(benchmark::State& state) {
  if (!g_ready) {
    state.SkipWithError("no GL set-up or no clip");
    return;
  }
  double startMs = 0, longestMs = 0, frames = 0, wallMs = 0, cpuMs = 0;
  double firstMs = -1, firstCpuMs = -1;
  for (auto _ : state) {
    double cpu = ThreadCpuMs();
    const Clock::time_point begin = Clock::now();
    if (!MovieHD_Start(kMovie, 0)) {
      state.SkipWithError("the movie did not start");
      return;
    }
    const Clock::time_point started = Clock::now();
    cpu = ThreadCpuMs() - cpu;
    double mainMs = Ms(begin, started), longest = mainMs;
    const kvSurface* surface = MovieHD_GetState().surface;
    const uint64_t serial = surface ? surface->contentSerial : 0;
    int count = 0;
    Clock::time_point shown = started;
    for (bool done = false; !done && count < 2000;) {
      std::this_thread::sleep_until(shown + std::chrono::milliseconds(16));
      const double cpuFrom = ThreadCpuMs();
      const Clock::time_point from = Clock::now();
      HardwareOverlay_BeginFrame();
      MovieHD_Update(0);
      RenderBucket_Draw(HardwareOverlayBucket, 1, nullptr, nullptr);
      glFinish();
      shown = Clock::now();
      cpu += ThreadCpuMs() - cpuFrom;
      const double ms = Ms(from, shown);
      mainMs += ms;
      longest = std::max(longest, ms);
      ++count;
      surface = MovieHD_GetState().surface;
      done = surface && surface->contentSerial != serial;
    }
    state.SetIterationTime(mainMs / 1000.0);
    startMs += Ms(begin, started);
    longestMs += longest;
    frames += count;
    wallMs += Ms(begin, shown);
    cpuMs += cpu;
    if (firstMs < 0) {
      firstMs = mainMs;
      firstCpuMs = cpu;
    }
    MovieHD_Stop();
    HardwareOverlay_BeginFrame();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["start_ms"] = startMs / n;
  state.counters["longest_step_ms"] = longestMs / n;
  state.counters["frames"] = frames / n;
  state.counters["wall_ms"] = wallMs / n;
  state.counters["main_cpu_ms"] = cpuMs / n;
  state.counters["first_main_ms"] = firstMs;
  state.counters["first_main_cpu_ms"] = firstCpuMs;
}
BENCHMARK(BM_MovieStart1080)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  // The overlay's buckets and programs (its fonts, which the movie does not
  // draw, are the demo data's).
  g_ready = GLBench_Start() && (HardwareOverlay_Init(), HardwareOverlayBucket != nullptr) &&
            TexturedQuadProgram && WriteClip();
  benchmark::RunSpecifiedBenchmarks();
  MovieHD_Stop();
  AudioDevice_CloseAll();
  benchmark::Shutdown();
  return 0;
}
