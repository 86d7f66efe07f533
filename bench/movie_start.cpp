// Starting a 1920 x 1080 movie as the game does, on the main thread, from the
// start call to the first frame that shows the movie's picture: frames every
// 16 ms (the overlay's frame start, MovieHD_Update, the overlay drawn into the
// back buffer, to the end of the GPU's work), the first of them with
// MovieHD_Start before its update, as when a script starts a movie, until the
// frame whose update put the movie's first picture into its surface has drawn
// it. The clip is written once by the project's Ogg writer (a 1920 x 1080
// picture in 1920 x 1088 frames, with a stereo sound track) into MoviesHD of a
// fresh copy of the staged game.
//
// A step is one such frame: the main thread's time between two pictures, the
// waits between frames left out. A movie's longest step is the freeze a
// player sees, and is the iteration's time. Every step holds the frame's
// drawing (the overlay's black fill or the movie's quad, to the end of the
// GPU's work), which any frame of the game has too; the counters say what of
// it is the movie's own:
//   start_ms     the start call;
//   update_ms    the longest MovieHD_Update (the upload of the first picture
//                among them);
//   frames       frames from the one with the start call to the one that
//                shows the picture, both counted;
//   wall_ms      the time from the start call to the picture shown (most of it
//                the worker decoding while the main thread runs on);
//   main_ms      the main thread's time in all the steps;
//   cpu_ms       its CPU time in them (which other load on the machine does
//                not stretch);
//   step_cpu_ms  the most CPU time one step took: the main thread's own work
//                in its longest step, however busy the machine is.
// BM_FirstMovie1080 is the process's first movie: its surface is made new (no
// earlier movie of its size left one behind) and its quad is drawn for the
// first time (a driver may prepare that draw's state then). The program has
// drawn frames before its first movie, so the benchmark draws one overlay
// frame before it. BM_LaterMovie1080: movies after it, each taking the surface
// the one before left. One process has one first movie: on a shared machine
// run the program several times and take the medians.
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
int g_moviesPlayed = 0;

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

// One frame of the overlay without a movie, as the game draws before one.
void DrawOverlayFrame() {
  HardwareOverlay_BeginFrame();
  HardwareOverlay_FillBlack();
  RenderBucket_Draw(HardwareOverlayBucket, 1, nullptr, nullptr);
  glFinish();
  HardwareOverlay_BeginFrame();
}

struct MovieSteps {
  double start = 0, longest = 0, longestCpu = 0, update = 0, frames = 0, wall = 0, main = 0,
         cpu = 0;
};

// Starts the movie in a frame, as a script does, and runs frames until its
// first picture is shown; the movie is stopped again. False when it did not
// start or showed nothing.
bool PlayToFirstPicture(MovieSteps* steps) {
  MovieSteps s;
  Clock::time_point begin{}, shown{};
  uint64_t serial = 0;
  bool done = false;
  while (!done && s.frames < 2000) {
    if (s.frames > 0) std::this_thread::sleep_until(shown + std::chrono::milliseconds(16));
    const double cpuFrom = ThreadCpuMs();
    const Clock::time_point from = Clock::now();
    HardwareOverlay_BeginFrame();
    if (s.frames == 0) {
      begin = from;
      if (!MovieHD_Start(kMovie, 0)) return false;
      ++g_moviesPlayed;
      s.start = Ms(from, Clock::now());
      const kvSurface* surface = MovieHD_GetState().surface;
      serial = surface ? surface->contentSerial : 0;
    }
    const Clock::time_point updateFrom = Clock::now();
    MovieHD_Update(0);
    s.update = std::max(s.update, Ms(updateFrom, Clock::now()));
    RenderBucket_Draw(HardwareOverlayBucket, 1, nullptr, nullptr);
    glFinish();
    shown = Clock::now();
    const double stepCpu = ThreadCpuMs() - cpuFrom;
    s.cpu += stepCpu;
    s.longestCpu = std::max(s.longestCpu, stepCpu);
    const double ms = Ms(from, shown);
    s.main += ms;
    s.longest = std::max(s.longest, ms);
    ++s.frames;
    const kvSurface* surface = MovieHD_GetState().surface;
    done = surface && surface->contentSerial != serial;
  }
  s.wall = Ms(begin, shown);
  MovieHD_Stop();
  HardwareOverlay_BeginFrame();
  *steps = s;
  return done;
}

void Run(benchmark::State& state) {
  MovieSteps sum;
  for (auto _ : state) {
    MovieSteps s;
    if (!PlayToFirstPicture(&s)) {
      state.SkipWithError("the movie did not start or showed no picture");
      return;
    }
    state.SetIterationTime(s.longest / 1000.0);
    sum.start += s.start;
    sum.longestCpu += s.longestCpu;
    sum.update += s.update;
    sum.frames += s.frames;
    sum.wall += s.wall;
    sum.main += s.main;
    sum.cpu += s.cpu;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["start_ms"] = sum.start / n;
  state.counters["step_cpu_ms"] = sum.longestCpu / n;
  state.counters["update_ms"] = sum.update / n;
  state.counters["frames"] = sum.frames / n;
  state.counters["wall_ms"] = sum.wall / n;
  state.counters["main_ms"] = sum.main / n;
  state.counters["cpu_ms"] = sum.cpu / n;
}

void BM_FirstMovie1080(benchmark::State& state) {
  if (!g_ready) {
    state.SkipWithError("no GL set-up or no clip");
    return;
  }
  if (g_moviesPlayed > 0) {
    state.SkipWithError("a movie has played in this process before");
    return;
  }
  Run(state);
}
BENCHMARK(BM_FirstMovie1080)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_LaterMovie1080(benchmark::State& state) {
  if (!g_ready) {
    state.SkipWithError("no GL set-up or no clip");
    return;
  }
  MovieSteps first;
  if (g_moviesPlayed == 0 && !PlayToFirstPicture(&first)) {
    state.SkipWithError("the movie did not start or showed no picture");
    return;
  }
  Run(state);
}
BENCHMARK(BM_LaterMovie1080)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  // The overlay's buckets and programs (its fonts, which the movie does not
  // draw, are the demo data's).
  g_ready = GLBench_Start() && (HardwareOverlay_Init(), HardwareOverlayBucket != nullptr) &&
            TexturedQuadProgram && WriteClip();
  if (g_ready) DrawOverlayFrame();
  benchmark::RunSpecifiedBenchmarks();
  MovieHD_Stop();
  AudioDevice_CloseAll();
  benchmark::Shutdown();
  return 0;
}
