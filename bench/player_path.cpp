// The frames a player sees around a set change, a camera switch and a load,
// on the demo game as it starts (no actors added), through the demo's own
// calls, in the new and then the classic rendering. The path, twice in a
// row: a click on the door (act(use_thing, "door"), the second try, which
// gives) walks Quill onto the porch, where the follow camera switches to
// the porch view, and through the door into the hall; a click on the
// hall's door walks him out onto the porch (leave_hall: the yard's wide
// view, then the porch view the next frame); a click on the lawn walks him
// off the porch (the wide view again); F5 saves, a click walks him away,
// and F9 loads (the key handler's calls). The first round shows each view
// for the first time, the second goes back to views shown before. Each
// frame runs to the end of the GPU's work (glFinish), as the swap waits for
// it in the program.
//
// For each step, the frames of the second after it (up to the next step),
// and the longest of them over the median frame of the path in that
// rendering (every frame of both rounds, as a player's run has them).
// Goal: at most 2. A step that misses it is printed with its frame's GL
// time, thread CPU time and draws by phase of the frame, and the goal line
// says why it misses. The median frame of each view while no step is near
// is printed too, and each step's longest frame over it: a kept frame in
// which Quill stands redoes little, one in which he walks two to four times
// as much.
//
// The program first runs itself again with Mesa's software rasterizer on
// the calling thread alone (LP_NUM_THREADS=0) and prints the same figures
// of each frame's thread CPU time: there the thread does all of the GL's
// work, so they hold on a busy machine, where a frame of the real times may
// wait for the machine at any moment. Run it with LP_NUM_THREADS set to
// choose one run only.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FramePhases.h"
#include "GLBench.h"
#include "app/voskdemo.h"
#include "lua31/lua31.h"
#include "platform/kv_Registry.h"
#include "render/Deferred.h"

namespace {

// Runs a few lines of the game's script; false (with a line) when they fail.
bool RunScript(const char* text) {
  std::ofstream("bench_step.lua") << text;
  const int failed = lua_dofile("bench_step.lua");
  std::remove("bench_step.lua");
  if (failed) std::fprintf(stderr, "the script step failed: %s\n", text);
  return failed == 0;
}

// A field of the scene's state table (yard.set, yard.setup, ...) as text,
// "" when nil.
std::string YardField(const char* field) {
  lua_beginblock();
  std::string text;
  lua_Object yard = lua_getglobal("yard");
  if (!lua_isnil(yard)) {
    lua_pushobject(yard);
    lua_pushstring(field);
    lua_Object value = lua_gettable();
    if (!lua_isnil(value)) {
      const char* s = lua_getstring(value);
      text = s ? s : "";
    }
  }
  lua_endblock();
  return text;
}

// What the player sees: the set and its camera setup, and the loads so far.
struct Scene {
  std::string set, setup, loads;
  std::string View() const { return (set == "hall.set" ? "hall " : "yard ") + setup; }
};
Scene Now() {
  return {YardField("set"), YardField("setup"), YardField("loads")};
}

struct Frame {
  double ms = 0.0;     // real time, or the thread's CPU time single-threaded
  std::string view;    // after the frame
  bool whole = false;  // the new rendering resolved the whole picture
};
struct Step {
  std::string what;
  size_t frame = 0;    // the frame it happened in
  int round = 0;       // 1: views shown for the first time; 2: again
  bool shown = false;  // its view was shown before in this rendering
};

struct Path {
  std::vector<Frame> frames;
  std::vector<Step> steps;
  std::set<std::string> viewsShown;
  int round = 1;
};
Path g_path;
// The rasterizer runs on the frame's thread: frames are measured by its CPU
// time.
bool g_single = false;

// One frame, timed to the end of the GPU's work; a change of set, setup or
// load count in it is a step.
void OneFrame() {
  const Scene before = Now();
  const uint32_t whole = Deferred_WholeResolves;
  g_framePhases.Switch(FramePhase_Engine);
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = FramePhases_ThreadCpuMs();
  voskdemo_Tick();
  g_framePhases.EndFrame();
  const double ms =
      g_single ? FramePhases_ThreadCpuMs() - cpuStart
               : std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
  const Scene after = Now();
  const Frame frame{ms, after.View(), Deferred_WholeResolves != whole};
  std::string what;
  if (after.loads != before.loads) {
    what = "a load";
  } else if (after.set != before.set) {
    what = std::string("a set change to the ") + (after.set == "hall.set" ? "hall" : "yard");
  } else if (after.setup != before.setup) {
    what = "a camera switch to setup " + after.setup;
  }
  if (!what.empty()) {
    g_path.steps.push_back({what, g_path.frames.size(), g_path.round,
                            g_path.viewsShown.count(frame.view) > 0});
  }
  g_path.viewsShown.insert(frame.view);
  g_path.frames.push_back(frame);
}

// Frames for about ms milliseconds of the frames' own time.
void Frames(double ms) {
  double elapsed = 0.0;
  while (elapsed < ms) {
    OneFrame();
    elapsed += g_path.frames.back().ms;
  }
}

// Whether the scene's state field (yard.<field>) is nil (value null) or
// that text.
bool YardFieldIs(const char* field, const char* value) {
  lua_beginblock();
  bool is = false;
  lua_Object yard = lua_getglobal("yard");
  if (!lua_isnil(yard)) {
    lua_pushobject(yard);
    lua_pushstring(field);
    lua_Object v = lua_gettable();
    if (!value) {
      is = lua_isnil(v);
    } else if (lua_isstring(v)) {
      const char* s = lua_getstring(v);
      is = s && std::strcmp(s, value) == 0;
    }
  }
  lua_endblock();
  return is;
}

// Frames until yard.<field> is value (nil when null), at most 2000 frames;
// false when it never was.
bool FramesUntil(const char* field, const char* value) {
  for (int i = 0; i < 2000; ++i) {
    OneFrame();
    if (YardFieldIs(field, value)) return true;
  }
  std::fprintf(stderr, "the player's path stopped: yard.%s never became %s\n", field,
               value ? value : "nil");
  return false;
}

// One round of the player's path, the demo's own calls: a click's action
// (act), F5 and F9 through the key handler.
bool PlayerRound() {
  RunScript("yard.doorTried = 1\nact(use_thing, \"door\")\n");
  if (!FramesUntil("set", "hall.set")) return false;
  Frames(3000);
  RunScript("act(use_thing, \"hall_door\")\n");
  if (!FramesUntil("set", "demo.set")) return false;
  Frames(3000);
  RunScript("act(walk_floor, {x = 1.0, y = -0.4})\n");
  if (!FramesUntil("action", nullptr)) return false;
  Frames(3000);
  RunScript("system.buttonHandler(system.controls.KEY_F5, 1, 1, nil)\n");
  if (!FramesUntil("saving", nullptr)) return false;
  RunScript("act(walk_floor, {x = 2.0, y = 0.2})\n");
  if (!FramesUntil("action", nullptr)) return false;
  Frames(1000);
  RunScript("system.buttonHandler(system.controls.KEY_F9, 1, 1, nil)\n");
  if (!FramesUntil("loading", nullptr)) return false;
  Frames(3000);
  return true;
}

void PrintPhases(size_t frame) {
  std::printf("    %-22s %9s %12s %6s\n", "phase", "GL ms", "thread CPU", "draws");
  for (int p = 0; p < FramePhase_Count; ++p) {
    const double ms = g_framePhases.frameMs[p][frame];
    const double cpu = g_framePhases.frameCpuMs[p][frame];
    const double draws = g_framePhases.frameDraws[p][frame];
    if (ms < 0.05 && cpu < 0.05 && draws == 0) continue;
    std::printf("    %-22s %9.2f %12.3f %6.0f\n", kFramePhaseNames[p], ms, cpu, draws);
  }
}

// The worst step of a rendering.
struct Worst {
  double ratio = 0.0;
  const Step* step = nullptr;
  size_t frame = 0;
  double median = 0.0;      // of the path
  double viewMedian = 0.0;  // of the view, no step near
};

// What the figures are.
const char* Measure() {
  return g_single ? "thread CPU, single-threaded (LP_NUM_THREADS=0)" : "real time";
}

// Each step's frames against the median frame of the path.
Worst PrintSteps(const char* rendering, bool deferred) {
  const std::vector<Frame>& frames = g_path.frames;
  // A frame's start, from the path's start.
  std::vector<double> at(frames.size() + 1, 0.0);
  for (size_t i = 0; i < frames.size(); ++i) at[i + 1] = at[i] + frames[i].ms;
  std::vector<bool> nearStep(frames.size(), false);
  for (const Step& s : g_path.steps) {
    for (size_t i = s.frame; i < frames.size() && at[i] < at[s.frame] + 1000.0; ++i)
      nearStep[i] = true;
  }
  std::map<std::string, std::vector<double>> byView;
  std::vector<double> all;
  for (size_t i = 0; i < frames.size(); ++i) {
    all.push_back(frames[i].ms);
    if (!nearStep[i]) byView[frames[i].view].push_back(frames[i].ms);
  }
  const double pathMedian = FramePhases_Median(all);
  std::printf("%s rendering (%s): median frame of the path %.1f ms; by view, no step near:",
              rendering, Measure(), pathMedian);
  std::map<std::string, double> median;
  for (const auto& [view, ms] : byView) {
    median[view] = FramePhases_Median(ms);
    std::printf(" %s %.1f ms (%zu frames)", view.c_str(), median[view], ms.size());
  }
  std::printf("\n");
  Worst worst;
  for (size_t s = 0; s < g_path.steps.size(); ++s) {
    const Step& step = g_path.steps[s];
    const size_t end = s + 1 < g_path.steps.size() ? g_path.steps[s + 1].frame : frames.size();
    const double m = pathMedian;
    const double viewMedian = median[frames[step.frame].view];
    double longest = 0.0;
    size_t longestAt = step.frame;
    std::printf("%s rendering, round %d, %s (%s%s): frames (ms)", rendering, step.round,
                step.what.c_str(), frames[step.frame].view.c_str(),
                step.shown ? ", shown before" : ", first shown");
    int listed = 0;
    for (size_t i = step.frame; i < end && at[i] < at[step.frame] + 1000.0; ++i) {
      if (listed++ < 6) {
        std::printf(" %.1f%s", frames[i].ms, deferred && frames[i].whole ? " (whole)" : "");
      }
      if (frames[i].ms > longest) {
        longest = frames[i].ms;
        longestAt = i;
      }
    }
    const double ratio = m > 0.0 ? longest / m : 0.0;
    std::printf(" ...; longest / median frame of the path (goal <= 2): %.2f (of the view: %.2f)\n",
                ratio, viewMedian > 0.0 ? longest / viewMedian : 0.0);
    if (ratio > 2.0) {
      std::printf("  its frame %zu after the step (%.1f ms), by phase:\n", longestAt - step.frame,
                  longest);
      PrintPhases(longestAt);
    }
    if (ratio > worst.ratio) worst = {ratio, &step, longestAt, m, viewMedian};
  }
  return worst;
}

// The goal line of a rendering, and why it misses when it does.
void PrintPathGoal(const char* rendering, bool deferred, const Worst& worst) {
  std::printf(
      "Player's path   %s rendering (%s), longest frame within a second of a set change, a "
      "camera switch or a load / median frame of the path, worst step (goal <= 2): %.2f\n",
      rendering, Measure(), worst.ratio);
  if (worst.ratio <= 2.0 || !worst.step) return;
  const Frame& f = g_path.frames[worst.frame];
  const size_t after = worst.frame - worst.step->frame;
  std::printf("Player's path   %s rendering misses its goal at %s in round %d (%s): ", rendering,
              worst.step->what.c_str(), worst.step->round, f.view.c_str());
  if (after > 1) {
    std::printf(
        "its longest frame (%.1f ms) is the %zu-th after the step, not one of the step's own "
        "(they are listed first): a frame in which Quill moves (in this view two to four times "
        "one in which he stands, %.1f ms)%s\n",
        f.ms, after, worst.viewMedian,
        g_single ? "" : ", or one that waited for the busy machine (the single-threaded CPU "
                        "figures do not)");
  } else if (deferred && f.whole && !worst.step->shown) {
    std::printf(
        "the first frame in a view never shown before is drawn whole (the background, the "
        "lights, the resolve, FXAA and the present over every pixel, its phases above), against "
        "a median frame that redoes only what changed (%.1f ms); a view shown before is kept\n",
        worst.median);
  } else if (deferred && f.whole) {
    std::printf(
        "its frame was drawn whole though the view was shown before: two views are set aside, "
        "and this one was set aside longest ago\n");
  } else {
    std::printf(
        "its frame (%.1f ms) redid only what changed, but a step puts Quill elsewhere (or "
        "restores the game first): like a frame in which he moves, it takes two to four times "
        "the view's median frame (%.1f ms), one in which he stands (its phases above)\n",
        f.ms, worst.viewMedian);
  }
}

bool RunRenderingPath(const char* rendering, bool deferred) {
  g_path = Path{};
  g_framePhases.Clear();
  kv_RenderContext_SetTraceForTest(&kFramePhasesTrace);
  Frames(3000);  // the start, or the change of rendering, settles
  g_path.round = 1;
  bool whole = PlayerRound();
  g_path.round = 2;
  whole = whole && PlayerRound();
  kv_RenderContext_SetTraceForTest(nullptr);
  if (!whole) return false;
  PrintPathGoal(rendering, deferred, PrintSteps(rendering, deferred));
  return true;
}

}  // namespace

// Runs this program again with LP_NUM_THREADS=0 and waits for it.
void RunSingleThreaded(char** argv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.emplace_back("LP_NUM_THREADS=0");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::fflush(stdout);
  pid_t child = 0;
  if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) {
    std::fprintf(stderr, "the single-threaded run could not be started\n");
    return;
  }
  int status = 0;
  waitpid(child, &status, 0);
}

int main(int argc, char** argv) {
  const char* threads = std::getenv("LP_NUM_THREADS");
  if (!threads) RunSingleThreaded(argv);
  g_single = threads && std::strcmp(threads, "0") == 0;
  benchmark::Initialize(&argc, argv);
  if (!GLBench_Start()) return 1;
  voskdemo_InstallCalls();
  voskdemo_InitRenderBackends();
  if (!voskdemo_Init("")) {
    std::fprintf(stderr, "the game did not start\n");
    return 1;
  }
  kv_Platform_GetState()->windowShown = 1;
  int width = 0, height = 0;
  kv_Platform_GetBackBufferSize(&width, &height);
  std::printf("Player's path at %dx%d, %s\n", width, height, Measure());
  bool ran = RunRenderingPath("new", true);
  kv_Registry_WriteFloat("RenderingMode", 1.0f);
  ran = RunRenderingPath("classic", false) && ran;
  kv_Registry_WriteFloat("RenderingMode", 0.0f);
  double load[3] = {};
  if (getloadavg(load, 3) == 3) {
    std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  }
  voskdemo_Shutdown();
  benchmark::Shutdown();
  return ran ? 0 : 1;
}
