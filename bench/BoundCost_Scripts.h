// bench_bound_cost's row for scripts: a file that a script runs with
// dofile, read whole (at most 16 MB) and compiled as the engine compiles
// it, through the script module and the engine's file services.
#pragma once

#include <string>

#include "BoundCost.h"
#include "BoundCost_Services.h"
#include "lua31/lua31.h"
#include "script/drevLua.h"
#include "std/stdModule.h"

namespace boundcost {

// One function that is never called, whose body is the shortest statement
// there is, a global set from a global, again and again: every statement is
// read, parsed and compiled, two names looked up among the function's
// constants and an instruction or two emitted, and running the file only
// makes the function.
inline std::string WriteScript(const std::string& folder, uint64_t bytes) {
  const std::string head = "function worst()\n", tail = "end\n", line = "x=y\n";
  std::string text = head;
  text.reserve(static_cast<size_t>(bytes));
  while (text.size() + line.size() + tail.size() <= bytes) text += line;
  text += tail;
  return WriteFile(folder + "/worst.lua", text);
}

inline void SetupScript() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  static ModuleDescriptor module{};
  drevLua_Initialize(&Services(), &module);
  module.startup();
}

// The file run as a script's dofile runs it; the function it made is let go
// and collected, so that every load starts from the same state.
inline bool LoadScript(const std::string& path) {
  if (EnterFolderOf(path).empty()) return false;
  const bool taken = lua_dofile("worst.lua") == 0;
  lua_setglobal("worst");  // nil: nothing pushed
  lua_collectgarbage(0);
  return taken;
}

}  // namespace boundcost

// Four bytes a statement, some four million of them at the bound: each about
// 600 ns of lexing, parsing and code (150 ns a byte), against a plain read's
// tenth of a nanosecond a byte: some 1,500 plain reads. A compiler that
// walked its constants or its code for each statement would take hours.
// The bound is the most a script reads whole (the runtime's own, not the
// data formats' table).
inline const BoundCostRow kScriptRow{{"script compile", uint64_t{16} << 20, 2500,
                                      boundcost::WriteScript, boundcost::SetupScript,
                                      boundcost::LoadScript}};
