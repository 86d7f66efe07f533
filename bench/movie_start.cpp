// Starting a 1920 x 1080 movie as the game does, on the main thread, from the
// start call until the movie moves: frames every 16 ms (the overlay's frame
// start, MovieHD_Update, the overlay drawn into the back buffer, to the end of
// the GPU's work), the first of them with MovieHD_Start before its update, as
// when a script starts a movie, until the frame whose update put the movie's
// second picture into its surface has drawn it. The clip is written once by
// the project's Ogg writer (a 1920 x 1080 picture in 1920 x 1088 frames, with
// a stereo sound track) into MoviesHD of a fresh copy of the staged game.
//
// A step is one such frame: the main thread's time between two pictures, the
// waits between frames left out. A movie's longest step is the freeze a
// player sees, and is the iteration's time. Every step holds the frame's
// drawing (the overlay's black fill or the movie's quad, to the end of the
// GPU's work), which any frame of the game has too; the counters (the median
// of the iterations) say what of it is the movie's own:
//   start_ms     the start call;
//   update_ms    the longest MovieHD_Update (the uploads of the pictures
//                among them);
//   frames       frames from the one with the start call to the one that
//                shows the second picture, both counted;
//   picture_ms   the time from the start call to the first picture shown;
//   motion_ms    the time from the start call to the second picture shown:
//                the movie moving (most of it the worker decoding and the
//                sound's clock running while the main thread runs on);
//   main_ms      the main thread's time in all the steps;
//   cpu_ms       its CPU time in them (which other load on the machine does
//                not stretch);
//   step_ms      the longest step;
//   step_cpu_ms  the most CPU time one step took: the main thread's own work
//                in its longest step, however busy the machine is;
//   faults       the process's page faults from the start call to motion
//                (memory a thread touched for the first time: each a trip
//                into the system, which a busy machine stretches).
//
// Each iteration is a process of its own (a child with its own window and
// OpenGL context), so that every iteration of BM_FirstMovie1080 is a
// process's first movie: its surface is made new (no earlier movie of its
// size left one behind), its quad is drawn for the first time (a driver may
// prepare that draw's state then), its frames' memory is the process's first
// of that size. The program has drawn frames before its first movie, so the
// child draws one overlay frame before it. BM_LaterMovie1080: a process's
// second movie, which takes the surface the first one left. The goal lines
// compare the medians: the first movie's time to motion at most 1.5 times a
// later movie's, and its longest step at most twice a later movie's.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchRatio.h"
#include "GLBench.h"
#include "OggWriter.h"
#include "gfx/kv_Buffer.h"
#include "gfx/kv_RenderContext.h"
#include "gfx/kv_Surface.h"
#include "melos/MelosMixer.h"
#include "platform/kv_Audio.h"
#include "render/HardwareOverlay.h"
#include "video/MovieHD.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr char kMovie[] = "bench1080.snm";
constexpr char kFirst[] = "BM_FirstMovie1080", kLater[] = "BM_LaterMovie1080";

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

// A frame's start, as the game's: the overlay's buckets emptied and what the
// frame before released (surfaces, buffers) destroyed.
void BeginFrame() {
  HardwareOverlay_BeginFrame();
  kv_FrameData_Reset(kv_RenderContext_Get()->frameData);
}

// One frame of the overlay without a movie, as the game draws before one:
// the cutscene glue prepares the movie's draw in such a frame.
void DrawOverlayFrame() {
  BeginFrame();
  HardwareOverlay_FillBlack();
  MovieHD_PrepareDraw();
  RenderBucket_Draw(HardwareOverlayBucket, 1, nullptr, nullptr);
  glFinish();
  BeginFrame();
}

// The process's page faults so far.
double PageFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_minflt + u.ru_majflt);
}

// One movie's figures (see the top of the file); a plain record, written
// whole through the pipe from the child.
struct MovieSteps {
  double start = 0, step = 0, stepCpu = 0, update = 0, frames = 0, picture = 0, motion = 0,
         main = 0, cpu = 0, faults = 0;
};

// Starts the movie in a frame, as a script does, and runs frames until its
// second picture is shown; the movie is stopped again. False when it did not
// start or did not move.
bool PlayToMotion(MovieSteps* steps) {
  MovieSteps s;
  Clock::time_point begin{}, shown{};
  uint64_t serial = 0;
  int pictures = 0;
  while (pictures < 2 && s.frames < 2000) {
    if (s.frames > 0) std::this_thread::sleep_until(shown + std::chrono::milliseconds(16));
    const double cpuFrom = ThreadCpuMs();
    const Clock::time_point from = Clock::now();
    BeginFrame();
    if (s.frames == 0) {
      begin = from;
      s.faults = PageFaults();
      if (!MovieHD_Start(kMovie, 0)) return false;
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
    s.stepCpu = std::max(s.stepCpu, stepCpu);
    const double ms = Ms(from, shown);
    s.main += ms;
    s.step = std::max(s.step, ms);
    ++s.frames;
    // Each picture the movie puts into its surface gives it new content.
    const kvSurface* surface = MovieHD_GetState().surface;
    if (surface && surface->contentSerial != serial) {
      serial = surface->contentSerial;
      if (++pictures == 1) s.picture = Ms(begin, shown);
    }
  }
  s.motion = Ms(begin, shown);
  s.faults = PageFaults() - s.faults;
  MovieHD_Stop();
  BeginFrame();
  *steps = s;
  return pictures == 2;
}

// In a child: the window, one overlay frame, `before` movies played to
// motion, then the measured one; its figures go to fd. The exit status says
// what failed.
int MovieChild(int before, int fd) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (!kv_Platform_InitWindow()) return 3;
  HardwareOverlay_Init();
  if (!HardwareOverlayBucket || !TexturedQuadProgram) return 4;
  // The sound system's output, which the program opens at its start.
  if (MelosOutput_Open(AUDIO_SAMPLE_RATE) != 0) return 7;
  DrawOverlayFrame();
  MovieSteps s;
  for (int i = 0; i < before; ++i) {
    if (!PlayToMotion(&s)) return 5;
  }
  if (!PlayToMotion(&s)) return 5;
  const bool written = write(fd, &s, sizeof s) == static_cast<ssize_t>(sizeof s);
  MovieHD_Stop();
  MelosOutput_Close();
  AudioDevice_CloseAll();
  return written ? 0 : 6;
}

// Runs one child; false (with the reason) when it gave no figures.
bool RunChild(int before, MovieSteps* steps, std::string* why) {
  int fds[2];
  if (pipe(fds) != 0) {
    *why = "no pipe";
    return false;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    *why = "no child process";
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    // What the program prints is not the benchmark's output.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    _exit(MovieChild(before, fds[1]));
  }
  close(fds[1]);
  const bool got = read(fds[0], steps, sizeof *steps) == static_cast<ssize_t>(sizeof *steps);
  close(fds[0]);
  int status = -1;
  waitpid(pid, &status, 0);
  if (got && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  *why = code == 3   ? "no window with an OpenGL 3.3 context (is there a display?)"
         : code == 4 ? "the overlay could not be set up"
         : code == 5 ? "the movie did not start or did not move"
         : code == 7 ? "the sound output could not be opened"
                     : "the child process failed (status " + std::to_string(status) + ")";
  return false;
}

// The median of each figure over the iterations of each benchmark that ran
// whole.
std::map<std::string, MovieSteps> g_medians;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0);
}

void Run(benchmark::State& state, const char* name, int before) {
  std::vector<MovieSteps> runs;
  for (auto _ : state) {
    MovieSteps s;
    std::string why;
    if (!RunChild(before, &s, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(s.step / 1000.0);
    runs.push_back(s);
  }
  const auto median = [&](double MovieSteps::*field) {
    std::vector<double> v;
    for (const MovieSteps& s : runs) v.push_back(s.*field);
    return Median(v);
  };
  MovieSteps m;
  m.start = median(&MovieSteps::start);
  m.step = median(&MovieSteps::step);
  m.stepCpu = median(&MovieSteps::stepCpu);
  m.update = median(&MovieSteps::update);
  m.frames = median(&MovieSteps::frames);
  m.picture = median(&MovieSteps::picture);
  m.motion = median(&MovieSteps::motion);
  m.main = median(&MovieSteps::main);
  m.cpu = median(&MovieSteps::cpu);
  m.faults = median(&MovieSteps::faults);
  g_medians[name] = m;
  state.counters["start_ms"] = m.start;
  state.counters["update_ms"] = m.update;
  state.counters["frames"] = m.frames;
  state.counters["picture_ms"] = m.picture;
  state.counters["motion_ms"] = m.motion;
  state.counters["main_ms"] = m.main;
  state.counters["cpu_ms"] = m.cpu;
  state.counters["step_ms"] = m.step;
  state.counters["step_cpu_ms"] = m.stepCpu;
  state.counters["faults"] = m.faults;
}

void BM_FirstMovie1080(benchmark::State& state) {
  Run(state, kFirst, 0);
}
BENCHMARK(BM_FirstMovie1080)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_LaterMovie1080(benchmark::State& state) {
  Run(state, kLater, 1);
}
BENCHMARK(BM_LaterMovie1080)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The two goal lines, each with its reason read from the figures when it
// misses; a benchmark that did not run fails both.
void PrintGoals() {
  constexpr char kLabel[] = "First movie";
  const char kMotion[] = "time to motion, first / later movie, medians";
  const char kStep[] = "longest main-thread step, first / later movie, medians";
  if (!g_medians.count(kFirst) || !g_medians.count(kLater)) {
    const std::string why = std::string(g_medians.count(kFirst) ? kLater : kFirst) +
                            " did not run: nothing was measured";
    PrintGoal(kLabel, kMotion, INFINITY, 1.5, false, why);
    PrintGoal(kLabel, kStep, INFINITY, 2.0, false, why);
    return;
  }
  const MovieSteps& f = g_medians[kFirst];
  const MovieSteps& l = g_medians[kLater];
  char why[600];
  // Where the first movie's extra time to motion lies: before its first
  // picture (the start and the worker's first frame) or after it (the
  // clock's start and the frames up to the next one).
  const double beforePicture = f.picture - l.picture;
  const double afterPicture = (f.motion - f.picture) - (l.motion - l.picture);
  std::snprintf(why, sizeof why,
                "the first movie showed its picture at %.1f ms and moved at %.1f ms, a later one "
                "at %.1f and %.1f ms: %.1f ms of the difference lie before the first picture "
                "(the start and the worker's first frame), %.1f ms between it and motion (the "
                "clock's start and the next frame)",
                f.picture, f.motion, l.picture, l.motion, beforePicture, afterPicture);
  PrintGoal(kLabel, kMotion, l.motion > 0 ? f.motion / l.motion : INFINITY, 1.5, false, why);
  // Whether the longest step is the main thread's own work or a wait.
  const bool ownWork = f.stepCpu > 2.0 * l.step;
  std::snprintf(why, sizeof why,
                "the first movie's longest step took %.1f ms with %.1f ms of CPU (its longest "
                "update %.1f ms), a later one's %.1f ms with %.1f ms of CPU: %s",
                f.step, f.stepCpu, f.update, l.step, l.stepCpu,
                ownWork ? "the main thread's own work in that step is beyond the goal"
                        : "its CPU time is within the goal, the rest of the step was spent "
                          "waiting (on the driver, a lock, or the machine's other load)");
  PrintGoal(kLabel, kStep, l.step > 0 ? f.step / l.step : INFINITY, 2.0, false, why);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // A fresh copy of the game folder with the clip; each child opens its own
  // window in it.
  if (GLBench_EnterFreshGameFolder().empty() || !WriteClip()) {
    std::fprintf(stderr, "no game folder or no clip\n");
  }
  benchmark::RunSpecifiedBenchmarks();
  PrintGoals();
  benchmark::Shutdown();
  return GoalsExitStatus();
}
