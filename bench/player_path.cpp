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
// it in the program; no timer query runs (each costs the frame time of its
// own): the frames' phases are read from the thread's CPU time and draws.
//
// For each step, the frames of the second after it (up to the next step),
// and the longest of them over the median frame while Quill walks in that
// rendering (a frame that draws him anew where he moves, the frame a player
// compares a step with). Goal: at most 2 for a return to a view set aside
// (a set change back to a view shown before), a camera switch to a view
// already shown and a load. A step to a view shown for the first time in the
// run is drawn whole: its figure is printed beside them, with no goal. A
// step that misses its goal is printed with its frame's thread CPU time and
// draws by phase and a line that says why from those figures (the goal
// line of the worst step says it again).
//
// The program first runs itself again with Mesa's software rasterizer on
// the calling thread alone (LP_NUM_THREADS=0) and prints the same figures
// of each frame's thread CPU time: there the thread does all of the GL's
// work, so they hold on a busy machine, where a frame of the real times may
// wait for the machine at any moment. Run it with LP_NUM_THREADS set to
// choose one run only. The real times are printed beside them with no
// goal: what a frame waits for there is the machine's free cores. It ends
// with status 1 when a goal of the thread's CPU missed or the path could
// not be walked.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "FramePhases.h"
#include "GLBench.h"
#include "app/voskdemo.h"
#include "lua31/lua31.h"
#include "platform/kv_Registry.h"
#include "render/Deferred.h"

namespace {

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
  double cpuMs = 0.0;  // the thread's CPU time
  int draws = 0;
  std::string view;    // after the frame
  bool whole = false;  // the new rendering resolved the whole picture
  bool walking = false;  // Quill moved in the frame
};
// What a step does to the view, and whether it has a goal.
enum class StepKind { Load, Return, Switch, FirstView };
struct Step {
  std::string what;
  size_t frame = 0;  // the frame it happened in
  int round = 0;     // 1: views shown for the first time; 2: again
  StepKind kind = StepKind::FirstView;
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

// Whether Quill is on his way (the actor's moving state).
bool QuillMoving() {
  lua_beginblock();
  bool moving = false;
  lua_Object quill = lua_getglobal("quill");
  lua_Object isMoving = lua_getglobal("IsActorMoving");
  if (!lua_isnil(quill) && !lua_isnil(isMoving)) {
    lua_pushobject(quill);
    moving = lua_callfunction(isMoving) == 0 && !lua_isnil(lua_lua2C(1));
  }
  lua_endblock();
  return moving;
}

// One frame, timed to the end of the GPU's work; a change of set, setup or
// load count in it is a step.
void OneFrame() {
  const Scene before = Now();
  const bool movingBefore = QuillMoving();
  const uint32_t whole = Deferred_WholeResolves;
  g_framePhases.Switch(FramePhase_Engine);
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = FramePhases_ThreadCpuMs();
  voskdemo_Tick();
  g_framePhases.EndFrame();
  const double cpuMs = FramePhases_ThreadCpuMs() - cpuStart;
  const double ms =
      g_single ? cpuMs
               : std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
  const Scene after = Now();
  int draws = 0;
  for (int p = 0; p < FramePhase_Count; ++p) {
    draws += static_cast<int>(g_framePhases.frameDraws[p].back());
  }
  const Frame frame{ms,         cpuMs, draws, after.View(), Deferred_WholeResolves != whole,
                    movingBefore || QuillMoving()};
  std::string what;
  if (after.loads != before.loads) {
    what = "a load";
  } else if (after.set != before.set) {
    what = std::string("a set change to the ") + (after.set == "hall.set" ? "hall" : "yard");
  } else if (after.setup != before.setup) {
    what = "a camera switch to setup " + after.setup;
  }
  if (!what.empty()) {
    const bool shown = g_path.viewsShown.count(frame.view) > 0;
    const StepKind kind = after.loads != before.loads ? StepKind::Load
                          : !shown                    ? StepKind::FirstView
                          : after.set != before.set   ? StepKind::Return
                                                      : StepKind::Switch;
    g_path.steps.push_back({what, g_path.frames.size(), g_path.round, kind});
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
  GLBench_RunScript("yard.doorTried = 1\nact(use_thing, \"door\")\n");
  if (!FramesUntil("set", "hall.set")) return false;
  Frames(3000);
  GLBench_RunScript("act(use_thing, \"hall_door\")\n");
  if (!FramesUntil("set", "demo.set")) return false;
  Frames(3000);
  GLBench_RunScript("act(walk_floor, {x = 1.0, y = -0.4})\n");
  if (!FramesUntil("action", nullptr)) return false;
  Frames(3000);
  GLBench_RunScript("system.buttonHandler(system.controls.KEY_F5, 1, 1, nil)\n");
  if (!FramesUntil("saving", nullptr)) return false;
  GLBench_RunScript("act(walk_floor, {x = 2.0, y = 0.2})\n");
  if (!FramesUntil("action", nullptr)) return false;
  Frames(1000);
  GLBench_RunScript("system.buttonHandler(system.controls.KEY_F9, 1, 1, nil)\n");
  if (!FramesUntil("loading", nullptr)) return false;
  Frames(3000);
  return true;
}

void PrintPhases(size_t frame) {
  std::printf("    %-22s %12s %6s\n", "phase", "thread CPU", "draws");
  for (int p = 0; p < FramePhase_Count; ++p) {
    const double cpu = g_framePhases.frameCpuMs[p][frame];
    const double draws = g_framePhases.frameDraws[p][frame];
    if (cpu < 0.05 && draws == 0) continue;
    std::printf("    %-22s %12.3f %6.0f\n", kFramePhaseNames[p], cpu, draws);
  }
}

// What the figures are.
const char* Measure() {
  return g_single ? "thread CPU, single-threaded (LP_NUM_THREADS=0)" : "real time";
}

const char* KindText(StepKind kind) {
  switch (kind) {
    case StepKind::Load: return "a load";
    case StepKind::Return: return "a return to a view set aside";
    case StepKind::Switch: return "a camera switch to a view shown before";
    case StepKind::FirstView: return "a view shown for the first time";
  }
  return "";
}

// The median frame while Quill walks: its time, thread CPU time and draws.
struct Walking {
  double ms = 0.0, cpuMs = 0.0, draws = 0.0;
  size_t frames = 0;
};

// Why a step's frame takes ratio times the walking frame, from the figures
// of both: where its time went (the thread's own work or a wait), whether it
// was drawn whole, its draws and the phase that took most of its thread CPU.
std::string WhyLonger(size_t i, const Walking& walking, bool deferred) {
  const Frame& f = g_path.frames[i];
  int top = 0;
  for (int p = 1; p < FramePhase_Count; ++p) {
    if (g_framePhases.frameCpuMs[p][i] > g_framePhases.frameCpuMs[top][i]) top = p;
  }
  char text[900];
  int n = std::snprintf(
      text, sizeof text,
      "its frame took %.1f ms (%.1f ms of the thread's CPU, %d draws) against the walking "
      "frame's %.1f ms (%.1f ms of CPU, %.0f draws)",
      f.ms, f.cpuMs, f.draws, walking.ms, walking.cpuMs, walking.draws);
  if (!g_single && f.ms > 2.0 * f.cpuMs && f.ms > 2.0 * walking.ms) {
    n += std::snprintf(text + n, sizeof text - n,
                       "; %.1f ms of it the thread waited, for the rasterizer's threads or the "
                       "busy machine (load average %.2f)",
                       f.ms - f.cpuMs, LoadAverage());
  }
  if (deferred) {
    n += std::snprintf(text + n, sizeof text - n, "; it was %s",
                       f.whole ? "drawn whole (its resolve covered the whole picture)"
                               : "drawn in part (a resolve of what changed)");
  }
  std::snprintf(text + n, sizeof text - n,
                "; its largest phase by thread CPU: %s, %.1f ms with %.0f draws (the phases "
                "above)",
                kFramePhaseNames[top], g_framePhases.frameCpuMs[top][i],
                g_framePhases.frameDraws[top][i]);
  return text;
}

// Each step's frames against the median frame while Quill walks, and the
// goal line of the rendering; true when it holds.
bool PrintSteps(const char* rendering, bool deferred) {
  const std::vector<Frame>& frames = g_path.frames;
  // A frame's start, from the path's start.
  std::vector<double> at(frames.size() + 1, 0.0);
  for (size_t i = 0; i < frames.size(); ++i) at[i + 1] = at[i] + frames[i].ms;
  std::vector<bool> stepFrame(frames.size(), false);
  for (const Step& s : g_path.steps) stepFrame[s.frame] = true;
  std::vector<double> ms, cpu, draws;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!frames[i].walking || stepFrame[i]) continue;
    ms.push_back(frames[i].ms);
    cpu.push_back(frames[i].cpuMs);
    draws.push_back(frames[i].draws);
  }
  const Walking walking{FramePhases_Median(ms), FramePhases_Median(cpu),
                        FramePhases_Median(draws), ms.size()};
  std::printf(
      "%s rendering (%s): median frame while Quill walks %.1f ms (%zu frames; %.1f ms of the "
      "thread's CPU, %.0f draws), median frame of the whole path %.1f ms\n",
      rendering, Measure(), walking.ms, walking.frames, walking.cpuMs, walking.draws,
      FramePhases_Median([&] {
        std::vector<double> all;
        for (const Frame& f : frames) all.push_back(f.ms);
        return all;
      }()));
  double worst = 0.0;
  size_t worstStep = 0, worstFrame = 0;
  bool anyGoal = false;
  double firstView = 0.0;
  for (size_t s = 0; s < g_path.steps.size(); ++s) {
    const Step& step = g_path.steps[s];
    const size_t end = s + 1 < g_path.steps.size() ? g_path.steps[s + 1].frame : frames.size();
    double longest = 0.0;
    size_t longestAt = step.frame;
    std::printf("%s rendering, round %d, %s (%s%s%s): frames (ms)", rendering, step.round,
                step.what.c_str(), frames[step.frame].view.c_str(),
                step.kind == StepKind::Load ? "" : ", ",
                step.kind == StepKind::Load ? "" : KindText(step.kind));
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
    const double ratio = walking.ms > 0.0 ? longest / walking.ms : 0.0;
    if (step.kind == StepKind::FirstView) {
      std::printf(" ...; longest / median walking frame (no goal): %.2f\n", ratio);
      firstView = std::max(firstView, ratio);
      continue;
    }
    anyGoal = true;
    std::printf(" ...; longest / median walking frame (%s): %.2f\n",
                g_single ? "goal <= 2" : "real time, no goal", ratio);
    if (g_single && ratio > 2.0) {
      std::printf("  its frame %zu after the step (%.1f ms), by phase:\n", longestAt - step.frame,
                  longest);
      PrintPhases(longestAt);
      std::printf("  this step misses its goal on this run: %s\n",
                  WhyLonger(longestAt, walking, deferred).c_str());
    }
    if (ratio > worst) {
      worst = ratio;
      worstStep = s;
      worstFrame = longestAt;
    }
  }
  std::printf(
      "%-16s %s rendering (%s), a view shown for the first time in the run, longest frame "
      "within a second of it / median frame while Quill walks (a whole frame; no goal): %.2f\n",
      "Player's path", rendering, Measure(), firstView);
  char what[300];
  std::snprintf(what, sizeof what,
                "%s rendering (%s), longest frame within a second of a return to a view set "
                "aside, a camera switch to a view shown before or a load / median frame while "
                "Quill walks, worst step",
                rendering, Measure());
  if (!anyGoal || walking.frames == 0) {
    PrintUnmeasured("Player's path", what, 2.0, false,
                    !anyGoal ? "the path had no such step" : "Quill never walked");
    return false;
  }
  if (!g_single) {
    std::printf("%-16s %s (no goal: the frames wait for the machine's free cores; the thread's "
                "CPU run holds the goal): %.2f\n",
                "Player's path", what, worst);
    return true;
  }
  const Step& step = g_path.steps[worstStep];
  char where[200];
  std::snprintf(where, sizeof where, "at %s in round %d (%s), ", step.what.c_str(), step.round,
                g_path.frames[worstFrame].view.c_str());
  return PrintGoal("Player's path", what, worst, 2.0, false,
                   where + WhyLonger(worstFrame, walking, deferred));
}

bool RunRenderingPath(const char* rendering, bool deferred) {
  g_path = Path{};
  g_framePhases.Clear();
  g_framePhases.glQueries = false;
  kv_RenderContext_SetTraceForTest(&kFramePhasesTrace);
  Frames(3000);  // the start, or the change of rendering, settles
  g_path.round = 1;
  bool whole = PlayerRound();
  g_path.round = 2;
  whole = whole && PlayerRound();
  kv_RenderContext_SetTraceForTest(nullptr);
  if (!whole) {
    PrintUnmeasured("Player's path", rendering, 2.0, false, "the path could not be walked");
    return false;
  }
  return PrintSteps(rendering, deferred);
}

}  // namespace

int main(int argc, char** argv) {
  const char* threads = std::getenv("LP_NUM_THREADS");
  const bool singleHeld = threads || GLBench_RunSingleThreaded(argv);
  g_single = threads && std::strcmp(threads, "0") == 0;
  benchmark::Initialize(&argc, argv);
  const auto unmeasured = [](const char* why) {
    for (const char* rendering : {"new rendering", "classic rendering"}) {
      PrintUnmeasured("Player's path", rendering, 2.0, false, why);
    }
    return 1;
  };
  if (!GLBench_Start()) return unmeasured("no window or game folder (the lines above)");
  voskdemo_InstallCalls();
  voskdemo_InitRenderBackends();
  if (!voskdemo_Init("")) return unmeasured("the game did not start");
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
  return ran && singleHeld ? GoalsExitStatus() : 1;
}
