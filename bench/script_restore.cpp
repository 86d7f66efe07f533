// bench_script_restore: the scripts' saved state at its worst, restored as a
// load restores it (lua_RestoreBytes on the stream in memory), against a
// plain read of the same bytes. The state is at most 16 MB (the save
// buffer's size); the worst are closures whose chunk text fills it, compiled
// again by the restore: many statements at the top, one function of many
// statements, one statement of dense table constructors (which cannot
// compile under the heap's cap), a long list, and statements of nested
// lists (of numbers, names, tables or calls) that compile just under the
// cap, alone or as the condition of a while (there, or in a call) or of a
// repeat; and one function of many statements as a while's condition.
//
// Each run is a process of its own (forked from one that has the runtime
// started), so that its memory is its own: the read and the restore are
// timed on the child's thread CPU clock, and its peak resident memory is
// read when it ends. A plain read reads the same file and restores an
// ordinary state (the same globals, no chunk): the memory above an ordinary
// load is the restore's peak over that one's.
//
// Goals, for every shape: the restore within 2 s of the plain read, and
// under 100 MB above the ordinary load. Either the restore takes the state
// or refuses it; both are the engine's answers.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../tests/HostileSaves.h"
#include "BenchRatio.h"
#include "ChildRun.h"
#include "lua31/lua31.h"
#include "lua31/lua31_State.h"
#include "std/std.h"

namespace {

constexpr size_t kBound = size_t{16} << 20;  // the save buffer, the most a state holds

HostServices g_hs;
lua_Descriptor g_desc;
std::string g_folder;

// A text of `unit` again and again between `head` and `tail`, as long as the
// stream that carries it fits the bound.
std::string Filled(const std::string& head, const std::string& unit, const std::string& tail) {
  return hostile::FilledText(head, unit, tail, kBound - 4096);
}

struct Shape {
  const char* name;
  std::string (*text)();
};
const Shape kShapes[] = {
    {"statements", [] { return Filled("", "x=1\n", ""); }},
    {"one function", [] { return Filled("function worst()\n", "x=y\n", "end\n"); }},
    {"constructors", [] { return Filled("t={", "{1,2,3},", "}"); }},
    {"long list", [] { return Filled("t={", "1,", "}"); }},
    {"nested lists", [] { return hostile::NestedListsText(); }},
    {"nested names", [] { return hostile::NestedListsText("x,"); }},
    {"nested tables", [] { return hostile::NestedListsText("{},"); }},
    {"nested calls", [] { return hostile::NestedListsText("f(),"); }},
    {"nested lists in a while",
     [] { return hostile::NestedListsText("1,", "while {", "} do end"); }},
    {"nested tables in a while",
     [] { return hostile::NestedListsText("{},", "while {", "} do end"); }},
    {"nested lists in a call in a while",
     [] { return hostile::NestedListsText("1,", "while f({", "}) do end"); }},
    {"nested tables in a repeat",
     [] { return hostile::NestedListsText("{},", "repeat until {", "}"); }},
    {"a function in a while", [] { return Filled("while function()\n", "x=y\n", "end do end\n"); }},
};

std::string StatePath(const char* shape) {
  return g_folder + "/" + shape + ".state";
}
std::string OrdinaryPath() {
  return g_folder + "/ordinary.state";
}

// In a child process: reads the file, then restores it (`restore`) or the
// ordinary state (outside the time).
childrun::Run InChild(const std::string& path, bool restore) {
  return childrun::InChild([&](childrun::Run& run) {
    const double start = ThreadCpuSeconds();
    const std::vector<uint8_t> bytes = childrun::ReadFile(path);
    if (restore) run.status = lua_RestoreBytes(bytes.data(), bytes.size(), nullptr);
    run.seconds = ThreadCpuSeconds() - start;
    if (!restore) {
      const std::vector<uint8_t> ordinary = childrun::ReadFile(OrdinaryPath());
      run.status = lua_RestoreBytes(ordinary.data(), ordinary.size(), nullptr);
    }
  });
}

void Measure(benchmark::State& state, size_t shape, bool plain) {
  const bool restore = !plain;
  const std::string name = std::string(restore ? "restore/" : "plain read/") + kShapes[shape].name;
  for (auto _ : state) {
    const childrun::Run run = InChild(StatePath(kShapes[shape].name), restore);
    if (run.seconds < 0 || (restore && run.status != 0 && run.status != 1)) {
      state.SkipWithError("the child process did not report");
      return;
    }
    childrun::Keep(state, name, run);
  }
}

bool WriteStates() {
  char folder[] = "/tmp/vq_script_restore_XXXXXX";
  if (!mkdtemp(folder)) return false;
  g_folder = folder;
  if (!childrun::WriteFile(OrdinaryPath(), hostile::RuntimeStateAt(lua31::TAG_FIRST_NEW + 1, 0))) {
    return false;
  }
  for (const Shape& shape : kShapes) {
    const std::string text = shape.text();
    const std::vector<uint8_t> stream =
        hostile::RuntimeStateAt(lua31::TAG_FIRST_NEW + 1, 0, "print", &text);
    if (stream.size() > kBound || !childrun::WriteFile(StatePath(shape.name), stream)) {
      return false;
    }
  }
  return true;
}

void RemoveStates() {
  std::remove(OrdinaryPath().c_str());
  for (const Shape& shape : kShapes) std::remove(StatePath(shape.name).c_str());
  rmdir(g_folder.c_str());
}

const char* Answer(int status) {
  return status == 0 ? "restored" : "refused";
}

}  // namespace

int main(int argc, char** argv) {
  HostServices_CopyDefaults(&g_hs);
  std_DefaultServices(&g_hs);
  std_Startup(&g_hs);
  if (SDL_Init(SDL_INIT_EVENTS) != 0 || lua_Initialize(&g_hs, &g_desc) != 0 ||
      g_desc.startup() != 0) {
    std::printf("the runtime did not start\n");
    return 1;
  }
  if (!WriteStates()) {
    std::printf("the states could not be written\n");
    return 1;
  }
  std::vector<std::string> names;
  for (const Shape& shape : kShapes) names.push_back(shape.name);
  return childrun::RunAndPrintGoals(
      argc, argv, names, "restore", Measure, Answer, RemoveStates,
      "The scripts' state at its worst (16 MB) against a plain read of it");
}
