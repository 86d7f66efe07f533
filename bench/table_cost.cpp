// What each table of the kind that a game's scripts and saves keep alive
// (std/stdLiveTable.h) costs a frame, at its bound. The tables come from the
// list they make themselves (stdLiveTable::Count and At in a game started as
// the program starts it), never from a list of names here: a table is
// checked by being one.
//
// For every table, in a process of its own, in the staged demo's yard, the
// table is filled to its bound and to a quarter of it in two ways:
//   - by script: the table's own fill script (its declaration's fillScript,
//     which adds entries through the game's script functions and leaves the
//     number it added in `table_filled`, checked against what was asked and
//     against the table's Live()), run from the yard's ordinary game;
//   - by a save: the game filled so is saved, a new game is started (and its
//     opening iris let end), and that save is loaded; the table's Live()
//     after the load is checked.
// The fill to the bound asks for one entry more, which must be refused and
// counted. A table with a draw budget may stop short of its bound where the
// budget refuses an entry (one more of the fill's entries would pass it);
// its quarter is then a quarter of the entries the budget admitted, so that
// the two frames differ as a quarter of the budget and the whole of it do.
// A fill that stops anywhere else fails.
// Each fill's frames are timed in both renderings, the new (deferred) one
// and the classic (software) one, with Mesa's software rasterizer on the
// calling thread alone (LP_NUM_THREADS=0: the program runs itself again so
// when it is not set), on the thread's CPU clock: the thread then does all of
// the GL's work, so the figure holds on a busy machine. Each repetition is
// four frames (the mean of their times), after three frames that the change
// of fill or rendering builds; the fills and renderings take turns in three
// rounds, and each goal is the median of its repetitions' ratios to the
// repetition of the other side nearest in time (PairedRatio), within the
// same round. Goals, in each rendering and for each way of filling:
//   - the frame at the bound over the yard's ordinary frame (the one its
//     save keeps): at most 5. What the entries draw at their bound is what a
//     player should see, and its cost in a software GL is measured, not
//     budgeted away (docs/authors.md, "Limits", gives the figures); the
//     goal guards against the cost coming back unbounded;
//   - the frame at the bound over the frame at a quarter: at most 5 (a
//     frame linear in the entries gives 4 at most).
// A refused add must cost the same whatever the table holds. It is judged
// as one add refused by the table's fill script (made a function and called
// 1024 times a batch, five batches a repetition after one untimed, the mean
// of their CPU times; each add checked: none added, each counted by
// Refused()), at the bound against the same refused add while the table
// holds a quarter of its bound and its books say the bound (SetLive: Admit
// then refuses it as at the bound, so the two differ only in what the table
// holds). A table that walks its entries before it asks Admit pays four
// times as much at the bound; one that adds without asking Admit adds at a
// quarter, and is not measured (so is a fill script that frees an entry
// before it adds one). The batches of the two run in the same rounds, next
// to each other in time. Goal: at most 1.5. The renderings do not draw a
// refused add: it is timed once.
//
// SIGTERM at the bound, in each rendering: the staged program itself, run
// in a copy of the game folder whose boot script runs the demo's and then,
// 30 frames into the game, the table's fill script for one more than its
// bound (the kind's refusal line in its log says the table reached it, or
// the fill's count past the bound does), is sent SIGTERM half a second
// after the fill; the goal is the program's own orderly end: status 0, the
// log's last line "[Platform] - shutdown complete: the program ends
// normally", and no line of the watchdog's (which ends a quit that is not
// taken in time, with status 0 too).
//
// Then every table at its bound at once (each one's fill script in the
// order the tables registered; a table that another's bound keeps from its
// own is said): its frame over the yard's ordinary frame, at most 6, in both
// renderings (a guard, as the single tables' goal is).
//
// Every goal line can fail: a fill that did not reach what was asked, a save
// or load that failed, a run that errored or did not happen is "not
// measured" and misses with why; a miss says what the frames took and how
// many draws reached GL. A goal that the table gives nothing to measure is
// said "not applicable" with why, and is not a miss: the fill by a save of a
// table whose save keeps none of the entries its fill script made (the
// loads of both saves hold no more than the yard's ordinary game; a load
// that holds some of them and not all has lost entries, and misses), and
// the refused add of a full table that gives the place of an ended entry to
// the new one. The program ends with status 1 when a goal missed.
//
// It runs at the priority it was started with, unless VQ_BENCH_NICE asks
// for another (BenchRatio.h); the staged program of the SIGTERM runs at the
// one it was started with.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/LiveTableFill.h"
#include "BenchRatio.h"
#include "FramePhases.h"
#include "GLBench.h"
#include "platform/kv_RenderHooks.h"
#include "presentation/drevRender.h"
#include "std/stdLiveTable.h"

namespace {

namespace fs = std::filesystem;

// ---- What the program measures ---------------------------------------------------

enum Rendering { kNew, kClassic, kRenderings };
constexpr const char* kRenderingName[kRenderings] = {"new rendering", "classic rendering"};

// The game's fills: the yard as it is, a table filled by script or by a save
// to a quarter of its bound or to its bound, every table at its bound.
enum Fill { kOrdinary, kQuarterScript, kBoundScript, kQuarterSave, kBoundSave, kAllBound, kFills };
constexpr const char* kFillSlug[kFills] = {"ordinary",     "quarter_script", "bound_script",
                                           "quarter_save", "bound_save",     "all_bound"};

// The ways of filling a table, and their fills at a quarter and at the bound.
struct Way {
  const char* words;
  Fill quarter, bound;
};
constexpr Way kWays[] = {{"by script", kQuarterScript, kBoundScript},
                         {"by a save", kQuarterSave, kBoundSave}};

constexpr double kBoundGoal = 5.0;        // the frame at the bound over the ordinary frame
constexpr double kLinearGoal = 5.0;       // the frame at the bound over the quarter's
constexpr double kRefusedGoal = 1.5;      // a refused add at the bound over one at a quarter
constexpr double kAllGoal = 6.0;          // every table at its bound over the ordinary frame
constexpr int kRounds = 3;                // the rounds the fills take turns in
constexpr int kFramesTimed = 4;           // the frames of a repetition
constexpr int kFramesBuilt = 3;           // the frames after a change, untimed
constexpr int kMostIrisFrames = 600;      // the most frames a new game's iris is waited for
constexpr int kRefusedBatch = 1024;       // refused adds in an iteration
constexpr int kRefusedBatches = 5;        // iterations of a repetition
constexpr double kWarmUpSeconds = 5;      // the game's first seconds, untimed
constexpr double kSignalCapSeconds = 60;  // after SIGTERM, past the watchdog's own 10 s
constexpr double kFillCapSeconds = 300;   // the staged program's start and fill

constexpr const char* kAllLabel = "All at once";

// The slots the fills are saved to.
constexpr int kSlotOrdinary = 9101, kSlotQuarter = 9102, kSlotBound = 9103, kSlotAll = 9104;

// The log's last line after an orderly end, and the watchdog's lines.
constexpr const char* kCleanEnd = "[Platform] - shutdown complete: the program ends normally\n";
constexpr const char* kWatchdogLines[] = {"[Platform] - the quit was not taken",
                                          "[Platform] - the shutdown took more than"};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The goal lines' words, which a table's process and (for one that ended
// without them) the parent print alike.
std::string FrameGoalWhat(Rendering r, const Way& way, bool overOrdinary) {
  return std_Format("%s, %s: frame at the bound / %s (single-threaded, the thread's CPU)",
                    kRenderingName[r], way.words,
                    overOrdinary ? "the yard's ordinary frame" : "frame at a quarter");
}
constexpr const char* kRefusedWhat =
    "a refused add at the bound / at a quarter with its books at the bound (the thread's CPU)";
std::string SignalWhat(Rendering r) {
  return std_Format(
      "%s: SIGTERM at the bound ends the program in order (status 0, its own shutdown)",
      kRenderingName[r]);
}
std::string AllWhat(Rendering r) {
  return std_Format(
      "%s: frame with every table at its bound / the yard's ordinary frame (single-threaded, the "
      "thread's CPU)",
      kRenderingName[r]);
}

// ---- A table, as the census tells it ---------------------------------------------

struct TableInfo {
  std::string name;
  std::string area;
  int64_t bound = 0;
  std::string fill;  // its fill script for one more than its bound; empty: why
  std::string why;
};

// ---- The game in this process ---------------------------------------------------

// The table this process measures (empty: every table at once), found by
// its name each time: a table that lives in a per-instance object (the
// script runtime's tasks) is another object after a load.
std::string g_tableName;
int64_t g_ordinaryLive = 0;    // what the yard's ordinary game holds
int64_t g_live[kFills] = {};   // what each fill holds
std::string g_broken[kFills];  // why a fill could not be made
// Why a fill has nothing to time by what the table is (its save keeps none
// of the fill's entries): its goal lines are said, not missed.
std::string g_inapplicable[kFills];
Fill g_fill = kOrdinary;
bool g_recycles = false;  // a full table gives an ended entry's place to a new one
constexpr const char* kGivesEndedPlaces =
    "at its bound the table gives the place of an entry that has ended to the new one, and "
    "stays at its bound: a script's add is not refused";
Rendering g_rendering = kNew;

stdLiveTable* Table() {
  return g_tableName.empty() ? nullptr : stdLiveTable::Find(g_tableName.c_str());
}

// The table, or null with why when the game lists it no more.
stdLiveTable* TableOr(std::string* why) {
  stdLiveTable* t = Table();
  if (!t) *why = "the game lists the table no more";
  return t;
}

// The cross-fade between the renderings runs on the render hooks' clock: a
// change of rendering moves that clock on by a second, so that the fade is
// over at the next frame and the frames timed after it draw one rendering.
double (*g_hooksClock)(void) = nullptr;
double g_clockAhead = 0;
double HooksClock(void) {
  return g_hooksClock() + g_clockAhead;
}

void Ticks(int n) {
  for (int i = 0; i < n; ++i) voskdemo_Tick();
  glFinish();
}

// The demo's own switch of rendering (its F2), so that the scene follows it
// as for a player (Quill's planar shadow in the classic one).
bool Show(Rendering r, std::string* why) {
  if (r == g_rendering) return true;
  if (!livetables::RunChunk("toggle_rendering()\n", why)) return false;
  g_rendering = r;
  g_clockAhead += 1000;
  Ticks(kFramesBuilt);
  const float fade = kv_RenderHooks_GetFadeValue();
  if (fade != (r == kClassic ? 1.0f : 0.0f)) {
    *why = std_Format("the %s was not shown after the switch (cross-fade at %.2f)",
                      kRenderingName[r], fade);
    return false;
  }
  return true;
}

// A new game, as the scripts' New starts it. Its opening iris (the demo's
// BOOT opens one over a second of game time) redraws the whole picture in
// every frame it runs, and a load does not end it: the load waits for it,
// so that the frames timed after the load are the loaded game's own, as the
// yard's ordinary frames are (else a fill by a save is timed in the iris
// and the fill by script is not).
void NewGame() {
  drevMain_RequestNewGame();
  GLBench_DispatchUntilIdle();
  Ticks(kFramesBuilt);
  for (int i = 0; i < kMostIrisFrames && !drevRender_IsIrisComplete(); ++i) voskdemo_Tick();
  glFinish();
}

// Fills the table by its script to hold `target` entries (from what it holds
// now), and with `onePast` asks for one more, which must be refused and
// counted; false with why when the script failed, added another number than
// that, or the table's Live() or Refused() does not say so. Asked for one
// past its bound, a table with a draw budget may stop short where the budget
// refuses an entry: it is filled then, when that one refusal is counted and
// one more entry (at what the fill's entries drew each) would pass the
// budget. A fill that stops anywhere else fails.
bool FillTo(stdLiveTable& table, int64_t target, bool onePast, std::string* why) {
  const int64_t before = table.Live(), drawnBefore = table.Drawn();
  const int64_t expected = std::max<int64_t>(0, target - before);
  const int64_t asked = expected + (onePast ? 1 : 0);
  const uint64_t refusedBefore = table.Refused();
  const int64_t filled = asked > 0 ? livetables::Fill(table, asked, why) : 0;
  if (filled < 0) return false;
  const uint64_t refused = table.Refused() - refusedBefore;
  const bool reached = filled == expected && refused == (onePast ? 1u : 0u);
  const int64_t budget = table.Declared().drawBound;
  const bool atBudget = onePast && budget > 0 && filled > 0 && filled < expected && refused == 1 &&
                        table.Drawn() + (table.Drawn() - drawnBefore) / filled > budget;
  // A full table that gives the place of an entry that has ended (an idle
  // sound's slot) to the one more: it stays at its bound, nothing refused.
  if (onePast && before + expected == table.Bound() &&
      livetables::TookEndedPlaces(table, asked, filled, refusedBefore))
    return true;
  if (table.Live() != before + filled || !(reached || atBudget)) {
    *why = std_Format(
        "%s: asked for %lld more of the %lld held%s, its fill script says it added %lld, the "
        "table holds %lld and counted %llu refused",
        table.Declared().name, static_cast<long long>(asked), static_cast<long long>(before),
        onePast ? " (one past the bound)" : "", static_cast<long long>(filled),
        static_cast<long long>(table.Live()), static_cast<unsigned long long>(refused));
    if (budget > 0) {
      *why += std_Format(", its entries drawing %lld of the budget of %lld %s",
                         static_cast<long long>(table.Drawn()), static_cast<long long>(budget),
                         table.Declared().drawUnit);
    }
    return false;
  }
  return true;
}

// Every table to its bound, in the order they registered; a table that
// another's bound keeps short of its own (an actor's costume is a costume
// instance) is said, not refused.
bool FillAll(std::string* why, bool say) {
  for (size_t i = 0; i < stdLiveTable::Count(); ++i) {
    stdLiveTable& t = *stdLiveTable::At(i);
    const char* name = t.Declared().name;
    if (!t.Declared().fillScript) {
      if (say) std::printf("%-16s %s: no fill script, left as the yard has it\n", kAllLabel, name);
      continue;
    }
    const int64_t asked = t.Bound() - t.Live();
    const int64_t filled = asked > 0 ? livetables::Fill(t, asked, why) : 0;
    if (filled < 0) {
      *why = std::string(name) + ": " + *why;
      return false;
    }
    if (say) {
      std::printf(
          "%-16s %s: %lld of its bound of %lld%s\n", kAllLabel, name,
          static_cast<long long>(t.Live()), static_cast<long long>(t.Bound()),
          t.Live() < t.Bound() ? " (kept short by another table's bound or its budget)" : "");
    }
  }
  return true;
}

// Whether the table holds after a load what the game saved held.
bool CheckLive(Fill f, std::string* why) {
  const stdLiveTable* t = TableOr(why);
  if (!t) return false;
  if (t->Live() == g_live[f]) return true;
  *why = std_Format("after the load the table holds %lld, where the game saved held %lld",
                    static_cast<long long>(t->Live()), static_cast<long long>(g_live[f]));
  return false;
}

// Puts the game in the fill `f`; false with why when it could not be.
bool Enter(Fill f, std::string* why) {
  if (!g_broken[f].empty() || !g_inapplicable[f].empty()) {
    *why = g_broken[f].empty() ? g_inapplicable[f] : g_broken[f];
    return false;
  }
  if (f == g_fill) return true;
  g_fill = f;  // a failure below leaves the game in no fill of the list
  bool ok = true;
  stdLiveTable* t = nullptr;
  switch (f) {
    case kOrdinary:
      ok = GLBench_Load(kSlotOrdinary);
      break;
    case kQuarterScript:
    case kBoundScript:
      ok = GLBench_Load(kSlotOrdinary) && (t = TableOr(why)) && FillTo(*t, g_live[f], false, why);
      break;
    case kQuarterSave:
    case kBoundSave:
      NewGame();
      ok = GLBench_Load(f == kQuarterSave ? kSlotQuarter : kSlotBound) && CheckLive(f, why);
      break;
    case kAllBound:
      ok = GLBench_Load(kSlotOrdinary) && FillAll(why, false);
      break;
    case kFills:
      break;
  }
  if (!ok) {
    if (why->empty()) *why = "a load of its save failed";
    g_fill = kFills;
    return false;
  }
  Ticks(kFramesBuilt);
  return true;
}

// ---- The runs ---------------------------------------------------------------------

void BM_Frames(benchmark::State& state, Fill f, Rendering r) {
  std::string why;
  if (!Enter(f, &why) || !Show(r, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const double at = SteadySeconds();
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    voskdemo_Tick();
    glFinish();
    state.SetIterationTime(ThreadCpuSeconds() - start);
  }
  // The frames timed are of the fill only while it holds: entries that end
  // by themselves (a say-line's time runs out) would leave a lighter frame.
  // The yard's own entries may end; the fill's may not.
  const stdLiveTable* t = f == kAllBound || f == kOrdinary ? nullptr : TableOr(&why);
  if (t && t->Live() + g_ordinaryLive < g_live[f]) {
    why = std_Format(
        "the table held %lld after its frames, where its fill held %lld: entries ended "
        "while the frames were timed",
        static_cast<long long>(t->Live()), static_cast<long long>(g_live[f]));
    g_fill = kFills;
    state.SkipWithError(why.c_str());
    return;
  }
  state.counters["at_s"] = at;
}

// The refused adds of one repetition: the table's fill script for one entry,
// made a function and called kRefusedBatch times.
std::string RefusedBatch(std::string* why) {
  const stdLiveTable* t = TableOr(why);
  if (!t) return {};
  const std::string one = livetables::FillScript(*t, 1, why);
  if (one.empty()) return {};
  return "function bench_refused_add()\n" + one +
         "\nend\n"
         "local i, added = 0, 0\n"
         "while i < " +
         std::to_string(kRefusedBatch) +
         " do\n"
         "  bench_refused_add()\n"
         "  added = added + table_filled\n"
         "  i = i + 1\n"
         "end\n"
         "table_filled = added\n";
}

// Whether the adds of a batch at the bound show a full table that gives the
// place of an entry that has ended (an idle sound's slot) to the new one:
// some add was taken, not every one refused, and the table holds no more
// than its bound. (A fill script whose entries are files of its own runs out
// of them after a few such adds; each start that then fails has given a
// place up all the same, so the table may hold one less.)
bool GivesEndedPlaces(const stdLiveTable& t, int64_t added, uint64_t refused) {
  return added > 0 && refused < kRefusedBatch && t.Live() <= t.Bound();
}

void BM_Refused(benchmark::State& state, Fill f) {
  std::string why;
  const std::string batch = RefusedBatch(&why);
  stdLiveTable* table = nullptr;
  if (g_recycles) {
    state.SkipWithError(kGivesEndedPlaces);
    return;
  }
  if (batch.empty() || !Enter(f, &why) || !(table = TableOr(&why))) {
    state.SkipWithError(why.c_str());
    return;
  }
  stdLiveTable& t = *table;
  const int64_t live = t.Live(), drawn = t.Drawn();
  // At a quarter the books say the bound: Admit refuses as it does there.
  t.SetLive(t.Bound(), drawn);
  // A full table that gives an ended entry's place to the new one refuses
  // no add a script makes while one of its entries has ended: the refused
  // add is not applicable to it. Its entries may end during any batch.
  const auto recycles = [&](int64_t added, uint64_t refused) {
    if (f != kBoundScript || !GivesEndedPlaces(t, added, refused)) return false;
    g_recycles = true;
    t.SetLive(live, drawn);
    g_fill = kFills;  // what the game holds now is no fill of the list
    state.SkipWithError(kGivesEndedPlaces);
    return true;
  };
  // One batch untimed first: the game was just loaded (and filled), and the
  // first refusals of a game log their line and meet the caches cold.
  const uint64_t refusedBefore = t.Refused();
  livetables::RunChunk(batch, &why);
  if (recycles(livetables::TableFilled(), t.Refused() - refusedBefore)) return;
  const double at = SteadySeconds();
  for (auto _ : state) {
    const uint64_t refused = t.Refused();
    const double start = ThreadCpuSeconds();
    const bool ran = livetables::RunChunk(batch, &why);
    const double cpu = ThreadCpuSeconds() - start;
    const int64_t added = livetables::TableFilled();
    if (!ran || added != 0 || t.Live() != t.Bound() || t.Refused() - refused != kRefusedBatch) {
      if (ran && recycles(added, t.Refused() - refused)) return;
      if (ran) {
        why = std_Format(
            "the table's fill script for one entry, called at its bound, added %lld (the table "
            "holds %lld of its bound of %lld) and %llu of %d were counted refused: a fill script "
            "that frees an entry before it adds one, or a table that adds without asking Admit",
            static_cast<long long>(added), static_cast<long long>(t.Live()),
            static_cast<long long>(t.Bound()),
            static_cast<unsigned long long>(t.Refused() - refused), kRefusedBatch);
      }
      t.SetLive(live, drawn);
      g_fill = kFills;  // what the game holds now is no fill of the list
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(cpu / kRefusedBatch);
  }
  t.SetLive(live, drawn);
  state.counters["at_s"] = at;
}

// The runs' names as registered, and as the reporter keeps them (the
// library adds the fixed count of iterations and the manual time).
std::string FrameBench(Fill f, Rendering r) {
  return std_Format("%s/%s", kFillSlug[f], r == kNew ? "new" : "classic");
}
std::string FrameRun(Fill f, Rendering r) {
  return std_Format("%s/iterations:%d/manual_time", FrameBench(f, r).c_str(), kFramesTimed);
}
std::string RefusedBench(Fill f) {
  return std_Format("refused_%s", kFillSlug[f]);
}
std::string RefusedRun(Fill f) {
  return std_Format("%s/iterations:%d/manual_time", RefusedBench(f).c_str(), kRefusedBatches);
}

// Registers the fills' frames in rounds: within a round each fill in turn,
// its two renderings next to each other (in the order that saves a switch),
// and after a fill its refused adds; without the library's shuffling, so
// that each repetition's nearest in time is of its own round.
void RegisterRounds(const std::vector<Fill>& fills, bool refused) {
  Rendering shown = kNew;
  for (int round = 0; round < kRounds; ++round) {
    for (Fill f : fills) {
      const Rendering first = shown, second = shown == kNew ? kClassic : kNew;
      const bool refusedHere = refused && (f == kQuarterScript || f == kBoundScript);
      // The refused adds at the bound before its frames, at a quarter after.
      const auto refusedRun = [f] {
        benchmark::RegisterBenchmark(RefusedBench(f).c_str(), BM_Refused, f)
            ->UseManualTime()
            ->Iterations(kRefusedBatches)
            ->Unit(benchmark::kMicrosecond);
      };
      if (refusedHere && f == kBoundScript) refusedRun();
      for (Rendering r : {first, second}) {
        benchmark::RegisterBenchmark(FrameBench(f, r).c_str(), BM_Frames, f, r)
            ->UseManualTime()
            ->Iterations(kFramesTimed)
            ->Unit(benchmark::kMillisecond);
      }
      shown = second;
      if (refusedHere && f == kQuarterScript) refusedRun();
    }
  }
}

// The median of a run's repetitions, in the run's unit; 0 when it has none.
double Median(const RatioReporter& reporter, const std::string& run) {
  const auto found = reporter.realSamples.find(run);
  return found == reporter.realSamples.end() ? 0.0 : FramePhases_Median(found->second);
}

// What a frame goal that missed comes from: the frames' medians and the
// draws that reached GL in one frame of each.
std::string FrameFigures(const RatioReporter& reporter, Fill ours, Fill theirs, Rendering r) {
  int draws[2] = {-1, -1};
  const Fill fills[2] = {ours, theirs};
  for (int i = 0; i < 2; ++i) {
    std::string why;
    if (Enter(fills[i], &why) && Show(r, &why)) {
      draws[i] = FramePhases_DrawsOf([] { voskdemo_Tick(); });
    }
  }
  return std_Format(
      "the frame took %.2f ms against %.2f ms (the medians of their repetitions), %d "
      "draws against %d, load average %.1f",
      Median(reporter, FrameRun(ours, r)), Median(reporter, FrameRun(theirs, r)), draws[0],
      draws[1], LoadAverage());
}

// A frame goal, not measured when either run has no repetition.
void PrintFrameGoal(const RatioReporter& reporter, const char* label, const std::string& what,
                    Fill ours, Fill theirs, Rendering r, double goal) {
  const std::string a = FrameRun(ours, r), b = FrameRun(theirs, r);
  if (!reporter.timeline.count(a) || !reporter.timeline.count(b)) {
    const std::string why = reporter.WhyNotMeasured({a, b});
    PrintUnmeasured(label, what.c_str(), goal, false, why.empty() ? "no run timed" : why);
    return;
  }
  RatioReporter::PairSpread spread;
  const double ratio = reporter.PairedRatio(a, b, &spread);
  PrintPairedGoal(reporter, a, b, label, what.c_str(), goal,
                  ratio > goal ? FrameFigures(reporter, ours, theirs, r) : std::string());
}

// Starts the window and the game in this process (a fresh one, forked from
// the program before it opened anything), and with `warm` its first
// seconds: false with the line said.
bool StartGame(bool warm) {
  if (!kv_Platform_InitWindow()) {
    std::printf("no window with an OpenGL 3.3 context (is there a display?)\n");
    return false;
  }
  if (!GLBench_StartGame()) return false;
  g_hooksClock = kv_RenderHooks_Host().getTimeMs;
  kvRenderHooksHost host = kv_RenderHooks_Host();
  host.getTimeMs = HooksClock;
  kv_RenderHooks_SetHost(&host);
  // The iris opens, the walk starts and the title's four seconds pass, so
  // that the yard's ordinary game holds only what stays.
  const double start = SteadySeconds();
  while (warm && SteadySeconds() - start < kWarmUpSeconds) Ticks(1);
  g_rendering = kv_RenderHooks_GetFadeValue() > 0.5f ? kClassic : kNew;
  return true;
}

// The goal lines of a table whose runs did not happen.
void PrintTableUnmeasured(const char* label, const std::string& why) {
  for (Rendering r : {kNew, kClassic}) {
    for (const Way& way : kWays) {
      PrintUnmeasured(label, FrameGoalWhat(r, way, true).c_str(), kBoundGoal, false, why);
      PrintUnmeasured(label, FrameGoalWhat(r, way, false).c_str(), kLinearGoal, false, why);
    }
  }
  PrintUnmeasured(label, kRefusedWhat, kRefusedGoal, false, why);
}

// Makes the table's fills once, each checked, and saves them: the yard's
// ordinary game, the bound by script (and one add more, which must be
// refused) and a quarter of it, each loaded back after a new game. Where the
// table's draw budget stops the bound's fill, the quarter is of the entries
// the budget admitted, so that the two frames differ as a quarter of the
// budget and the whole of it do.
void MakeFills() {
  std::string why;
  const char* name = g_tableName.c_str();
  const stdLiveTable* table = Table();
  if (!table || !GLBench_Save(kSlotOrdinary)) {
    for (std::string& b : g_broken) {
      b = table ? "the yard's ordinary game could not be saved" : "the game lists no such table";
    }
    return;
  }
  g_ordinaryLive = g_live[kOrdinary] = table->Live();
  const int64_t bound = table->Bound();
  int64_t quarter = bound / 4;
  // What the load of each save held: the quarter's, the bound's.
  int64_t loaded[2] = {-1, -1};
  const Fill scripts[2] = {kQuarterScript, kBoundScript}, saves[2] = {kQuarterSave, kBoundSave};
  const int slots[2] = {kSlotQuarter, kSlotBound};
  for (int i : {1, 0}) {
    const Fill s = scripts[i], v = saves[i];
    why.clear();
    const double start = SteadySeconds();
    // The bound's fill asks for one more, which is refused and counted.
    stdLiveTable* t = nullptr;
    if (!GLBench_Load(kSlotOrdinary) || !(t = TableOr(&why)) ||
        !FillTo(*t, i ? bound : std::max(quarter, g_ordinaryLive), i == 1, &why)) {
      g_broken[s] = g_broken[v] =
          "the fill by script failed: " + (why.empty() ? "the yard's save did not load" : why);
      continue;
    }
    g_live[s] = t->Live();
    const bool budgetStopped = i == 1 && t->Live() < bound;
    // A quarter of the entries the budget admitted the fill, beside the yard's.
    if (budgetStopped) quarter = g_ordinaryLive + (t->Live() - g_ordinaryLive + 3) / 4;
    std::printf("%-16s by script to %s: %lld of its bound of %lld%s, in %.2f s\n", name,
                i ? "the bound" : "a quarter", static_cast<long long>(t->Live()),
                static_cast<long long>(bound),
                budgetStopped ? " (its draw budget admits no more: the quarter is of these)" : "",
                SteadySeconds() - start);
    Ticks(kFramesBuilt);
    if (!(t = TableOr(&why))) {
      g_broken[v] = why;
      continue;
    }
    g_live[v] = t->Live();
    if (!GLBench_Save(slots[i])) {
      g_broken[v] = "the game filled by script could not be saved";
      continue;
    }
    NewGame();
    if (!GLBench_Load(slots[i])) {
      g_broken[v] = "the save of the fill did not load back: the load failed";
    } else if ((t = TableOr(&why))) {
      loaded[i] = t->Live();
    } else {
      g_broken[v] = why;
    }
  }
  // A table whose save keeps none of the entries its fill made (the loads
  // of both saves hold no more than the yard's ordinary game did) has no
  // fill by a save to time: said, not missed. A load that holds some of them
  // but not all has lost entries, and misses.
  const bool keepsNone = loaded[0] >= 0 && loaded[1] >= 0 && loaded[0] <= g_ordinaryLive &&
                         loaded[1] <= g_ordinaryLive && g_live[kBoundSave] > g_ordinaryLive;
  for (int i : {0, 1}) {
    const Fill v = saves[i];
    if (loaded[i] < 0 || loaded[i] == g_live[v]) continue;
    const std::string held =
        std_Format("the game saved held %lld and its load holds %lld (the yard's own game %lld)",
                   static_cast<long long>(g_live[v]), static_cast<long long>(loaded[i]),
                   static_cast<long long>(g_ordinaryLive));
    if (keepsNone) {
      g_inapplicable[v] = "a save keeps none of the entries the table's fill script makes: " + held;
    } else {
      g_broken[v] = "the save of the fill did not load back as it was: " + held;
    }
  }
  g_fill = kFills;
}

// One table whole, in this process: its fills made, their frames and
// refused adds timed in rounds, and its goal lines. Answers the exit status.
int MeasureTable(const std::string& name) {
  const char* label = name.c_str();
  if (!StartGame(true)) {
    PrintTableUnmeasured(label, "no window or game (the lines above)");
    return 1;
  }
  g_tableName = name;
  if (!Table()) {
    PrintTableUnmeasured(label, "the game started again lists no such table");
    return 1;
  }
  const stdLiveTable::Declaration d = Table()->Declared();
  std::printf("%-16s bound %lld (%s); one entry costs a frame: %s", label,
              static_cast<long long>(d.bound), d.area, d.entryCost ? d.entryCost : "(not said)");
  if (d.drawBound > 0) {
    std::printf("; draw budget %lld %s", static_cast<long long>(d.drawBound), d.drawUnit);
  }
  std::printf("\n");
  MakeFills();
  std::printf("%-16s the yard holds %lld\n", label, static_cast<long long>(g_ordinaryLive));
  std::fflush(stdout);
  // A way of filling that has nothing to time is not run.
  const auto inapplicable = [](const Way& way) -> const std::string& {
    return g_inapplicable[way.bound].empty() ? g_inapplicable[way.quarter]
                                             : g_inapplicable[way.bound];
  };
  std::vector<Fill> fills = {kOrdinary};
  for (const Way& way : kWays) {
    if (inapplicable(way).empty()) fills.insert(fills.end(), {way.quarter, way.bound});
  }
  RegisterRounds(fills, true);
  RatioReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (Rendering r : {kNew, kClassic}) {
    for (const Way& way : kWays) {
      const std::string& why = inapplicable(way);
      const std::string overOrdinary = FrameGoalWhat(r, way, true);
      const std::string overQuarter = FrameGoalWhat(r, way, false);
      if (!why.empty()) {
        PrintNotApplicable(label, overOrdinary.c_str(), kBoundGoal, false, why);
        PrintNotApplicable(label, overQuarter.c_str(), kLinearGoal, false, why);
        continue;
      }
      PrintFrameGoal(reporter, label, overOrdinary, way.bound, kOrdinary, r, kBoundGoal);
      PrintFrameGoal(reporter, label, overQuarter, way.bound, way.quarter, r, kLinearGoal);
    }
  }
  const std::string atBound = RefusedRun(kBoundScript), atQuarter = RefusedRun(kQuarterScript);
  if (g_recycles) {
    PrintNotApplicable(label, kRefusedWhat, kRefusedGoal, false, kGivesEndedPlaces);
  } else if (!reporter.timeline.count(atBound) || !reporter.timeline.count(atQuarter)) {
    const std::string why = reporter.WhyNotMeasured({atBound, atQuarter});
    PrintUnmeasured(label, kRefusedWhat, kRefusedGoal, false, why.empty() ? "no run timed" : why);
  } else {
    PrintPairedGoal(
        reporter, atBound, atQuarter, label, kRefusedWhat, kRefusedGoal,
        std_Format("a refused add took %.3f us at the bound and %.3f us at a quarter (the "
                   "medians of their repetitions)",
                   Median(reporter, atBound), Median(reporter, atQuarter)));
  }
  std::fflush(stdout);
  voskdemo_Shutdown();
  return GoalsExitStatus();
}

// Every table at its bound at once, against the yard's ordinary frame.
int MeasureAll() {
  const char* label = kAllLabel;
  std::string why;
  if (!StartGame(true)) {
    why = "no window or game (the lines above)";
  } else if (!GLBench_Save(kSlotOrdinary)) {
    why = "the yard's ordinary game could not be saved";
  } else if (!FillAll(&why, true)) {
    why = "a fill script failed: " + why;
  }
  if (!why.empty()) {
    for (Rendering r : {kNew, kClassic}) {
      PrintUnmeasured(label, AllWhat(r).c_str(), kAllGoal, false, why);
    }
    return 1;
  }
  g_fill = kAllBound;
  RegisterRounds({kOrdinary, kAllBound}, false);
  RatioReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (Rendering r : {kNew, kClassic}) {
    PrintFrameGoal(reporter, label, AllWhat(r), kAllBound, kOrdinary, r, kAllGoal);
  }
  std::fflush(stdout);
  voskdemo_Shutdown();
  return GoalsExitStatus();
}

// ---- Processes ------------------------------------------------------------------------

// Runs `work` in a child process (the engine starts once per process) and
// answers its exit status, or 128 and the signal that ended it; what the
// child writes to `out` comes back in `*text`. The game's own messages on
// standard error go to the file `errors`, whose last lines are printed when
// the child did not end with a status of its own.
template <typename Work>
int InChild(const fs::path& errors, Work work, std::string* text = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return 126;
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return 126;
  }
  if (pid == 0) {
    close(fds[0]);
    const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, 2);
    std::string out;
    const int status = work(&out);
    size_t at = 0;
    while (at < out.size()) {
      const ssize_t n = write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    std::fflush(stdout);
    _exit(status);
  }
  close(fds[1]);
  char piece[4096];
  for (ssize_t n; (n = read(fds[0], piece, sizeof piece)) > 0;) {
    if (text) text->append(piece, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (code > 1) {
    const std::string said = ReadFile(errors);
    size_t from = said.size();
    for (int lines = 0; lines < 20 && from > 0; ++lines) from = said.rfind('\n', from - 1);
    std::printf("the process ended with status %d; the last lines of its standard error:\n%s\n",
                code, said.substr(from == std::string::npos ? 0 : from).c_str());
  }
  return code;
}

// Each process starts the game as new: the saves and settings an earlier
// one left go (a start resumes the last save), the shader programs it
// linked stay.
void ForgetSaves(const fs::path& game) {
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(game / "Saves", ignored)) {
    if (entry.path().filename() != "ProgramCache") fs::remove_all(entry.path(), ignored);
  }
}

// The tables a game lists, from a game started in a child: each one's name,
// bound and fill script for its whole bound, one field a line.
int Census(std::string* out) {
  if (!StartGame(false)) return 1;
  for (size_t i = 0; i < stdLiveTable::Count(); ++i) {
    const stdLiveTable& t = *stdLiveTable::At(i);
    std::string why;
    // One more than the bound: the last is refused, and the log says so.
    const std::string fill = livetables::FillScript(t, t.Bound() + 1, &why);
    *out += std::string(t.Declared().name) + '\x1f' + t.Declared().area + '\x1f' +
            std::to_string(t.Bound()) + '\x1f' + fill + '\x1f' + why + '\x1e';
  }
  voskdemo_Shutdown();
  return 0;
}

std::vector<TableInfo> ParseCensus(const std::string& text) {
  std::vector<TableInfo> tables;
  std::stringstream records(text);
  for (std::string record; std::getline(records, record, '\x1e');) {
    std::vector<std::string> fields;
    std::stringstream in(record);
    for (std::string field; std::getline(in, field, '\x1f');) fields.push_back(field);
    fields.resize(5);
    tables.push_back({fields[0], fields[1], std::atoll(fields[2].c_str()), fields[3], fields[4]});
  }
  return tables;
}

// SIGTERM to the staged program with the table at its bound (see the top of
// the file), in a folder of its own under `root`.
struct SignalRun {
  pid_t pid = -1;
  fs::path folder;
  std::string why;  // not measured, and why
};

SignalRun StartSignalRun(const TableInfo& table, Rendering r, const fs::path& root,
                         const fs::path& game) {
  SignalRun run;
  run.folder = root / ("sigterm_" + BenchSlug(table.name) + (r == kNew ? "_new" : "_classic"));
  std::error_code error;
  fs::remove_all(run.folder, error);
  fs::create_directories(run.folder, error);
  if (table.fill.empty()) {
    run.why = table.why;
    return run;
  }
  if (error || !GLBench_CopyGameFolder(run.folder, true) || !livetables::PutFillFiles(run.folder)) {
    run.why = "the game folder could not be copied";
    return run;
  }
  // The shader programs the other runs linked, so that the start does not
  // link them again.
  fs::copy(game / "Saves" / "ProgramCache", run.folder / "Saves" / "ProgramCache",
           fs::copy_options::recursive, error);
  error.clear();  // none yet: the program links them
  fs::rename(run.folder / "_system.lua", run.folder / "bench_demo.lua", error);
  const std::string boot = std_Format(
      "dofile(\"bench_demo.lua\")\n"
      "bench_demo_boot = BOOT\n"
      "function BOOT(resume, parameter)\n"
      "  WriteRegistryValue(\"RenderingMode\", %d)\n"
      "  bench_demo_boot(resume, parameter)\n"
      "  start_task(bench_fill_task)\n"
      "end\n"
      "function bench_fill_task()\n"
      "  local frames = 0\n"
      "  while frames < 30 do frames = frames + 1 break_here() end\n"
      "  table_filled = nil\n"
      "  dofile(\"bench_fill.lua\")\n"
      "  PrintMessage(\"[Bench] - filled \" .. tostring(table_filled) .. \"\\n\")\n"
      "  while 1 do break_here() end\n"
      "end\n",
      r == kClassic ? 1 : 0);
  std::ofstream(run.folder / "_system.lua", std::ios::binary) << boot;
  std::ofstream(run.folder / "bench_fill.lua", std::ios::binary) << table.fill;
  if (error) {
    run.why = "the boot script could not be put in place: " + error.message();
    return run;
  }
  const std::string program = (run.folder / "VoskQuorvale").string();
  const std::string messages = (run.folder / "messages.txt").string();
  std::fflush(stdout);
  run.pid = fork();
  if (run.pid == 0) {
    const int fd = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_WRONLY);
    if (fd < 0 || dup2(fd, 2) < 0 || null < 0 || dup2(null, 1) < 0) _exit(126);
    // The priority the benchmark was started with, not one it was asked for.
    setpriority(PRIO_PROCESS, 0, BenchStartedNice());
    execl(program.c_str(), program.c_str(), "-w", "-log", "-b", "bench", nullptr);
    _exit(127);
  }
  if (run.pid < 0) run.why = "no process for the program";
  return run;
}

// The SIGTERM goal's line when the run did not happen.
void PrintSignalUnmeasured(const char* label, const std::string& what, const std::string& why) {
  std::printf("%-16s %s (goal: yes): not measured\n", label, what.c_str());
  std::printf("%-16s misses its goal on this run: %s\n", label, why.c_str());
  ++g_goalsMissed;
}

bool Ended(pid_t pid, int* status) {
  return waitpid(pid, status, WNOHANG) == pid;
}

// Waits for the fill, sends SIGTERM and judges the end; prints the goal line.
void FinishSignalRun(SignalRun& run, const TableInfo& table, Rendering r) {
  const std::string what = SignalWhat(r);
  const char* label = table.name.c_str();
  if (run.pid <= 0) {
    PrintSignalUnmeasured(label, what, run.why);
    return;
  }
  using Clock = std::chrono::steady_clock;
  int status = 0;
  bool ended = false;
  const auto filledBy = Clock::now() + std::chrono::duration<double>(kFillCapSeconds);
  std::string messages;
  while (!(ended = Ended(run.pid, &status)) && Clock::now() < filledBy) {
    messages = ReadFile(run.folder / "messages.txt");
    if (messages.find("[Bench] - filled ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const size_t filledAt = messages.find("[Bench] - filled ");
  if (ended || filledAt == std::string::npos) {
    if (!ended) {
      kill(run.pid, SIGKILL);
      waitpid(run.pid, &status, 0);
    }
    PrintSignalUnmeasured(
        label, what,
        ended ? std_Format("the program ended (status %d) before its fill did",
                           WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status))
              : std_Format("the program did not fill the table within %.0f s", kFillCapSeconds));
    return;
  }
  // A few frames at the bound, then the signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string filled =
      messages.substr(filledAt + 17, messages.find('\n', filledAt) - filledAt - 17);
  const auto sent = Clock::now();
  kill(run.pid, SIGTERM);
  const auto cap = sent + std::chrono::duration<double>(kSignalCapSeconds);
  while (!(ended = Ended(run.pid, &status)) && Clock::now() < cap) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
  if (!ended) {
    kill(run.pid, SIGKILL);
    waitpid(run.pid, &status, 0);
  }
  const std::string log = ReadFile(run.folder / "Vosk.log");
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::string watchdog;
  for (const char* line : kWatchdogLines) {
    const size_t at = log.find(line);
    if (at != std::string::npos && watchdog.empty()) {
      watchdog = log.substr(at, log.find('\n', at) - at);
    }
  }
  // At its bound: the log holds the table's refusal, or the fill added more
  // than the bound, every add taken (a full table that gives the place of an
  // entry that has ended to the new one refuses none).
  const bool reached =
      log.find(livetables::RefusalHead(table.area, table.name)) != std::string::npos ||
      std::atoll(filled.c_str()) > table.bound;
  std::string why;
  if (!reached) {
    why = "the fill added " + filled +
          " and the log holds no refusal of the table's: it is "
          "not known to be at its bound";
    PrintSignalUnmeasured(label, what, why);
    return;
  }
  const bool orderly = ended && code == 0 && log.ends_with(kCleanEnd) && watchdog.empty();
  if (!ended) {
    why = std_Format("the program still ran %.0f s after SIGTERM (ended by SIGKILL)",
                     kSignalCapSeconds);
  } else if (!watchdog.empty()) {
    why = std_Format("the watchdog ended it (status %d): \"%s\"", code, watchdog.c_str());
  } else if (code != 0) {
    why = std_Format("it ended with status %d", code);
  } else if (!log.ends_with(kCleanEnd)) {
    why = "its log does not end with the orderly end's line";
  }
  std::printf(
      "%-16s %s (goal: yes): %s, in %.2f s after the signal (status %d; the fill added %s)\n",
      label, what.c_str(), orderly ? "yes" : "no", seconds, code, filled.c_str());
  if (!orderly) {
    std::printf("%-16s misses its goal on this run: %s\n", label, why.c_str());
    ++g_goalsMissed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* threads = std::getenv("LP_NUM_THREADS");
  if (!threads || std::strcmp(threads, "0") != 0) {
    // The goals are of the thread's CPU time with the rasterizer on it alone.
    return GLBench_RunSingleThreaded(argv) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  SetBenchPriority("table_cost");
  // One game folder for every process of the run, in turn (one program per
  // folder): the shader programs linked by the first are loaded by the rest.
  const std::string game = GLBench_EnterFreshGameFolder();
  if (game.empty() || !livetables::PutFillFiles(game)) {
    PrintUnmeasured("table_cost", "tables measured", 0, false, "no game folder (the line above)");
    return 1;
  }
  const fs::path root = fs::path(game) / "bench_runs";
  ForgetSaves(game);
  std::string census;
  std::error_code made;
  fs::create_directories(root, made);
  const int listed = InChild(root / "census.stderr", Census, &census);
  const std::vector<TableInfo> tables = ParseCensus(census);
  if (listed != 0) {
    PrintUnmeasured("table_cost", "tables measured", 0, false,
                    std_Format("the game that lists the tables did not start (status %d)", listed));
    return 1;
  }
  std::printf("table_cost: %zu tables listed:", tables.size());
  for (const TableInfo& t : tables) {
    std::printf(" %s (%lld)", t.name.c_str(), static_cast<long long>(t.bound));
  }
  std::printf("\n");
  if (tables.empty()) {
    PrintUnmeasured("table_cost", "tables measured", 1, true,
                    "the game lists no table of the kind: nothing is checked");
  }
  int missed = 0;
  for (const TableInfo& t : tables) {
    if (t.why == livetables::kNoFillScript) {
      std::printf("%-16s not filled: %s (the game's files fill it)\n", t.name.c_str(),
                  t.why.c_str());
      continue;
    }
    ForgetSaves(game);
    const int status = InChild(root / (BenchSlug(t.name) + ".stderr"),
                               [&](std::string*) { return MeasureTable(t.name); });
    if (status > 1) {
      PrintTableUnmeasured(
          t.name.c_str(),
          std_Format("its process ended without its goal lines (status %d)", status));
    } else if (status == 1) {
      ++missed;
    }
    SignalRun runs[kRenderings];
    for (Rendering r : {kNew, kClassic}) runs[r] = StartSignalRun(t, r, root, game);
    for (Rendering r : {kNew, kClassic}) FinishSignalRun(runs[r], t, r);
    std::error_code ignored;
    for (Rendering r : {kNew, kClassic}) fs::remove_all(runs[r].folder, ignored);
    std::fflush(stdout);
  }
  ForgetSaves(game);
  const int all =
      tables.empty() ? 2 : InChild(root / "all.stderr", [](std::string*) { return MeasureAll(); });
  if (all > 1) {
    for (Rendering r : {kNew, kClassic}) {
      PrintUnmeasured(
          kAllLabel, AllWhat(r).c_str(), kAllGoal, false,
          tables.empty() ? std::string("no table to fill")
                         : std_Format("its process ended without its goal lines (status %d)", all));
    }
  } else if (all == 1) {
    ++missed;
  }
  std::printf("load average %.2f\n", LoadAverage());
  benchmark::Shutdown();
  return missed > 0 ? 1 : GoalsExitStatus();
}
