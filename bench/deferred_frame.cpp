// One engine frame of the demo game through the deferred back end against
// one full-screen textured copy pass at the deferred targets' size, on the
// same GL in the same run: the demo set's wide view with its background,
// depth image and companion lights (a shadow-casting directional sun and
// spot, an omni and a gradient light) and ten lit actors (the boot script's
// two and eight more), whose shadows the sun throws across the ground.
// Milliseconds per frame, each measured to the end of the GPU's work
// (glFinish); the two run interleaved, the frames ten times a second each
// and the copy pass eighteen times a quarter second, and the ratio is of
// the least of each one's runs, the run the machine's load disturbed least
// (a pass of a few milliseconds swings with it far more than a frame does).
// The runs are short because this kind of machine changes speed by a
// quarter every few seconds: a run of several seconds rarely falls whole
// in its fast state, and the least of the frame's runs then held part of a
// slow one while the copy pass's did not. That ratio has no goal: the
// rasterizer's threads share the machine's cores with every other process,
// so its real time measures how many were free.
//
// The program first runs itself again with Mesa's software rasterizer on
// the calling thread alone (LP_NUM_THREADS=0) and prints that ratio of the
// thread's CPU times (there the thread does all of the GL's work, so the
// free cores do not enter it), with the frame's own CPU time beside it.
// Goal: at most kSingleThreadedGoal copy passes single-threaded. The
// thread's CPU time still rises with the machine's load (the caches and the
// memory are shared: 13.6 and 14.2 in two runs of one binary), so a miss says
// whether the ratio of the medians holds where the leasts miss. Run it with
// LP_NUM_THREADS set to choose one run only.
//
// The frame keeps last frame's resolve and FXAA pictures where nothing that
// feeds them changed (and the background, the virtual depth and the shadow
// maps while they are the same); the same frames keeping nothing, everything
// drawn again every frame (Deferred_KeepNothingForTest), run interleaved
// with the others. A kept frame redraws only what changed, so the goal
// holds for the whole frame too: the frame a player sees after a camera
// switch or whenever the whole picture changes.
//
// With the rasterizer's own threads, the CPU time of the frame's thread (its
// thread CPU clock: the engine's work and the GL driver's on this thread, not
// the rasterizer's threads) is printed too, as a figure without a goal: most
// of it is the driver's own work for each of the frame's draws and for the
// present and swap (the phase table shows where it goes).
//
// The hall (the second set, lit by its cutscene lights only, with Quill
// and the chest in it) runs interleaved with the yard, both keeping nothing:
// a kept hall frame draws nothing while the yard's lamp pulses, so only the
// whole frames compare like with like. The hall's frame rate over the
// yard's is printed, of the real times and, single-threaded, of the
// thread's CPU times. Goal: at least 0.9. The kept frames' ratio is printed
// beside it, with no goal.
//
// After the runs, before the goal lines, a table gives the GL time of each
// phase of the frame (timer queries switched at the passes' debug markers),
// with the thread's CPU time and the draws of each phase, medians of 30
// frames, for the kept and the whole yard frame and the whole hall frame
// (single-threaded, one table of the whole yard frame by the thread's CPU
// time, each phase's GL work finished before the next starts); the whole
// frame's goal line is followed by its three largest phases. After them,
// the program's own frame rate (as its frame-rate display counts
// it) in the yard and in the hall, keeping nothing, the two in three turns
// each. The frames after a set change, a camera switch
// and a load, on the player's own path, are bench_player_path's.
//
// Last, the actor table at its bound: the yard with every actor the table
// may hold, made by its own fill (std/stdLiveTable.h: flagged for
// occlusion, in Quill's costume, visible, in view), and again once the
// demo's own save of them is loaded: 30 frames of each, each to the end of
// the GPU's work, against 60 ordinary ones. Goal: at most 1, of the
// thread's CPU single-threaded; with the rasterizer's threads the real
// times are printed with no goal. Beside them, the frames with the fill's
// first 128 actors alone (all drawn: the render module's draw list draws
// 128), which tell the drawing of the actors in view from what the crowd
// beyond them costs.
//
// A goal line that misses its goal on a run is followed by a line that
// says why; a goal whose runs did not happen (no display) is not measured
// and misses. The program ends with status 1 when a goal of either run
// missed.
#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "DeferredCopy.h"
#include "FramePhases.h"
#include "GLBench.h"
#include "app/voskdemo.h"
#include "gfx/kv_RenderTarget.h"
#include "lua31/lua31.h"
#include "platform/kv_RenderHooks.h"
#include "std/stdLiveTable.h"

namespace {

bool g_ready = false;

// Eight more crates on the walk floor, in view of the wide setup.
constexpr char kMoreActors[] =
    "local spots = {{0.3, 0.3}, {0.9, 0.3}, {2.1, 0.4}, {2.7, 0.3},\n"
    "               {3.3, 0.5}, {0.6, 1.3}, {2.4, 1.3}, {3.4, 1.2}}\n"
    "local i = 1\n"
    "while spots[i] do\n"
    "  local a = LoadActor(\"bench\" .. i, 1, 0)\n"
    "  PutActorInSet(a, \"demo.set\")\n"
    "  SetActorCostume(a, \"walker.cos\")\n"
    "  PutActorAt(a, spots[i][1], spots[i][2], 0)\n"
    "  i = i + 1\n"
    "end\n";

// The set the frames show. Quill goes along (as through the doors), and
// comes back to where he stood in the yard.
enum class Set { Yard, Hall };
Set g_set = Set::Yard;

constexpr char kToHall[] =
    "bench_x, bench_y, bench_z = GetActorPos(quill)\n"
    "change_set(\"hall.set\", 11.4, 3.0, 0.5, 180)\n";
constexpr char kToYard[] = "change_set(\"demo.set\", bench_x, bench_y, bench_z, 200)\n";

// Switches to the set without a frame.
bool SwitchTo(Set set) {
  if (set == g_set) return true;
  g_set = set;
  return GLBench_RunScript(set == Set::Hall ? kToHall : kToYard);
}

// Shows the set, with a second of frames after a switch.
void Show(Set set) {
  if (set == g_set) return;
  SwitchTo(set);
  for (int i = 0; i < 30; ++i) voskdemo_Tick();
  glFinish();
}

bool SetUp(void) {
  if (!GLBench_StartGame()) return false;
  std::ofstream("bench_actors.lua") << kMoreActors;
  const int failed = lua_dofile("bench_actors.lua");
  std::remove("bench_actors.lua");
  if (failed) {
    std::fprintf(stderr, "the bench actors could not be added\n");
    return false;
  }
  // The iris opens and the walk starts: a second of frames first.
  for (int i = 0; i < 60; ++i) voskdemo_Tick();
  glFinish();
  return true;
}

void BM_DeferredFrame(benchmark::State& state) {
  if (g_ready) Show(Set::Yard);
  GLBench_Run(state, g_ready, [] { voskdemo_Tick(); });
}

// The same frames in the hall.
void BM_DeferredFrameHall(benchmark::State& state) {
  if (g_ready) Show(Set::Hall);
  GLBench_Run(state, g_ready, [] { voskdemo_Tick(); });
}

// The same frames keeping nothing from one frame to the next: the
// background, the virtual depth and the shadow maps drawn again, the rest
// whole.
void BM_DeferredFrameWhole(benchmark::State& state) {
  if (g_ready) Show(Set::Yard);
  Deferred_KeepNothingForTest = 1;
  GLBench_Run(state, g_ready, [] { voskdemo_Tick(); });
  Deferred_KeepNothingForTest = 0;
}

// The hall's frames keeping nothing: like with like against the yard's.
void BM_DeferredFrameHallWhole(benchmark::State& state) {
  if (g_ready) Show(Set::Hall);
  Deferred_KeepNothingForTest = 1;
  GLBench_Run(state, g_ready, [] { voskdemo_Tick(); });
  Deferred_KeepNothingForTest = 0;
}

// The reference: one full-screen copy at the deferred size.
void BM_CopyPass(benchmark::State& state) {
  kvFrameData* frame = g_ready ? kv_RenderContext_Get()->frameData : nullptr;
  GLBench_Run(state, g_ready, [frame] {
    kv_FrameData_Reset(frame);  // the quad's vertices
    DeferredBench_CopyPass();
    Deferred_ForgetKeptPicture();  // the copy drew over the final target
  });
}

// The frames' and the copy pass's runs (see the top of the file), and the
// name the reporter keeps for one of them: the library adds the run's time
// and "real_time" to the benchmark's name.
constexpr double kFrameSeconds = 1.0, kCopySeconds = 0.25;
// The frame's goal single-threaded, in copy passes of the thread's CPU time.
constexpr double kSingleThreadedGoal = 16.0;
constexpr int kFrameRuns = 10, kCopyRuns = 18;

void FrameRuns(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kFrameSeconds)->Repetitions(kFrameRuns);
}

void CopyRuns(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kCopySeconds)->Repetitions(kCopyRuns);
}

std::string RunName(const char* benchmark, double seconds) {
  char name[128];
  std::snprintf(name, sizeof name, "%s/min_time:%.3f/real_time", benchmark, seconds);
  return name;
}

BENCHMARK(BM_DeferredFrame)->Apply(FrameRuns);
BENCHMARK(BM_DeferredFrameHall)->Apply(FrameRuns);
BENCHMARK(BM_DeferredFrameWhole)->Apply(FrameRuns);
BENCHMARK(BM_DeferredFrameHallWhole)->Apply(FrameRuns);
BENCHMARK(BM_CopyPass)->Apply(CopyRuns);

// GL time per phase ---------------------------------------------------------------------------

// The medians of the frame's GL time and of its thread CPU time.
struct FrameTimes {
  double glMs = 0.0;
  double cpuMs = 0.0;
  std::string largest;  // the three largest phases (GL time; single-threaded CPU), in copy passes
};

// The table of the frame's phases: each phase's GL time (timer queries),
// or, single-threaded, its thread's CPU time with each phase's GL work
// finished before the next starts (the thread does that work itself, and
// timer queries would swell it), in copy passes of copyMs.
FrameTimes PrintPhaseTable(double copyMs, const char* setName, bool single) {
  g_framePhases.Clear();
  g_framePhases.glQueries = !single;
  g_framePhases.finishEachStretch = single;
  kv_RenderContext_SetTraceForTest(&kFramePhasesTrace);
  constexpr int kFrames = 30;
  for (int i = 0; i < kFrames; ++i) {
    g_framePhases.Switch(FramePhase_Engine);
    voskdemo_Tick();
    g_framePhases.EndFrame();
  }
  kv_RenderContext_SetTraceForTest(nullptr);
  int width = 0, height = 0;
  kv_RenderTarget_GetInfo(FinalTarget.target, &width, &height, nullptr);
  if (single) {
    std::printf(
        "Thread CPU time per phase of the frame in the %s at %dx%d, single-threaded (each "
        "phase's GL work finished before the next; median of %d frames)\n",
        setName, width, height, kFrames);
  } else {
    std::printf(
        "GL time per phase of the frame in the %s at %dx%d (timer queries, median of %d frames)\n",
        setName, width, height, kFrames);
  }
  std::printf("  %-22s %9s %12s %12s %6s\n", "phase", "ms", "copy passes", "thread CPU", "draws");
  // The measure of each phase: its GL time, or single-threaded its CPU time.
  const auto measure = [single](int p) {
    return FramePhases_Median(single ? g_framePhases.frameCpuMs[p] : g_framePhases.frameMs[p]);
  };
  double total = 0.0;
  double totalCpu = 0.0;
  double totalDraws = 0.0;
  for (int p = 0; p < FramePhase_Count; ++p) {
    const double ms = measure(p);
    const double cpu = FramePhases_Median(g_framePhases.frameCpuMs[p]);
    const double draws = FramePhases_Median(g_framePhases.frameDraws[p]);
    total += ms;
    totalCpu += cpu;
    totalDraws += draws;
    std::printf("  %-22s %9.2f %12.2f %12.3f %6.0f\n", kFramePhaseNames[p], ms,
                copyMs > 0 ? ms / copyMs : 0.0, cpu, draws);
  }
  std::printf("  %-22s %9.2f %12.2f %12.3f %6.0f\n", "sum of the medians", total,
              copyMs > 0 ? total / copyMs : 0.0, totalCpu, totalDraws);
  g_framePhases.glQueries = true;
  g_framePhases.finishEachStretch = false;
  std::vector<std::pair<double, int>> byTime;
  for (int p = 0; p < FramePhase_Count; ++p) byTime.emplace_back(measure(p), p);
  std::sort(byTime.rbegin(), byTime.rend());
  std::string largest;
  for (size_t i = 0; i < 3 && i < byTime.size() && copyMs > 0; ++i) {
    const char* name = kFramePhaseNames[byTime[i].second];
    char text[80];
    std::snprintf(text, sizeof text, "%s%s %.2f", i ? ", " : "", name + std::strspn(name, " "),
                  byTime[i].first / copyMs);
    largest += text;
  }
  return {total, totalCpu, largest};
}

// The program's own frame rate in the set, as its frame-rate display shows
// it (the frames of its last whole second), after two seconds of frames
// run as the program runs them (no wait for the GPU between them), keeping
// nothing.
float ProgramFrameRate(Set set) {
  Show(set);
  Deferred_KeepNothingForTest = 1;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2200)) {
    voskdemo_Tick();
  }
  glFinish();
  Deferred_KeepNothingForTest = 0;
  return voskdemo_GetState()->frameRate;
}

// The actor table at its bound ----------------------------------------------------------------

// The time of frames of the game as the program runs them, each to the end
// of the GPU's work: real, and of this thread's CPU (single-threaded, the
// GL's work too), in seconds.
struct FramesTime {
  double real = 0.0;
  double cpu = 0.0;
};
FramesTime TimeFrames(int count) {
  glFinish();
  const auto start = std::chrono::steady_clock::now();
  const double cpu = ThreadCpuSeconds();
  for (int i = 0; i < count; ++i) {
    voskdemo_Tick();
    glFinish();
  }
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          ThreadCpuSeconds() - cpu};
}

// Frames until the scene's yard.<field> is nil (a save written, a load in),
// at most 3000; false when it never was.
bool FramesUntilNil(const char* field) {
  for (int i = 0; i < 3000; ++i) {
    voskdemo_Tick();
    lua_beginblock();
    const lua_Object yard = lua_getglobal("yard");
    bool nil = false;
    if (lua_istable(yard)) {
      lua_pushobject(yard);
      lua_pushstring(field);
      nil = lua_isnil(lua_gettable());
    }
    lua_endblock();
    if (nil) return true;
  }
  std::fprintf(stderr, "yard.%s never became nil\n", field);
  return false;
}

// Adds `count` actors of the actor table's own fill (std/stdLiveTable.h),
// or as many as it may still take (count < 0); false (with a line) when the
// fill made fewer.
bool FillActors(int count) {
  const stdLiveTable* actors = stdLiveTable::Find("actors");
  if (!actors || !actors->Declared().fillScript) {
    std::fprintf(stderr, "no actor table of the kind is listed\n");
    return false;
  }
  const int64_t before = actors->Live();
  const int64_t wanted = count < 0 ? actors->Bound() - before : count;
  char fill[4096];
  std::snprintf(fill, sizeof fill, actors->Declared().fillScript, static_cast<int>(wanted));
  if (!GLBench_RunScript(fill)) return false;
  if (actors->Live() - before != wanted) {
    std::fprintf(stderr, "the fill made %lld of the %lld actors asked for\n",
                 static_cast<long long>(actors->Live() - before), static_cast<long long>(wanted));
    return false;
  }
  return true;
}

// The yard with every actor the actor table may hold, and again once the
// demo's own save of them (F5's) is loaded (F9's): 30 frames of each against
// 60 ordinary ones (the yard as the runs above left it, its 11 actors).
// Goal: at most 1, of the thread's CPU single-threaded (there it does all of
// the GL's work); with the rasterizer's threads the real times are printed
// with no goal. The frames with the fill's first 128 actors alone, as many
// as the render module's draw list draws, say what of a miss is the drawing
// of them (which any game of 128 actors in view pays) and what the crowd
// beyond them adds.
void CrowdGoals(bool single) {
  Show(Set::Yard);
  const FramesTime ordinary = TimeFrames(60);
  const bool drawList = FillActors(128);
  const FramesTime drawn = drawList ? TimeFrames(30) : FramesTime{};
  const bool filled = drawList && FillActors(-1);
  const FramesTime crowd = filled ? TimeFrames(30) : FramesTime{};
  const bool loaded = filled && GLBench_RunScript("save_game(2)\n") && FramesUntilNil("saving") &&
                      GLBench_RunScript("load_game()\n") && FramesUntilNil("loading");
  const FramesTime afterLoad = loaded ? TimeFrames(30) : FramesTime{};
  const stdLiveTable* actors = stdLiveTable::Find("actors");
  const long long alive = actors ? static_cast<long long>(actors->Live()) : 0;
  const auto of = [single](const FramesTime& t) { return single ? t.cpu : t.real; };
  const struct {
    const char* what;
    const FramesTime& frames;
    bool measured;
  } rows[] = {{"the actor table at its bound", crowd, filled},
              {"the load of a save holding as many", afterLoad, loaded}};
  for (const auto& row : rows) {
    const std::string what = std_Format(
        "%s (%lld actors): 30 frames / 60 ordinary frames, %s", row.what, alive,
        single ? "of the thread's CPU, single-threaded (LP_NUM_THREADS=0)" : "real time");
    if (!row.measured) {
      if (single) {
        PrintUnmeasured("Actor table", what.c_str(), 1.0, false,
                        "the actors were not made or the save not loaded (the lines above)");
      } else {
        std::printf("%-16s %s (no goal): not measured\n", "Actor table", what.c_str());
      }
      continue;
    }
    const double thirty = of(row.frames), sixty = of(ordinary), listed = of(drawn);
    const std::string why = std_Format(
        "the 30 frames took %.2f s, the 60 ordinary ones %.2f s; 30 frames with the "
        "fill's first 128 actors alone (as many as the draw list draws) took %.2f s, %.2f s "
        "more than 30 ordinary ones, and the crowd beyond them adds %.2f s (%s, load "
        "average %.2f)",
        thirty, sixty, listed, listed - sixty / 2, thirty - listed,
        single ? "the thread's CPU" : "real time", LoadAverage());
    if (!single) {
      std::printf(
          "%-16s %s (no goal: with the rasterizer's threads the real time follows the "
          "machine's free cores): %.2f\n%-16s %s\n",
          "Actor table", what.c_str(), thirty / sixty, "Actor table", why.c_str());
      continue;
    }
    PrintGoal("Actor table", what.c_str(), sixty > 0.0 ? thirty / sixty : 0.0, 1.0, false, why);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* threads = std::getenv("LP_NUM_THREADS");
  const bool singleHeld = threads || GLBench_RunSingleThreaded(argv);
  const bool single = threads && std::strcmp(threads, "0") == 0;
  // Ours and the reference take turns, so a change of the machine's load
  // falls on both.
  InitializeInterleaved(argc, argv);
  g_ready = GLBench_Start() && SetUp();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string frameName = RunName("BM_DeferredFrame", kFrameSeconds),
                    wholeName = RunName("BM_DeferredFrameWhole", kFrameSeconds),
                    copyName = RunName("BM_CopyPass", kCopySeconds),
                    hallName = RunName("BM_DeferredFrameHall", kFrameSeconds),
                    hallWholeName = RunName("BM_DeferredFrameHallWhole", kFrameSeconds);
  const char* frame = frameName.c_str();
  const char* whole = wholeName.c_str();
  const char* copy = copyName.c_str();
  const char* hall = hallName.c_str();
  const char* hallWhole = hallWholeName.c_str();
  const auto timeOf = [](const std::map<std::string, double>& kept, const char* name) {
    const auto it = kept.find(name);
    return it != kept.end() ? it->second : 0.0;
  };
  // The copy pass and the frames each at the least of their repetitions,
  // the one the machine's load disturbed least: the copy pass's short runs
  // swing with it far more than the frames'. Single-threaded the thread
  // does all of the GL's work, and its CPU times are compared; else the
  // real times.
  const double copyMs = timeOf(single ? reporter.times : reporter.realTimes, copy);
  // The phase tables first (they run apart from the timed frames): the goal
  // lines name the largest phases of the whole frame from them.
  FrameTimes yardWhole, hallWholeTimes;
  if (g_ready) {
    Show(Set::Yard);
    if (!single) PrintPhaseTable(copyMs, "yard", false);
    Deferred_KeepNothingForTest = 1;
    yardWhole = PrintPhaseTable(copyMs, "yard, keeping nothing", single);
    if (!single) {
      Show(Set::Hall);
      hallWholeTimes = PrintPhaseTable(copyMs, "hall, keeping nothing", false);
    }
    Deferred_KeepNothingForTest = 0;
  }
  constexpr const char* kNothingResolved =
      "no frame of the run was resolved: the deferred frame drew nothing (see the lines above "
      "for a program that was not found)";
  // The frame's goal against the copy pass: of the real times (the
  // rasterizer's threads), or single-threaded of the thread's CPU times,
  // with the frame's own times beside the ratio.
  const auto frameGoal = [&](const char* label, const char* run, double goal,
                             const FrameTimes* phases) {
    const double frameMs = timeOf(single ? reporter.times : reporter.realTimes, run);
    const double frameCpuMs = timeOf(reporter.times, run);
    const std::string what =
        single ? std_Format(
                     "single-threaded (LP_NUM_THREADS=0), engine frame (%.1f ms of the "
                     "thread's CPU) / full-screen copy pass (%.2f ms), each the least of its "
                     "runs, of the thread's CPU times",
                     frameMs, copyMs)
               : std_Format(
                     "engine frame (%.1f ms, %.1f ms of its thread's CPU) / full-screen copy "
                     "pass (%.2f ms), each the least of its runs, time ratio",
                     frameMs, frameCpuMs, copyMs);
    const std::string missing = reporter.WhyNotMeasured({run, copy});
    if (!missing.empty()) {
      PrintUnmeasured(label, what.c_str(), goal, false, missing);
      return;
    }
    // A frame that resolved nothing drew no deferred frame (its programs
    // not found, say): its time is not the frame's.
    if (Deferred_PartialResolves + Deferred_WholeResolves == 0) {
      PrintUnmeasured(label, what.c_str(), goal, false, kNothingResolved);
      return;
    }
    const std::string largest =
        phases && !phases->largest.empty()
            ? std_Format("its largest phases in copy passes: %s (the table above)",
                         phases->largest.c_str())
            : std::string();
    const double ratio = copyMs > 0 ? frameMs / copyMs : 0.0;
    if (!single) {
      // The rasterizer's threads share the machine's cores with every other
      // process: the real time measures the cores that were free (16.8 to
      // 31.5 copy passes as the load went from 29 to 43), so it has no goal.
      std::printf(
          "%-16s %s (no goal: with the rasterizer's threads the real time follows the "
          "machine's free cores, load average %.2f; the single-threaded run's goal is "
          "of the thread's CPU): %.2f\n",
          label, what.c_str(), LoadAverage(), ratio);
      if (!largest.empty()) std::printf("%-16s %s\n", label, largest.c_str());
      return;
    }
    // The leasts may miss where the typical repetitions hold: the thread's
    // CPU time rises with the machine's load too (the caches and the memory
    // are shared), and by as much again for the memory-bound copy pass as for
    // the frame, or less.
    // The load can account for the miss only when the medians hold the goal
    // and the miss is within the frame's own spread (BenchRatio.h says why).
    const double medians = reporter.MedianRatio(run, copy);
    const double slowestMs = timeOf(reporter.slowestTimes, run);
    const double miss = ratio / goal, ownSpread = frameMs > 0 ? slowestMs / frameMs : 0.0;
    const std::string verdict =
        !(medians <= goal)
            ? std::string(
                  "which misses it too: the frame's own work takes more copy passes than "
                  "the goal asks")
        : miss > ownSpread
            ? std_Format(
                  "which holds the goal, but the miss (the goal's x%.3g) is beyond the frame's "
                  "own spread (x%.3g): the frame's own work takes more copy passes than the "
                  "goal asks",
                  miss, ownSpread)
            : std_Format(
                  "which holds the goal, and the miss (the goal's x%.3g) is within the frame's "
                  "own spread (x%.3g): the machine's load can account for it, and this run "
                  "cannot tell a slower frame from it (run it again on a quieter machine)",
                  miss, ownSpread);
    const std::string why = std_Format(
        "the frame took %.1f to %.1f ms of the thread's CPU, the copy pass %.2f to %.2f ms "
        "(their repetitions' range, load average %.2f); the ratio of their medians reads "
        "%.2f, %s",
        frameMs, slowestMs, copyMs, timeOf(reporter.slowestTimes, copy), LoadAverage(), medians,
        verdict.c_str());
    PrintGoal(label, what.c_str(), ratio, goal, false, why);
    if (!largest.empty()) std::printf("%-16s %s\n", label, largest.c_str());
  };
  // The hall's frame rate over the yard's, of whole frames.
  const auto hallGoal = [&](const char* what, const std::map<std::string, double>& times,
                            const char* measure) {
    const std::string missing = reporter.WhyNotMeasured({whole, hallWhole});
    if (!missing.empty()) {
      PrintUnmeasured("Hall", what, 0.9, true, missing);
      return;
    }
    if (Deferred_PartialResolves + Deferred_WholeResolves == 0) {
      PrintUnmeasured("Hall", what, 0.9, true, kNothingResolved);
      return;
    }
    const double hallMs = timeOf(times, hallWhole);
    PrintGoal("Hall", what, hallMs > 0 ? timeOf(times, whole) / hallMs : 0.0, 0.9, true,
              std_Format("the hall's whole frame took %.2f ms against the yard's %.2f ms (%s, load "
                         "average %.2f); the phase tables of the run with the rasterizer's threads "
                         "show both frames by phase",
                         timeOf(times, hallWhole), timeOf(times, whole), measure, LoadAverage()));
  };
  frameGoal("Deferred frame", frame, kSingleThreadedGoal, nullptr);
  frameGoal("Deferred frame, nothing kept", whole, kSingleThreadedGoal, &yardWhole);
  if (single) {
    hallGoal(
        "single-threaded (LP_NUM_THREADS=0), hall frame rate / yard frame rate, keeping "
        "nothing, of the thread's CPU times",
        reporter.medianTimes, "the thread's CPU times");
    reporter.PrintMedianRatio(frame, hall, "Hall",
                              "single-threaded (LP_NUM_THREADS=0), kept frames (the hall's draws "
                              "nothing, the yard's lamp pulses; no goal), hall frame rate / yard "
                              "frame rate, of the thread's CPU times");
    reporter.PrintMedianRatio(hallWhole, copy, "Hall",
                              "single-threaded (LP_NUM_THREADS=0), hall frame keeping nothing / "
                              "copy pass, of the thread's CPU times");
  } else {
    hallGoal("hall frame rate / yard frame rate, keeping nothing", reporter.medianRealTimes,
             "real times");
    reporter.PrintMedianRealRatio(frame, hall, "Hall",
                                  "kept frames (the hall's draws nothing, the yard's lamp "
                                  "pulses; no goal), hall frame rate / yard frame rate");
    reporter.PrintMedianRealRatio(hallWhole, copy, "Hall",
                                  "hall frame keeping nothing / copy pass time ratio");
  }
  // The thread's CPU time per frame: the engine's work and the GL driver's
  // on this thread (the rasterizer's threads are not counted).
  const auto cpu = reporter.medianTimes.find(frame);
  if (!single && cpu != reporter.medianTimes.end()) {
    std::printf(
        "Deferred frame: thread CPU clock of the frame's thread, 10 lit actors: %.2f ms "
        "(no goal: mostly the GL driver's work on this thread for each draw and the swap; "
        "see the phase table's thread CPU)\n",
        cpu->second);
  }
  std::printf("Deferred frame: frames resolved in part %u, whole %u\n", Deferred_PartialResolves,
              Deferred_WholeResolves);
  std::printf("load average %.2f\n", LoadAverage());
  if (g_ready) {
    // Timer queries single-threaded would swell the frame: A/B runs split it.
    if (!single) {
      // The two sets take turns, so that a change of the machine's load
      // falls on both; each set's rate is the median of its turns.
      constexpr int kTurns = 3;
      std::vector<double> yardRates, hallRates;
      for (int turn = 0; turn < kTurns; ++turn) {
        yardRates.push_back(ProgramFrameRate(Set::Yard));
        hallRates.push_back(ProgramFrameRate(Set::Hall));
      }
      const double yardRate = FramePhases_Median(yardRates);
      const double hallRate = FramePhases_Median(hallRates);
      PrintGoal(
          "Hall",
          std_Format("the program's own frame rate (its display), keeping nothing, the median "
                     "of three turns each: yard %.1f fps, hall %.1f fps; hall / yard",
                     yardRate, hallRate)
              .c_str(),
          yardRate > 0.0 ? hallRate / yardRate : 0.0, 0.9, true,
          std_Format("the phase tables above give the hall's whole frame %.2f ms of GL time "
                     "against the yard's %.2f ms",
                     hallWholeTimes.glMs, yardWhole.glMs));
    }
    // Last: the actors it makes stay.
    CrowdGoals(single);
    voskdemo_Shutdown();
  } else if (!single) {
    PrintUnmeasured("Hall", "the program's own frame rate (its display), hall / yard", 0.9, true,
                    "no window or game to draw (the lines above)");
  } else {
    PrintUnmeasured("Actor table",
                    "the actor table at its bound, and the load of a save holding as many: 30 "
                    "frames / 60 ordinary frames, of the thread's CPU, single-threaded",
                    1.0, false, "no window or game to draw (the lines above)");
  }
  benchmark::Shutdown();
  return singleHeld ? GoalsExitStatus() : 1;
}
