// The formats that bench_bound_cost measures: for each file a game ships or
// a script reads, the worst file its writer can make within the format's
// size bound (most elements of the smallest size, names as long as allowed,
// all entries alike, all hashes colliding) and the engine's own load of it.
// A format's header defines one BoundCostRow at namespace scope; the rows
// are listed in bound_cost.cpp, which includes every such header once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BoundCostFormat {
  const char* name;   // short, for the goal lines: "walk plane"
  uint64_t bound;     // the format's size bound in bytes (platform/kv_DataBounds.h)
  double plainGoal;   // the worst file's load over a plain read of its bytes: at most this
  // Writes the worst file of at most `bytes` bytes into `folder` (a fresh
  // folder of the format's own) and answers its path; empty when it cannot.
  std::string (*write)(const std::string& folder, uint64_t bytes);
  // Once in the process, before the first load; may be null.
  void (*setup)();
  // Loads the file at `path` as the engine does and frees what it made; true
  // when the engine took the file (a refusal is a failed run; a format
  // whose file the engine may refuse says which answers are sound).
  bool (*load)(const std::string& path);
  // Before each load, outside its time; may be null. Puts back what the
  // load's cost depends on beside its file, so that the loads at every size
  // start alike (a game's load first keeps the running game for a rollback:
  // each starts from the same running game, not from the file loaded last).
  void (*prepare)() = nullptr;
  // The load's work runs on threads it starts too (a game's load reads and
  // uncompresses its file on the load thread): its time is the process's CPU
  // time (each format has a process of its own), not the loading thread's.
  bool threads = false;
  // The most bytes the writer's worst file can have, where that is less than
  // the bound (a font holds at most 65,534 glyphs); 0 for the bound. The
  // three sizes are fractions of it, so that they span four times in bytes.
  uint64_t reach = 0;
};

inline std::vector<BoundCostFormat>& BoundCostFormats() {
  static std::vector<BoundCostFormat> formats;
  return formats;
}

struct BoundCostRow {
  explicit BoundCostRow(const BoundCostFormat& f) { BoundCostFormats().push_back(f); }
};
