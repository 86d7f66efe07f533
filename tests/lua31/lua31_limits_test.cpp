// The scripting runtime's limits: any long script work ends when the program
// is asked to quit, and no script can catch that, and the script heap's cap
// (which counts a compile as it runs) gives the allocating script the error
// "not enough memory" while the program and the other scripts go on.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../HostileSaves.h"
#include "lua31/lua31.h"
#include "lua31/lua31_State.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "std/std.h"

namespace {

HostServices g_hs;
lua_Descriptor g_desc;
std::string g_log;

int RunLua(const std::string& code) {
  FILE* f = std::fopen("limits.lua", "wb");
  std::fwrite(code.data(), 1, code.size(), f);
  std::fclose(f);
  return lua_dofile("limits.lua");
}

// Reads a global number (-1 when it is not one).
double Global(const char* name) {
  lua_beginblock();
  lua_Object o = lua_getglobal(name);
  const double value = lua_isnumber(o) ? lua_getnumber(o) : -1;
  lua_endblock();
  return value;
}

// How many lines of the text hold `part`.
int LinesWith(const std::string& text, std::string_view part) {
  int lines = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(start, end - start).find(part) != std::string_view::npos)
      ++lines;
    start = end + 1;
  }
  return lines;
}

// Engine functions of the tests' own: one asks the program to quit, one
// takes 2 ms, as a look-up in a folder of many files does.
void PostQuit() {
  kv_Platform_PostQuit();
}
void SlowCall() {
  SDL_Delay(2);
}
const lua_Reg kEngineRows[] = {{"PostQuit", PostQuit}, {"SlowCall", SlowCall}};

std::vector<uint8_t> g_saved;

int KeepSaved(void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  g_saved.insert(g_saved.end(), p, p + length);
  return 0;
}

// The running state's stream.
std::vector<uint8_t> Saved() {
  g_saved.clear();
  EXPECT_EQ(0, lua_Save(KeepSaved));
  return g_saved;
}

int Restore(const std::vector<uint8_t>& stream) {
  return lua_RestoreBytes(stream.data(), stream.size(), nullptr);
}

class ScriptLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HostServices_CopyDefaults(&g_hs);
    std_DefaultServices(&g_hs);
    std_Startup(&g_hs);
    ASSERT_EQ(0, SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override {
    g_log.clear();
    lua31::SetLogSink([](const char* text, size_t length) { g_log.append(text, length) += '\n'; });
    ASSERT_EQ(0, lua_Initialize(&g_hs, &g_desc));
    ASSERT_EQ(0, g_desc.startup());
    lua_strlibopen();
    lua_iolibopen();
    lua_openlib(kEngineRows, 2);
  }
  // A fresh runtime with the libraries.
  void Restart() {
    g_desc.shutdown();
    ASSERT_EQ(0, g_desc.startup());
    lua_strlibopen();
    lua_iolibopen();
    lua_openlib(kEngineRows, 2);
  }
  // In a fresh runtime, runs `prelude` and the chunk `text`, compiled by a
  // script's dostring or (`restored`) by a restore that compiles it again as
  // a saved chunk; the compile holds at most `nodes` syntax nodes at once.
  void RunHoldingNodes(const std::string& text, const std::string& prelude, bool restored,
                       size_t nodes) {
    Restart();
    lua31::g_compileNodesPeak = 0;
    if (restored) {
      // The restored state holds the saved chunk's closure and `print`.
      ASSERT_EQ(0, Restore(hostile::RuntimeStateAt(lua31::TAG_FIRST_NEW + 1, 0, "print", &text)))
          << g_log;
      EXPECT_LE(lua31::g_compileNodesPeak, nodes);
      ASSERT_EQ(0, RunLua(prelude + " f()")) << g_log;
    } else {
      ASSERT_EQ(0, RunLua(prelude + " dostring([[" + text + "]])")) << g_log;
      EXPECT_LE(lua31::g_compileNodesPeak, nodes);
    }
  }
  void TearDown() override {
    SDL_FlushEvent(SDL_QUIT);
    lua_setmemorylimit(lua31::kDefaultHeapLimit);
    g_desc.shutdown();
    g_desc.uninitialize();
    lua31::SetLogSink(nullptr);
  }
};

// While a quit waits in the event queue, every kind of endless loop ends
// with an error: at the top of a chunk, in a task, in a handler the engine
// calls, and in a script that tries to catch the error (it cannot: nothing
// after its `call` runs). Every script the engine starts while the quit
// pends ends at once. Once the quit is taken, loops run to their end again.
TEST_F(ScriptLimits, EndlessLoopsEndWhenAQuitIsPending) {
  ASSERT_EQ(0, RunLua("function spin() while 1 do end end\n"
                      "function catcher()\n"
                      "  while 1 do call(spin, {}, 'x') caught = (caught or 0) + 1 end\n"
                      "end\n"
                      "start_task(function() repeat x = 1 until nil end)\n"
                      "start_task(function() done = 1 end)"));
  EXPECT_EQ(0, kv_Platform_QuitPending());
  kv_Platform_PostQuit();
  ASSERT_EQ(1, kv_Platform_QuitPending());

  lua_beginblock();
  EXPECT_EQ(1, lua_callfunction(lua_getglobal("catcher")));
  lua_endblock();
  EXPECT_EQ(-1, Global("caught"));
  EXPECT_EQ(1, RunLua("while 1 do end"));
  EXPECT_NE(g_log.find("stopped: the program is quitting"), std::string::npos) << g_log;
  lua_updatetasks(0);
  EXPECT_EQ(-1, Global("done"));
  EXPECT_NE(g_log.find("task 1 ended by an error: stopped: the program is quitting"),
            std::string::npos)
      << g_log;

  SDL_FlushEvent(SDL_QUIT);
  EXPECT_EQ(0, kv_Platform_QuitPending());
  EXPECT_EQ(0, RunLua("local i = 0 while i < 100000 do i = i + 1 end turns = i"));
  EXPECT_EQ(100000, Global("turns"));
}

// Work that never turns a loop of its own, or that the library and the
// compiler do on its behalf, ends as well while a quit pends; so does work
// that tries to outlast the quit from an error method or a `gc` tag method.
// Each case would run for seconds (or for ever); `after` is set only if it
// ran to its end, and the error method sees no quit error.
TEST_F(ScriptLimits, EveryLongScriptEndsWhenAQuitIsPending) {
  const struct {
    const char* name;
    const char* script;
  } kCases[] = {
      {"recursion", "function rec(n) if n > 0 then rec(n - 1) rec(n - 1) end end rec(26)"},
      {"nested foreach",
       "t = {} local i = 1 while i <= 80 do t[i] = i i = i + 1 end\n"
       "foreach(t, function() foreach(t, function() foreach(t, function()\n"
       "  foreach(t, function() end) end) end) end)"},
      {"backtracking strfind", "strfind(strrep('a', 30000), '.-b')"},
      {"gsub callbacks", "gsub(strrep('a', 8000000), '.', function(c) return c end)"},
      {"caught and entered again",
       "function spin() while 1 do end end\n"
       "local n = 0 while n < 100000 do call(spin, {}, 'x') n = n + 1 end"},
      {"error method spins",
       "function rec(n) if n > 0 then rec(n - 1) rec(n - 1) end end\n"
       "seterrormethod(function() rec(40) end)\n"
       "local n = 0 while n < 100 do call(error, {'x'}, 'x') n = n + 1 end"},
      {"gc method spins",
       "function rec(n) if n > 0 then rec(n - 1) rec(n - 1) end end\n"
       "local tag = newtag() settagmethod(tag, 'gc', function() rec(40) end)\n"
       "local n = 0 while n < 100 do settag({}, tag) collectgarbage() n = n + 1 end"},
      {"one long compile", "dostring(strrep('x = 1 ', 1000000))"},
      {"compiles in a loop",
       "local s = strrep('x = 1 ', 400000) local n = 0 while n < 20 do dostring(s) n = n + 1 end"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SDL_FlushEvent(SDL_QUIT);
    ASSERT_EQ(0, RunLua("after = nil quitSeen = nil\n"
                        "seterrormethod(function(m) if strfind(m, 'quitting') then quitSeen = 1 "
                        "end end)"));
    g_log.clear();
    kv_Platform_PostQuit();
    EXPECT_EQ(1, RunLua(std::string(c.script) + "\nafter = 1"));
    EXPECT_NE(g_log.find("stopped: the program is quitting"), std::string::npos) << g_log;
    EXPECT_EQ(-1, Global("after"));
    EXPECT_EQ(-1, Global("quitSeen"));
  }
}

// A fast loop leaves the clock read seldom (up to 1024 events apart), so a
// loop of slow calls after it must not wait for that many events: a
// collection weighs the objects it went through, and an engine function's
// call is followed by a read of the clock. Once the quit is asked for, the
// loop ends within a few calls of milliseconds each (the stride that the
// fast loop left held over a hundred of them).
TEST_F(ScriptLimits, SlowCallsAfterAFastLoopEndSoonWhenAQuitIsPending) {
  const struct {
    const char* name;
    const char* setup;
    const char* call;
  } kCases[] = {
      {"collections", "t = {} local i = 1 while i <= 50000 do t[i] = {} i = i + 1 end",
       "collectgarbage()"},
      {"engine calls", "", "SlowCall()"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SDL_FlushEvent(SDL_QUIT);
    ASSERT_EQ(0, RunLua(std::string(c.setup) +
                        "\ncalls = 0 local i = 0 while i < 300000 do i = i + 1 end"));
    g_log.clear();
    EXPECT_EQ(1, RunLua(std::string("PostQuit() while 1 do ") + c.call + " calls = calls + 1 end"));
    EXPECT_NE(g_log.find("stopped: the program is quitting"), std::string::npos) << g_log;
    EXPECT_LT(Global("calls"), 20);
    SDL_FlushEvent(SDL_QUIT);
    ASSERT_EQ(0, RunLua("t = nil collectgarbage()"));
  }
}

// The CPU time this thread spends in a chunk, in seconds.
double ThreadSeconds(const std::string& code, int* status) {
  timespec a{}, b{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  *status = RunLua(code);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  return static_cast<double>(b.tv_sec - a.tv_sec) +
         1e-9 * static_cast<double>(b.tv_nsec - a.tv_nsec);
}

// A string function or a join on 150 MB meets a quit asked for while it
// runs inside its pass (after a fast loop that left the clock read seldom):
// it ends within a small part of the time its whole work takes, measured on
// the same text in the same run (each giving its text back: the sanitizer's
// frees of large blocks cost alike on both sides).
TEST_F(ScriptLimits, LongStringWorkEndsInsideItsPassWhenAQuitIsPending) {
  lua_setmemorylimit(size_t{2} << 30);
  ASSERT_EQ(0, RunLua("s = strrep(strrep('a', 1000000), 150)"));
  const char* const kWork[] = {"strupper(s)", "format('%s!', s)", "s .. 'b'", "strsub(s, 2)",
                               "strrep(s, 1)"};
  for (const char* work : kWork) {
    SCOPED_TRACE(work);
    SDL_FlushEvent(SDL_QUIT);
    ASSERT_EQ(0, RunLua("local i = 0 while i < 300000 do i = i + 1 end"));
    int status = 0;
    const double cut = ThreadSeconds(std::string("PostQuit() local u = ") + work, &status);
    EXPECT_EQ(1, status);
    SDL_FlushEvent(SDL_QUIT);
    const double whole =
        ThreadSeconds(std::string("local u = ") + work + " u = nil collectgarbage()", &status);
    ASSERT_EQ(0, status) << g_log;
    EXPECT_LT(cut, whole / 3) << "the whole work: " << whole << " s";
  }
  ASSERT_EQ(0, RunLua("s = nil collectgarbage()"));
}

// Many tasks (tasks that start tasks make up to 16,384 alive) while a
// quit is pending: the first one the pass resumes ends with the quit error,
// and the rest end unresumed, in one line of the log, not one line each.
TEST_F(ScriptLimits, APendingQuitEndsTheRemainingTasksWithOneLine) {
  ASSERT_EQ(0, RunLua("ran = 0 local i = 0\n"
                      "while i < 1000 do start_task(function() ran = ran + 1 end) i = i + 1 end"));
  kv_Platform_PostQuit();
  EXPECT_EQ(1, RunLua("while 1 do end"));
  g_log.clear();
  lua_updatetasks(0);
  EXPECT_EQ(0, Global("ran"));
  EXPECT_EQ(1, LinesWith(g_log, "ended by an error: stopped: the program is quitting")) << g_log;
  EXPECT_EQ(1, LinesWith(g_log, "the program is quitting: 999 other tasks ended without running"))
      << g_log;
  EXPECT_EQ(2, LinesWith(g_log, "")) << g_log;
  EXPECT_TRUE(lua31::g_state->tasks.empty());
}

// A save of the whole state looks at a pending quit as it goes: it is
// abandoned with a line before it has handed the engine any of a state of
// some megabytes; once the quit is taken the same state saves whole.
size_t g_savedBytes = 0;
int CountSaved(void*, size_t length) {
  g_savedBytes += length;
  return 0;
}
TEST_F(ScriptLimits, APendingQuitAbandonsASaveOfTheState) {
  ASSERT_EQ(0, RunLua("big = {} local i = 1 while i <= 150000 do big[i] = i i = i + 1 end"));
  kv_Platform_PostQuit();
  g_savedBytes = 0;
  g_log.clear();
  EXPECT_EQ(1, lua_Save(CountSaved));
  EXPECT_EQ(0u, g_savedBytes);
  EXPECT_EQ(1, LinesWith(g_log, "lua_Save: abandoned at the quit")) << g_log;
  SDL_FlushEvent(SDL_QUIT);
  EXPECT_EQ(0, lua_Save(CountSaved));
  EXPECT_GT(g_savedBytes, size_t{150000} * 9);
}

// The string that a string function (or a long concatenation) is making
// counts in the script heap beside its argument while it makes it: with two
// copies of a 4.5 MB text past an 8 MB cap, each gets "not enough memory",
// and the charge is given back after.
TEST_F(ScriptLimits, AStringBeingMadeIsChargedToTheScriptHeap) {
  lua_setmemorylimit(size_t{8} << 20);
  ASSERT_EQ(0, RunLua("seterrormethod(function(m) lastError = m end)\n"
                      "s = strrep('a', 4500000) collectgarbage()"));
  const size_t before = lua31::g_state->heapBytes;
  for (const char* work :
       {"strupper(s)", "format('%s!', s)", "format('%q', s)", "gsub(s, 'a', 'b')", "s .. 'b'"}) {
    SCOPED_TRACE(work);
    EXPECT_EQ(0, RunLua(std::string("lastError = nil\n"
                                    "assert(call(function() return ") +
                        work +
                        " end, {}, 'x') == nil)\n"
                        "assert(lastError == 'not enough memory')\n"
                        "collectgarbage()"))
        << g_log;
    EXPECT_LE(lua31::g_state->heapBytes, before + (size_t{64} << 10));
  }
}

// Compiling is charged to the script heap while it runs: a script's
// dostring of a statement whose syntax tree would pass the cap (one long
// table constructor) gets "not enough memory" (the source itself is well
// inside it), the charge is given back whether the compile ends or fails,
// and the same text in smaller pieces compiles and runs.
TEST_F(ScriptLimits, CompilingIsChargedToTheScriptHeap) {
  lua_setmemorylimit(size_t{16} << 20);
  ASSERT_EQ(0,
            RunLua("seterrormethod(function(m) lastError = m end)\n"
                   "items = strrep('{1, 1, 1, 1}, ', 2000)\n"
                   "piece = 'x = {' .. items .. '}' text = 'x = {' .. strrep(items, 20) .. '}'"));
  const size_t before = lua31::g_state->heapBytes;
  EXPECT_EQ(0, RunLua("assert(call(dostring, {text}, 'x') == nil)\n"
                      "assert(lastError == 'not enough memory')"));
  EXPECT_LE(lua31::g_state->heapBytes, before + (size_t{1} << 20));
  EXPECT_EQ(0, RunLua("local n = 0 while n < 20 do x = nil dostring(piece) assert(x[2000][4] == 1) "
                      "n = n + 1 end done = 1"));
  EXPECT_EQ(1, Global("done"));
}

// A script at the size bound of what dofile reads compiles within the heap's
// default cap and runs, and the compile takes at most kHeapPerSourceByte
// bytes of the script heap for each byte of source at its peak (the source
// it keeps, its code, and its syntax tree): a chunk of many statements holds
// the tree of one at a time, and a long generated table (a dialogue table)
// holds its own.
TEST_F(ScriptLimits, AScriptAtItsSizeBoundCompilesWithinTheCap) {
  constexpr size_t kHeapPerSourceByte = 8;
  constexpr size_t kBound = lua31::kMaxScriptFileBytes;
  std::string lines;
  while (lines.size() + 4 <= kBound) lines += "x=1\n";
  // Dialogue records of a few hundred bytes each: as many as the list and
  // the constants a function may hold allow.
  std::string dialogue = "Dialogue = {\n";
  for (int id = 1;; ++id) {
    char head[96];
    std::snprintf(head, sizeof head, "{id = %d, who = \"GUY\", next = %d, text = \"Line %d: ", id,
                  id + 1, id);
    std::string record = head + std::string(330, 'a' + id % 26) + "\"},\n";
    if (dialogue.size() + record.size() + 2 > kBound) break;
    dialogue += record;
  }
  dialogue += "}\n";
  const struct {
    const char* what;
    const std::string& text;
    const char* check;
  } kCases[] = {
      {"statements", lines, "x"},
      {"a dialogue table", dialogue, "Dialogue"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    lua_setmemorylimit(lua31::kDefaultHeapLimit);
    ASSERT_EQ(0, RunLua(std::string(c.check) + " = nil collectgarbage()"));
    ASSERT_GT(c.text.size(), kBound - 1024);
    FILE* f = std::fopen("bound.lua", "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(c.text.data(), 1, c.text.size(), f), c.text.size());
    std::fclose(f);
    lua31::g_state->heapPeak = lua31::g_state->heapBytes;
    const size_t before = lua31::g_state->heapBytes;
    // A script's dofile, which the cap holds to.
    ASSERT_EQ(0, RunLua("assert(dofile('bound.lua') == 1)")) << g_log;
    const size_t peak = lua31::g_state->heapPeak - before;
    EXPECT_LE(peak, kHeapPerSourceByte * c.text.size()) << peak;
    std::printf("[ peak     ] %s: %zu bytes of script heap for %zu bytes of source\n", c.what, peak,
                c.text.size());
  }
  EXPECT_EQ(1, Global("x"));
  EXPECT_EQ(0, RunLua("assert(Dialogue[40000].id == 40000 and Dialogue[40000].who == 'GUY')"))
      << g_log;
  std::remove("bound.lua");
}

// A table that grows forever, a string that doubles forever and a task that
// collects forever each end with "not enough memory" (through the error
// method, as any error); the table built so far stays sound, the other tasks
// go on, and once the garbage is collected the heap has room again.
TEST_F(ScriptLimits, TheHeapCapEndsTheAllocatingScriptAndTheProgramGoesOn) {
  lua_setmemorylimit(size_t{24} << 20);
  ASSERT_EQ(0, RunLua("seterrormethod(function(m) lastError = m end)\n"
                      "start_task(function() local t, n = {}, 0 while 1 do n = n + 1 t[n] = {} end "
                      "end)\n"
                      "start_task(function() while 1 do beats = (beats or 0) + 1 break_here() end "
                      "end)"));

  EXPECT_EQ(1, RunLua("lastError = nil t = {} local i = 1 while 1 do t[i] = i i = i + 1 end"));
  EXPECT_EQ(0,
            RunLua("assert(lastError == 'not enough memory')\n"
                   "assert(t[1] == 1 and t[1000] == 1000)\n"
                   "local n = 1 while t[n + 1] do n = n + 1 end assert(n > 100000 and t[n] == n)\n"
                   "t = nil collectgarbage()"));
  EXPECT_EQ(1, RunLua("local s = 'x' while 1 do s = s .. s end"));
  EXPECT_EQ(0, RunLua("assert(call(function() local t, n = {}, 0 while 1 do n = n + 1 "
                      "t[n] = 'x' .. n end end, {}, 'x') == nil)\n"
                      "survived = 1"));
  EXPECT_EQ(1, Global("survived"));

  lua_updatetasks(0);
  lua_updatetasks(0);
  EXPECT_NE(g_log.find("task 1 ended by an error: not enough memory"), std::string::npos) << g_log;
  EXPECT_EQ(2, Global("beats"));

  // What was freed is room again: the same large table, many times over.
  ASSERT_EQ(0, RunLua("function fill() local t = {} local i = 1 while i <= 500000 do t[i] = i "
                      "i = i + 1 end return t end"));
  for (int round = 0; round < 6; ++round) {
    EXPECT_EQ(0, RunLua("fill() collectgarbage()")) << round << "\n" << g_log;
  }
}

// The scripts make tags and tasks up to the runtime's bounds (newtag then
// says "too many tags", start_task answers nil with one line in the log),
// the tag table is charged to the script heap as it grows, and the state at
// both bounds saves and loads back. A save one past either bound is refused
// and leaves the running state. A tag given no method costs its slot only:
// the table at the bound holds about half a megabyte, not a method set a tag.
TEST_F(ScriptLimits, ARestoreHoldsNoMoreTagsOrTasksThanTheScriptsMake) {
  using namespace lua31;
  const size_t slots = g_state->tagMasks.size();
  const size_t before = g_state->heapBytes;
  ASSERT_EQ(0,
            RunLua("seterrormethod(function(m) lastError = m end)\n"
                   "tags = 0 while tags < 70000 and call(newtag, {}, 'x') do tags = tags + 1 end\n"
                   "assert(lastError == 'too many tags')\n"))
      << g_log;
  const size_t tagTable = g_state->heapBytes - before;
  EXPECT_GE(tagTable, (g_state->tagMasks.size() - slots) * kTagSlotBytes);
  EXPECT_LT(tagTable, size_t{2} << 20);
  ASSERT_EQ(0,
            RunLua("function wait() while 1 do break_here() end end\n"
                   "tasks = 0 while tasks < 20000 and start_task(wait) do tasks = tasks + 1 end\n"
                   "assert(start_task(wait) == nil)"))
      << g_log;
  EXPECT_EQ(TAG_LAST_NEW, g_state->lastTag);
  EXPECT_EQ(static_cast<double>(kMaxTasks), Global("tasks"));
  EXPECT_EQ(2u, g_state->taskTable.Refused());

  const std::vector<uint8_t> atBounds = Saved();
  ASSERT_EQ(0, Restore(atBounds)) << g_log;
  EXPECT_EQ(TAG_LAST_NEW, g_state->lastTag);
  EXPECT_EQ(kMaxTasks, g_state->tasks.size());
  EXPECT_EQ(static_cast<int64_t>(kMaxTasks), g_state->taskTable.Live());
  const State* running = g_state;
  const struct {
    const char* name;
    int32_t lastTag;
    uint32_t tasks;
    const char* why;
  } kPast[] = {
      {"a tag past newtag's last", TAG_LAST_NEW - 1, 0, "bad tag count"},
      {"a task more than start_task makes", TAG_FIRST_NEW + 1, kMaxTasks + 1,
       "its tasks: 16385 saved, past the bound of 16384 alive at once"},
  };
  for (const auto& c : kPast) {
    SCOPED_TRACE(c.name);
    g_log.clear();
    EXPECT_EQ(1, Restore(hostile::RuntimeStateAt(c.lastTag, c.tasks)));
    EXPECT_EQ(running, g_state);
    EXPECT_EQ(1, LinesWith(g_log, c.why)) << g_log;
  }
  EXPECT_EQ(static_cast<int64_t>(kMaxTasks), g_state->taskTable.Live());
  // The same streams at the bounds load.
  EXPECT_EQ(0, Restore(hostile::RuntimeStateAt(TAG_LAST_NEW, 0)));
  EXPECT_EQ(0, Restore(hostile::RuntimeStateAt(TAG_FIRST_NEW + 1, kMaxTasks)));
}

// At the bound a refused start_task is decided by the tasks' table's two
// counters, and stop_task and is_task_alive find a task through the index:
// none looks at more than one task record, however many are alive (a walk
// of 16,384 tasks a call made 100,000 refusals in a frame take 14 s). The
// refusals are one line of the program log and a count, and a task stopped
// leaves room at once, though its record goes only at the next update.
TEST_F(ScriptLimits, TaskCallsAtTheBoundDoNotWalkTheTasks) {
  using lua31::g_state;
  kv_Log_Open("limits_program.log");
  testing::internal::CaptureStdout();
  // The table's own fill script, asked for one more than the bound.
  char fill[512];
  std::snprintf(fill, sizeof fill, lua31::kTaskTable.fillScript,
                static_cast<int>(lua31::kMaxTasks) + 1);
  const int filled =
      RunLua(std::string("function wait() while 1 do break_here() end end\n") + fill);
  const uint64_t before = lua31::g_taskSteps;
  const int refused = RunLua(
      "local i = 0 while i < 1000 do\n"
      "  assert(start_task(wait) == nil and is_task_alive(16384))\n"
      "  assert(not is_task_alive(16385)) stop_task(20000) i = i + 1\n"
      "end");
  const uint64_t steps = lua31::g_taskSteps - before;
  const int stopped = RunLua("stop_task(1) assert(start_task(wait) == 16385)");
  const std::string log = testing::internal::GetCapturedStdout();
  kv_Log_Close();
  kv_Log_ResetForTest();
  ASSERT_EQ(0, filled) << g_log;
  EXPECT_EQ(static_cast<double>(lua31::kMaxTasks), Global("table_filled"));
  EXPECT_EQ(0, refused) << g_log;
  EXPECT_LE(steps, 3000u);
  EXPECT_EQ(1001u, g_state->taskTable.Refused());
  EXPECT_EQ(1, LinesWith(log,
                         "[Lua] - tasks: a task is refused: 16384 of 16384 are alive, the "
                         "most there may be (later refusals are counted, not logged)"))
      << log;
  EXPECT_EQ(1, LinesWith(log, "refused")) << log;
  EXPECT_EQ(0, stopped) << g_log;
  EXPECT_EQ(lua31::kMaxTasks + 1, g_state->tasks.size());
  lua_updatetasks(0);
  EXPECT_EQ(lua31::kMaxTasks, g_state->tasks.size());
  EXPECT_EQ(static_cast<int64_t>(lua31::kMaxTasks), g_state->taskTable.Live());
}

// What a restore builds counts in the script heap as the same thing built by
// a script: a state that a script built under the default cap is refused
// ("not enough memory") by a restore under a cap it passes, whether the cost
// is its compile (a saved chunk of one dense table constructor, compiled
// again), its tag table and the tags' methods, its strings and tables or its file handles, and the
// running state stays; under the default cap the same stream loads and runs.
TEST_F(ScriptLimits, ARestoreIsChargedToTheScriptHeapAndRefusedPastItsCap) {
  const struct {
    const char* name;
    const char* build;
    const char* check;
  } kCases[] = {
      {"a chunk compiled again",
       "dostring('function f() return {' .. strrep('{1, 2, 3}, ', 10000) .. '} end')",
       "assert(f()[10000][3] == 3)"},
      {"the tag table",
       "function f() end\n"
       "local n = 0 while n < 10000 do settagmethod(newtag(), 'index', f) n = n + 1 end",
       "assert(newtag() < -10000 and gettagmethod(-9000, 'index') == f)"},
      {"strings and tables",
       "t = {} local i = 1 while i <= 50000 do t[i] = 'text ' .. i i = i + 1 end",
       "assert(t[50000] == 'text 50000')"},
      {"file handles",
       "fs = {} local i = 1 while i <= 15000 do fs[i] = readfrom('limits.lua') i = i + 1 end\n"
       "readfrom()",
       "assert(tag(fs[15000]) == tag(fs[1]) and fs[15000] ~= fs[1])"},
  };
  constexpr size_t kCap = size_t{2} << 20;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Restart();
    ASSERT_EQ(0, RunLua(c.build)) << g_log;
    ASSERT_EQ(0, RunLua("collectgarbage()"));
    const std::vector<uint8_t> stream = Saved();
    Restart();
    ASSERT_LT(lua31::g_state->heapBytes, kCap / 2) << c.name;
    const lua31::State* running = lua31::g_state;
    g_log.clear();
    lua_setmemorylimit(kCap);
    EXPECT_EQ(1, Restore(stream));
    EXPECT_EQ(running, lua31::g_state);
    EXPECT_NE(g_log.find("not enough memory"), std::string::npos) << g_log;
    lua_setmemorylimit(lua31::kDefaultHeapLimit);
    ASSERT_EQ(0, Restore(stream)) << g_log;
    EXPECT_EQ(0, RunLua(c.check)) << g_log;
  }
}

// A saved chunk is compiled again at the restore holding the syntax tree of
// one statement at a time at every depth: a function of many statements,
// with its blocks nested, restores with at most kHeapPerSourceByte bytes of
// the script heap for each byte of its text at the restore's peak (its text
// read and kept, its code, and its statements' trees one at a time).
TEST_F(ScriptLimits, ASavedLongFunctionRestoresInAHeapThatFollowsItsText) {
  constexpr size_t kHeapPerSourceByte = 8;
  constexpr size_t kText = size_t{1} << 20;
  auto longFunction = [&](const char* open, const char* close) {
    std::string text = std::string("function kept() local n = 0 ") + open + "\n";
    int steps = 0;
    for (; text.size() < kText; ++steps) text += "n = n + 1\n";
    return std::make_pair(text + close + " return n end", steps);
  };
  const struct {
    const char* name;
    std::pair<std::string, int> chunk;
  } kCases[] = {
      {"its statements in its body", longFunction("", "")},
      {"its statements in nested blocks",
       longFunction("while n == 0 do if 1 then do repeat", "until 1 end end end")},
  };
  ASSERT_EQ(0, Restore(hostile::RuntimeStateAt(lua31::TAG_FIRST_NEW + 1, 0)));
  const size_t base = lua31::g_state->heapPeak;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(
        0, Restore(hostile::RuntimeStateAt(lua31::TAG_FIRST_NEW + 1, 0, "print", &c.chunk.first)))
        << g_log;
    const size_t peak = lua31::g_state->heapPeak - base;
    EXPECT_LE(peak, kHeapPerSourceByte * c.chunk.first.size()) << peak;
    ASSERT_EQ(0, RunLua("f() counted = kept()")) << g_log;
    EXPECT_EQ(c.chunk.second, Global("counted"));
  }
}

// A constructor compiles holding the syntax nodes of one of its items at a
// time wherever it stands: a statement's value, the condition of a while
// (compiled after its body) or of a repeat (compiled once its body's locals
// are gone), bare or in a call, in a script's dostring as in a restore that
// compiles a saved chunk again. Each item here makes nodes (a table), and the
// lists run as they always have.
TEST_F(ScriptLimits, AConstructorHoldsTheNodesOfOneItemWhereverItStands) {
  constexpr size_t kNodes = 100;  // a statement's and one item's, with room
  const std::string lists = "{{" + hostile::FilledText("", "{},", "", 30000) + "}, {" +
                            hostile::FilledText("", "{1, x},", "", 30000) + "}}";
  const struct {
    const char* name;
    std::string text;
  } kCases[] = {
      {"a statement's value", "kept = " + lists},
      {"a while's condition", "while keep(" + lists + ") do end"},
      {"a while's bare condition",
       "while " + lists + " == kept do kept = 1 end keep(" + lists + ")"},
      {"a repeat's condition", "repeat local n = 1 until not keep(" + lists + ")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const bool restored : {false, true}) {
      SCOPED_TRACE(restored ? "restored" : "dostring");
      ASSERT_NO_FATAL_FAILURE(
          RunHoldingNodes(c.text, "function keep(t) kept = t end", restored, kNodes));
      ASSERT_EQ(0, RunLua("whole = kept[1][10000] and not kept[1][10001] and kept[2][4285][1]"));
      EXPECT_EQ(1, Global("whole"));
    }
  }
}

// A function compiles holding the syntax nodes of one of its statements at a
// time wherever it stands: a statement's value, the condition of a while
// (compiled after its body) or of a repeat (compiled once its body's locals
// are gone), bare, in a call or in a constructor, with a function of many
// statements in a loop condition of its own; in a script's dostring as in a
// restore that compiles a saved chunk again. The functions run as they
// always have.
TEST_F(ScriptLimits, AFunctionHoldsTheNodesOfOneStatementWhereverItStands) {
  constexpr size_t kNodes = 100;  // a statement's and one of the function's, with room
  constexpr int kSteps = 20000;
  std::string steps;
  for (int i = 0; i < kSteps; ++i) steps += "n = n + 1\n";
  const std::string counts = "function() local n = 0\n" + steps + "return n end";
  const struct {
    const char* name;
    std::string text;
    const char* count;  // what calls the function kept
  } kCases[] = {
      {"a statement's value", "kept = " + counts, "kept()"},
      {"a while's bare condition", "kept = 0 while not " + counts + " do end", "kSteps"},
      {"a while's condition", "while keep(" + counts + ") do end", "kept()"},
      {"a constructor in a while's condition", "while keep{" + counts + "} do end", "kept[1]()"},
      {"a repeat's condition", "repeat local n = 1 until not keep(" + counts + ")", "kept()"},
      {"a loop condition of a function in a condition",
       "repeat until not keep(function() local n = 0\n"
       "  while keep(" +
           counts + ") do end\n" + steps + "return n + kept() end)",
       "kept() / 2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const bool restored : {false, true}) {
      SCOPED_TRACE(restored ? "restored" : "dostring");
      ASSERT_NO_FATAL_FAILURE(RunHoldingNodes(
          c.text, "kSteps = " + std::to_string(kSteps) + " function keep(f) kept = f end", restored,
          kNodes));
      ASSERT_EQ(0, RunLua(std::string("counted = ") + c.count)) << g_log;
      EXPECT_EQ(kSteps, Global("counted"));
    }
  }
}

// A saved chunk whose one statement could not compile under the heap's cap
// (its tokens alone would pass it) is refused before its syntax tree is
// built: the restore's state stays a small part of the cap, the log says
// why, and the running state stays.
TEST_F(ScriptLimits, ASavedChunkThatCannotCompileUnderTheCapIsRefusedBeforeItIsBuilt) {
  constexpr size_t kCap = size_t{16} << 20;
  std::string text = "t = {";
  while (text.size() < (size_t{4} << 20)) text += "{1, 2, 3}, ";
  text += "}";
  const std::vector<uint8_t> stream =
      hostile::RuntimeStateAt(lua31::TAG_FIRST_NEW + 1, 0, "print", &text);
  const lua31::State* running = lua31::g_state;
  lua_setmemorylimit(kCap);
  EXPECT_EQ(1, Restore(stream));
  EXPECT_EQ(running, lua31::g_state);
  EXPECT_EQ(1, LinesWith(g_log, "not enough memory")) << g_log;
  EXPECT_LE(lua31::g_restorePeak, kCap / 2);
}

}  // namespace
