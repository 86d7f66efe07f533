// The frame at the budget: one engine frame of the demo's yard, as the
// program draws it (the deferred back end), with everything a script may ask
// to be drawn each frame at once at its costliest, against the yard's
// ordinary frame, in the same run:
//   - the primitive queue full (PRIMITIVES_MOST): filled rectangles over the
//     whole screen, half transparent, until their area is the most the
//     queue may fill (PRIMITIVE_FILL_MOST), the rest outlined rectangles
//     round the whole screen (four lines each, the most a primitive draws);
//   - the text objects full (TEXT_OBJECTS_MAX), their characters the most
//     they may hold together (TEXT_CHARS_MAX), shared out evenly, each a
//     block of wide letters over the whole screen;
//   - the object states at their draw budget (OBJECT_STATES_DRAW_MOST):
//     the table's own fill script (each state the yard's whole background,
//     with the same picture as its depth image, drawn before the actors),
//     every one of them shown.
// Each iteration is one tick of the program to the end of the GPU's work
// (glFinish), with Mesa's software rasterizer on the calling thread alone
// (LP_NUM_THREADS=0: the program runs itself again so when it is not set),
// and the time is the thread's CPU time: the thread then does all of the
// GL's work, so the figure holds on a busy machine. The two run
// interleaved, ten times each, and the ratio is of the least of each one's
// runs. Goal: the frame at the budget takes at most twice the ordinary one.
//
// A goal that misses says by how much the frame grew and how many more
// draws reached GL; a run that errored or did not happen is not measured
// and misses. The program ends with status 1 when the goal missed.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "FramePhases.h"
#include "GLBench.h"
#include "engine/ObjectState.h"
#include "engine/drevResource.h"
#include "engine/drevRoom.h"
#include "presentation/drevPrimitive.h"
#include "presentation/drevText.h"
#include "std/stdBitmap.h"
#include "std/stdLiveTable.h"

namespace {

bool g_ready = false;

// The full-screen filled rectangles the queue's area bound allows.
constexpr int64_t kScreen = int64_t{640} * 480;
constexpr int kFilled = static_cast<int>(PRIMITIVE_FILL_MOST / kScreen);
constexpr int kCharsEach = static_cast<int>(TEXT_CHARS_MAX / TEXT_OBJECTS_MAX);

// The scripts that ask for everything at once: the primitives, each checked
// (the queue is empty before), and text objects until the bounds refuse one
// (the demo's own objects hold their share).
std::string PrimitivesAtTheBound() {
  char script[512];
  std::snprintf(script, sizeof script,
                "local i = 0\n"
                "while i < %d do\n"
                "  if i < %d then\n"
                "    assert(DrawRectangle(0, 0, 639, 479, {filled = 1, alpha = 0.5,\n"
                "                         color = MakeColor(200, 60, 40)}))\n"
                "  else\n"
                "    assert(DrawRectangle(0, 0, 639, 479, {color = MakeColor(40, 200, 60)}))\n"
                "  end\n"
                "  i = i + 1\n"
                "end\n",
                PRIMITIVES_MOST, kFilled);
  return script;
}

std::string TextAtTheBound() {
  std::string text;
  for (int i = 0; i < kCharsEach; ++i) text += i % 9 == 8 ? ' ' : 'W';
  char script[512];
  std::snprintf(script, sizeof script,
                "local i = 0\n"
                "while i < %d and MakeTextObject(bench_text, {x = 0, y = mod(i, 48) * 10,\n"
                "                                width = 640, height = 480}) do\n"
                "  i = i + 1\n"
                "end\n",
                TEXT_OBJECTS_MAX);
  return "bench_text = \"" + text + "\"\n" + script;
}

// The object states' table filled by its own script, then every state
// shown: the yard's background at its first frame (a script shows a frame
// through a costume's key; the bench sets it).
bool ObjectStatesAtTheBudget() {
  char script[1024];
  std::snprintf(script, sizeof script, ObjectState_Table().Declared().fillScript,
                OBJECT_STATES_MAX);
  if (!GLBench_RunScript(script)) return false;
  auto* background = static_cast<Bitmap*>(drevResource_Get("BKND", "yard_wide.bm"));
  if (!background || ObjectState_Table().Live() == 0) return false;
  background->currentFrame = 0;
  return true;
}

void FreeObjectStates() {
  Room* room = drevRoom_GetCurrent();
  for (uint32_t i = 0; room && room->setups && i < room->numSetups; ++i) {
    while (room->setups[i].objectStates) ObjectState_Free(room->setups[i].objectStates);
  }
}

enum class Load { Ordinary, Primitives, Text, ObjectStates, AtBounds };
Load g_load = Load::Ordinary;

// Puts the frame's load in place, with a few frames for what the first frame
// after a change builds (the text's meshes).
bool Prepare(Load load) {
  if (load == g_load) return true;
  g_load = load;
  bool ok = GLBench_RunScript("PurgePrimitiveQueue()\nPurgeText()\n");
  FreeObjectStates();
  // The purged text objects go in the next pass.
  voskdemo_Tick();
  if (load == Load::Primitives || load == Load::AtBounds) ok = GLBench_RunScript(PrimitivesAtTheBound().c_str()) && ok;
  if (load == Load::Text || load == Load::AtBounds) ok = GLBench_RunScript(TextAtTheBound().c_str()) && ok;
  if (load == Load::ObjectStates || load == Load::AtBounds) ok = ObjectStatesAtTheBudget() && ok;
  for (int i = 0; i < 3; ++i) voskdemo_Tick();
  glFinish();
  return ok;
}

bool SetUp(void) {
  if (!GLBench_StartGame()) return false;
  // The iris opens and the walk starts: a second of frames first.
  for (int i = 0; i < 60; ++i) voskdemo_Tick();
  glFinish();
  return true;
}

void Frames(benchmark::State& state, Load load) {
  if (g_ready && !Prepare(load)) {
    state.SkipWithError("the script that makes the frame's load failed");
    return;
  }
  GLBench_Run(state, g_ready, [] { voskdemo_Tick(); });
}

void BM_YardFrame(benchmark::State& state) {
  Frames(state, Load::Ordinary);
}
void BM_YardFrameAtTheBounds(benchmark::State& state) {
  Frames(state, Load::AtBounds);
}
// Each bound alone, for the reason a miss gives.
void BM_YardFrameAtThePrimitivesBound(benchmark::State& state) {
  Frames(state, Load::Primitives);
}
void BM_YardFrameAtTheTextBound(benchmark::State& state) {
  Frames(state, Load::Text);
}
void BM_YardFrameAtTheObjectStatesBudget(benchmark::State& state) {
  Frames(state, Load::ObjectStates);
}

constexpr double kSeconds = 0.5;
constexpr int kRuns = 10;
void Runs(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->MinTime(kSeconds)->Repetitions(kRuns);
}
BENCHMARK(BM_YardFrame)->Apply(Runs);
BENCHMARK(BM_YardFrameAtTheBounds)->Apply(Runs);
BENCHMARK(BM_YardFrameAtThePrimitivesBound)->Apply(Runs);
BENCHMARK(BM_YardFrameAtTheTextBound)->Apply(Runs);
BENCHMARK(BM_YardFrameAtTheObjectStatesBudget)->Apply(Runs);

std::string RunName(const char* benchmark) {
  char name[128];
  std::snprintf(name, sizeof name, "%s/min_time:%.3f", benchmark, kSeconds);
  return name;
}

// The draws that reached GL in one frame of the load.
int DrawsOfAFrame(Load load) {
  Prepare(load);
  g_framePhases.Clear();
  g_framePhases.glQueries = false;
  kv_RenderContext_SetTraceForTest(&kFramePhasesTrace);
  g_framePhases.Switch(FramePhase_Engine);
  voskdemo_Tick();
  g_framePhases.EndFrame();
  kv_RenderContext_SetTraceForTest(nullptr);
  double draws = 0;
  for (int p = 0; p < FramePhase_Count; ++p) draws += FramePhases_Median(g_framePhases.frameDraws[p]);
  return static_cast<int>(draws);
}

}  // namespace

int main(int argc, char** argv) {
  const char* threads = std::getenv("LP_NUM_THREADS");
  if (!threads || std::strcmp(threads, "0") != 0) {
    // The goal is of the thread's CPU time with the rasterizer on it alone.
    return GLBench_RunSingleThreaded(argv) ? 0 : 1;
  }
  InitializeInterleaved(argc, argv);
  g_ready = GLBench_Start() && SetUp();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string ordinary = RunName("BM_YardFrame"), bounded = RunName("BM_YardFrameAtTheBounds");
  char what[512];
  std::snprintf(what, sizeof what,
                "single-threaded (LP_NUM_THREADS=0), yard frame with %d primitives (%d filled "
                "screens), %d text objects of %d characters and object states drawing %lld "
                "pixels / the yard's ordinary frame, the least of each one's runs, of the "
                "thread's CPU times",
                PRIMITIVES_MOST, kFilled, TEXT_OBJECTS_MAX, kCharsEach,
                static_cast<long long>(OBJECT_STATES_DRAW_MOST));
  const std::string missing = reporter.WhyNotMeasured({ordinary, bounded});
  if (!missing.empty() || !g_ready) {
    PrintUnmeasured("Frame budget", what, 2.0, false,
                    missing.empty() ? "no window or game to draw (the lines above)" : missing);
  } else {
    const double ordinaryMs = reporter.times[ordinary], boundedMs = reporter.times[bounded];
    const auto alone = [&](const char* name) {
      const auto it = reporter.times.find(RunName(name));
      return it != reporter.times.end() ? it->second - ordinaryMs : 0.0;
    };
    const int ordinaryDraws = DrawsOfAFrame(Load::Ordinary);
    const int boundedDraws = DrawsOfAFrame(Load::AtBounds);
    char why[768];
    std::snprintf(why, sizeof why,
                  "the frame at the bounds took %.2f ms of the thread's CPU against the "
                  "ordinary %.2f ms, %.2f ms more for %d draws more (%d against %d); alone, the "
                  "primitives add %.2f ms, the text %.2f ms and the object states %.2f ms",
                  boundedMs, ordinaryMs, boundedMs - ordinaryMs, boundedDraws - ordinaryDraws,
                  boundedDraws, ordinaryDraws, alone("BM_YardFrameAtThePrimitivesBound"),
                  alone("BM_YardFrameAtTheTextBound"),
                  alone("BM_YardFrameAtTheObjectStatesBudget"));
    PrintGoal("Frame budget", what, ordinaryMs > 0 ? boundedMs / ordinaryMs : 0.0, 2.0, false,
              why);
    int objects = 0;
    size_t characters = 0;
    for (const TextObject* o = drevText_First(); o; o = o->next) {
      ++objects;
      characters += std::strlen(o->text);
    }
    std::printf(
        "Frame budget     ordinary frame %.2f ms, %d draws; at the bounds %.2f ms, %d draws, %d "
        "text objects holding %zu characters, %lld object states drawing %lld pixels\n",
        ordinaryMs, ordinaryDraws, boundedMs, boundedDraws, objects, characters,
        static_cast<long long>(ObjectState_Table().Live()),
        static_cast<long long>(ObjectState_Table().Drawn()));
  }
  if (g_ready) voskdemo_Shutdown();
  benchmark::Shutdown();
  return GoalsExitStatus();
}
