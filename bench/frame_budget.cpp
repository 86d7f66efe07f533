// The frame at the budget: one engine frame of the demo's yard, as the
// program draws it (the deferred back end), with everything a script may ask
// to be drawn each frame at once at its costliest, against the yard's
// ordinary frame, in the same run:
//   - the primitive queue full (PRIMITIVES_MOST): filled rectangles over the
//     whole screen, half transparent, until their area is the most the
//     queue may fill (PRIMITIVE_FILL_MOST), the rest outlined rectangles
//     round the whole screen (four lines each, the most a primitive draws);
//   - the text at its bounds: the scripts' text objects, objects of sixteen
//     wide letters over the whole screen until the glyph budget refuses one,
//     then objects of one letter until it refuses again (or the objects'
//     bound, TEXT_OBJECTS_MAX); and beside them the say-lines' reserve, a
//     line of an actor of its own each, filled the same way.
// The text alone is measured besides, in the template font (the overlay
// font the scripts' objects are drawn with, and the demo's say-line font)
// and in a large font of the game's own (the demo's face at the largest size
// the bake draws in full on this window: its glyphs hold the most of the
// budget a letter can), in the new rendering and in the classic one, each
// against the yard's ordinary frame in the same rendering. Goal: each at
// most twice its ordinary frame.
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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "FramePhases.h"
#include "GLBench.h"
#include "engine/ObjectState.h"
#include "engine/drevResource.h"
#include "engine/drevRoom.h"
#include "platform/kv_Platform.h"
#include "platform/kv_Registry.h"
#include "platform/kv_RenderHooks.h"
#include "presentation/drevPrimitive.h"
#include "presentation/drevText.h"
#include "render/Font.h"
#include "std/stdBitmap.h"
#include "std/stdLiveTable.h"

namespace {

bool g_ready = false;

// The full-screen filled rectangles the queue's area bound allows.
constexpr int64_t kScreen = int64_t{640} * 480;
constexpr int kFilled = static_cast<int>(PRIMITIVE_FILL_MOST / kScreen);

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

// The text at its bounds in a font: the scripts' objects, then the say-lines
// (each of an actor of its own, kept between runs), as described above. The
// large font is the demo's face under a font resource of its own
// ("big.laf"); the template font is the objects' default and the demo's
// say-line font.
std::string TextAtTheBound(bool large) {
  char script[2048];
  std::snprintf(script, sizeof script,
                "local font = nil\n"
                "if %d == 1 then font = LockFont(\"big.laf\") else font = demo_font end\n"
                "local wide = \"WWWWWWWW WWWWWWW\"\n"
                "local options = {x = 0, y = 0, width = 640, height = 480}\n"
                "if %d == 1 then options.font = font end\n"
                "local n = 0\n"
                "local made = 1\n"
                "while n < %d and made do\n"
                "  options.y = mod(n, 48) * 10\n"
                "  made = MakeTextObject(wide, options)\n"
                "  if made then n = n + 1 end\n"
                "end\n"
                "made = 1\n"
                "while n < %d and made do\n"
                "  options.y = mod(n, 48) * 10\n"
                "  made = MakeTextObject(\"W\", options)\n"
                "  if made then n = n + 1 end\n"
                "end\n"
                "bench_objects = n\n"
                "SetSayLineDefaults({font = font})\n"
                "SetTextSpeed(1)\n"
                "if not bench_speakers then bench_speakers = {} end\n"
                "local s = 0\n"
                "local line = wide\n"
                "while s < %d and line do\n"
                "  if not bench_speakers[s] then bench_speakers[s] = LoadActor() end\n"
                "  ShutUpActor(bench_speakers[s])\n"
                "  SayLine(bench_speakers[s], line, {x = 320, y = 40 + mod(s, 10) * 44})\n"
                "  if IsMessageGoing(bench_speakers[s]) then s = s + 1\n"
                "  elseif line == wide then line = \"W\"\n"
                "  else line = nil end\n"
                "end\n"
                "bench_saylines = s\n"
                "SetSayLineDefaults({font = demo_font})\n",
                large ? 1 : 0, large ? 1 : 0, TEXT_OBJECTS_MAX, TEXT_OBJECTS_MAX, SAYLINES_MOST);
  return script;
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

// The say-lines the text left go with the scripts' text.
constexpr const char* kPurgeText =
    "PurgeText()\n"
    "if bench_speakers then\n"
    "  local s = 0\n"
    "  while bench_speakers[s] do ShutUpActor(bench_speakers[s]) s = s + 1 end\n"
    "end\n";

enum class Load { Ordinary, Primitives, Text, ObjectStates, AtBounds };
enum class Rendering { New, Classic };
struct Frame {
  Load load = Load::Ordinary;
  Rendering rendering = Rendering::New;
  bool largeFont = false;
  bool operator==(const Frame&) const = default;
};
Frame g_frame;

// Shows the rendering, ticking until its cross-fade is over.
void Show(Rendering rendering) {
  const float target = rendering == Rendering::Classic ? 1.0f : 0.0f;
  kv_Registry_WriteFloat("RenderingMode", target);
  for (int i = 0; i < 600 && kv_RenderHooks_GetFadeValue() != target; ++i) voskdemo_Tick();
}

// Puts the frame's load in place, with a few frames for what the first frame
// after a change builds (the text's meshes).
bool Prepare(Frame frame) {
  if (frame == g_frame) return true;
  const Load load = frame.load;
  if (frame.rendering != g_frame.rendering) Show(frame.rendering);
  g_frame = frame;
  bool ok = GLBench_RunScript((std::string("PurgePrimitiveQueue()\n") + kPurgeText).c_str());
  FreeObjectStates();
  // The purged text objects go in the next pass.
  voskdemo_Tick();
  if (load == Load::Primitives || load == Load::AtBounds) ok = GLBench_RunScript(PrimitivesAtTheBound().c_str()) && ok;
  if (load == Load::Text || load == Load::AtBounds)
    ok = GLBench_RunScript(TextAtTheBound(frame.largeFont).c_str()) && ok;
  if (load == Load::ObjectStates || load == Load::AtBounds) ok = ObjectStatesAtTheBudget() && ok;
  for (int i = 0; i < 3; ++i) voskdemo_Tick();
  glFinish();
  return ok;
}

// The demo's face under a font resource of its own, at the largest size
// whose glyphs the bake draws in full on this window (the atlas holds all of
// them at that pixel size); 0 when the face cannot be read.
float g_largeSize = 0.0f;
bool WriteLargeFont(void) {
  std::ifstream in("FontsHD/FuturaStd-Heavy.ttf", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  stbtt_fontinfo info;
  if (bytes.empty() ||
      !HdFont_Open(&info, bytes.data(), static_cast<uint32_t>(bytes.size())).empty()) {
    std::fprintf(stderr, "the demo's face could not be read\n");
    return false;
  }
  int width = 0, height = 0;
  kv_Platform_GetBackBufferSize(&width, &height);
  const float scale =
      std::min(static_cast<float>(width) / 1920.0f, static_cast<float>(height) / 1080.0f);
  const float pixels = HdFont_FitPixelSize(&info, static_cast<float>(HdFont_AtlasSize));
  if (scale <= 0.0f || pixels <= 1.0f) return false;
  g_largeSize = std::min((pixels - 0.125f) / scale, static_cast<float>(HdFont_AtlasSize));
  char descriptor[64];
  std::snprintf(descriptor, sizeof descriptor, "FuturaStd-Heavy.ttf %.3fpx\n", g_largeSize);
  std::ofstream("FontsHD/BIG.LAF.txt") << descriptor;
  return true;
}

bool SetUp(void) {
  if (!WriteLargeFont() || !GLBench_StartGame()) return false;
  // The iris opens and the walk starts: a second of frames first.
  for (int i = 0; i < 60; ++i) voskdemo_Tick();
  glFinish();
  return true;
}

void Frames(benchmark::State& state, Frame frame) {
  if (g_ready && !Prepare(frame)) {
    state.SkipWithError("the script that makes the frame's load failed");
    return;
  }
  GLBench_Run(state, g_ready, [] { voskdemo_Tick(); });
}

void BM_YardFrame(benchmark::State& state) {
  Frames(state, {Load::Ordinary});
}
void BM_YardFrameAtTheBounds(benchmark::State& state) {
  Frames(state, {Load::AtBounds});
}
// Each bound alone, for the reason a miss gives.
void BM_YardFrameAtThePrimitivesBound(benchmark::State& state) {
  Frames(state, {Load::Primitives});
}
void BM_YardFrameAtTheTextBound(benchmark::State& state) {
  Frames(state, {Load::Text});
}
// The text in the large font, and the classic rendering's frames.
void BM_YardFrameAtTheTextBoundLargeFont(benchmark::State& state) {
  Frames(state, {Load::Text, Rendering::New, true});
}
void BM_ClassicYardFrame(benchmark::State& state) {
  Frames(state, {Load::Ordinary, Rendering::Classic});
}
void BM_ClassicYardFrameAtTheTextBound(benchmark::State& state) {
  Frames(state, {Load::Text, Rendering::Classic});
}
void BM_ClassicYardFrameAtTheTextBoundLargeFont(benchmark::State& state) {
  Frames(state, {Load::Text, Rendering::Classic, true});
}
void BM_YardFrameAtTheObjectStatesBudget(benchmark::State& state) {
  Frames(state, {Load::ObjectStates});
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
BENCHMARK(BM_YardFrameAtTheTextBoundLargeFont)->Apply(Runs);
BENCHMARK(BM_ClassicYardFrame)->Apply(Runs);
BENCHMARK(BM_ClassicYardFrameAtTheTextBound)->Apply(Runs);
BENCHMARK(BM_ClassicYardFrameAtTheTextBoundLargeFont)->Apply(Runs);
BENCHMARK(BM_YardFrameAtTheObjectStatesBudget)->Apply(Runs);

std::string RunName(const char* benchmark) {
  char name[128];
  std::snprintf(name, sizeof name, "%s/min_time:%.3f", benchmark, kSeconds);
  return name;
}

// The draws that reached GL in one frame of the load.
int DrawsOfAFrame(Frame frame) {
  Prepare(frame);
  return FramePhases_DrawsOf([] { voskdemo_Tick(); });
}

// What the text at its bounds held when last filled.
struct TextHeld {
  int objects = 0;
  size_t characters = 0;
  int64_t area = 0;
};
TextHeld Held(void) {
  TextHeld held;
  for (const TextObject* o = drevText_First(); o; o = o->next) {
    ++held.objects;
    held.characters += std::strlen(o->text);
    held.area += o->glyphArea;
  }
  return held;
}

// The text alone at its bounds, in each rendering and font, against the
// ordinary frame of the same rendering.
void TextGoals(RatioReporter& reporter) {
  const struct {
    const char* rendering;
    const char* font;
    const char* ordinary;
    const char* text;
    Frame frame;
  } goals[] = {
      {"new", "template", "BM_YardFrame", "BM_YardFrameAtTheTextBound", {Load::Text}},
      {"new",
       "large",
       "BM_YardFrame",
       "BM_YardFrameAtTheTextBoundLargeFont",
       {Load::Text, Rendering::New, true}},
      {"classic",
       "template",
       "BM_ClassicYardFrame",
       "BM_ClassicYardFrameAtTheTextBound",
       {Load::Text, Rendering::Classic}},
      {"classic",
       "large",
       "BM_ClassicYardFrame",
       "BM_ClassicYardFrameAtTheTextBoundLargeFont",
       {Load::Text, Rendering::Classic, true}},
  };
  for (const auto& g : goals) {
    const std::string ordinary = RunName(g.ordinary), text = RunName(g.text);
    char what[512];
    std::snprintf(what, sizeof what,
                  "single-threaded (LP_NUM_THREADS=0), %s rendering, yard frame with the text at "
                  "its bounds in the %s font%s / the yard's ordinary frame in the same "
                  "rendering, the least of each one's runs, of the thread's CPU times",
                  g.rendering, g.font,
                  g.frame.largeFont ? (" (the demo's face at " + std::to_string(g_largeSize) +
                                       " px of the overlay's screen)")
                                          .c_str()
                                    : "");
    const std::string missing = reporter.WhyNotMeasured({ordinary, text});
    if (!missing.empty() || !g_ready) {
      PrintUnmeasured("Text budget", what, 2.0, false,
                      missing.empty() ? "no window or game to draw (the lines above)" : missing);
      continue;
    }
    const double ordinaryMs = reporter.times[ordinary], textMs = reporter.times[text];
    const int ordinaryDraws = DrawsOfAFrame({Load::Ordinary, g.frame.rendering});
    const int textDraws = DrawsOfAFrame(g.frame);
    const TextHeld held = Held();
    char why[640];
    std::snprintf(why, sizeof why,
                  "the frame with the text took %.2f ms of the thread's CPU against the ordinary "
                  "%.2f ms, %.2f ms more for %d draws more, %d text objects and say-lines of "
                  "%zu characters, %lld glyph pixels",
                  textMs, ordinaryMs, textMs - ordinaryMs, textDraws - ordinaryDraws, held.objects,
                  held.characters, static_cast<long long>(held.area));
    PrintGoal("Text budget", what, ordinaryMs > 0 ? textMs / ordinaryMs : 0.0, 2.0, false, why);
    std::printf(
        "Text budget      %s rendering, %s font: ordinary %.2f ms, with the text %.2f ms; "
        "%d text objects and say-lines, %zu characters, %lld glyph pixels\n",
        g.rendering, g.font, ordinaryMs, textMs, held.objects, held.characters,
        static_cast<long long>(held.area));
  }
  Show(Rendering::New);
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
  const std::string ordinary = RunName("BM_YardFrame"),
                    bounded = RunName("BM_YardFrameAtTheBounds");
  char what[512];
  std::snprintf(what, sizeof what,
                "single-threaded (LP_NUM_THREADS=0), yard frame with %d primitives (%d filled "
                "screens), the text at its bounds (text objects and say-lines) and object states "
                "drawing %lld pixels / the yard's ordinary frame, the least of each one's runs, of "
                "the thread's CPU times",
                PRIMITIVES_MOST, kFilled, static_cast<long long>(OBJECT_STATES_DRAW_MOST));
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
    const int ordinaryDraws = DrawsOfAFrame({Load::Ordinary});
    const int boundedDraws = DrawsOfAFrame({Load::AtBounds});
    char why[768];
    std::snprintf(why, sizeof why,
                  "the frame at the bounds took %.2f ms of the thread's CPU against the "
                  "ordinary %.2f ms, %.2f ms more for %d draws more (%d against %d); alone, the "
                  "primitives add %.2f ms, the text %.2f ms and the object states %.2f ms",
                  boundedMs, ordinaryMs, boundedMs - ordinaryMs, boundedDraws - ordinaryDraws,
                  boundedDraws, ordinaryDraws, alone("BM_YardFrameAtThePrimitivesBound"),
                  alone("BM_YardFrameAtTheTextBound"),
                  alone("BM_YardFrameAtTheObjectStatesBudget"));
    PrintGoal("Frame budget", what, ordinaryMs > 0 ? boundedMs / ordinaryMs : 0.0, 2.0, false, why);
    const TextHeld held = Held();
    std::printf(
        "Frame budget     ordinary frame %.2f ms, %d draws; at the bounds %.2f ms, %d draws, %d "
        "text objects and say-lines holding %zu characters, %lld glyph pixels, %lld object states "
        "drawing %lld pixels\n",
        ordinaryMs, ordinaryDraws, boundedMs, boundedDraws, held.objects, held.characters,
        static_cast<long long>(held.area), static_cast<long long>(ObjectState_Table().Live()),
        static_cast<long long>(ObjectState_Table().Drawn()));
  }
  TextGoals(reporter);
  if (g_ready) voskdemo_Shutdown();
  benchmark::Shutdown();
  return GoalsExitStatus();
}
