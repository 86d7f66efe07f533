// One kind of table for what a game's scripts and its saves keep alive.
//
// Actors, object states, text objects and say-lines, primitives, tasks,
// sounds, lights, shadow planes, overlays, chores, costume instances and
// sets: a script can make them without end and a save can hold as many as
// its bytes allow, and most of them cost something every frame. Each such
// table is a stdLiveTable, so that it keeps one rule by being one:
//   - it declares its bound (the most entries alive at once) and what one
//     entry costs a frame, in words and, where what it draws has a price
//     that grows with the entry (pixels, glyph area), as a draw budget in
//     that unit;
//   - an add past the bound (or past the draw budget) is refused in
//     constant time: Admit reads two counters, and the first refusal of a
//     game is one log line, the later ones are counted, not logged;
//   - the table finds its entries by id or index and keeps membership (in
//     the set, flagged, drawn) as a field or a list of its own, never by a
//     search; that part is the table's own code, and the check below
//     measures it;
//   - it is listed: every table registers itself at start-up, with a
//     script that fills it through the game's own script functions, so that
//     one check (bench_table_cost, and the suite's TableKind test) walks
//     every table from the list the tables make, not from a list of its
//     own.
//
// The counters are the table's own books: the table's code says what it
// added and removed (Added, Removed) or what it holds after a rebuild
// (SetLive). A restore that would pass the bound is refused by the reader
// before it builds anything, with Fits.
//
// Main thread only, but for Live and Refused, which any thread may read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class stdLiveTable {
 public:
  struct Declaration {
    const char* name;  // plural, in log lines and the check: "actors"
    const char* area;  // the log area of the owning module: "Actor"
    int64_t bound;     // the most entries alive at once
    // What one entry costs a frame, in words: "one model drawn, one shadow".
    const char* entryCost;
    // The draw budget, where an entry's cost grows with what it shows: the
    // unit ("screen pixels", "glyph pixels") and the most of it the live
    // entries may hold together. 0 and null: the bound alone limits it.
    const char* drawUnit;
    int64_t drawBound;
    // A script of the game's script language that adds %d entries through
    // the game's own functions, each checked, for the check that walks the
    // tables (printf-style, one %d). Null: the table is filled only by
    // what the others' scripts make (a chore plays when a costume is worn).
    const char* fillScript;
  };

  explicit stdLiveTable(const Declaration& declaration);
  stdLiveTable(const stdLiveTable&) = delete;
  stdLiveTable& operator=(const stdLiveTable&) = delete;
  ~stdLiveTable();

  const Declaration& Declared() const { return d_; }
  int64_t Bound() const { return d_.bound; }
  int64_t Live() const { return live_.load(std::memory_order_relaxed); }
  int64_t Drawn() const { return drawn_.load(std::memory_order_relaxed); }
  uint64_t Refused() const { return refused_.load(std::memory_order_relaxed); }

  // Whether `more` entries (holding `cost` of the draw budget) may be added.
  // Constant time. A refusal is counted, and the first of a game is logged:
  // "[<area>] - <name>: <what> is refused: <live> of <bound> are alive,
  // the most there may be (later refusals are counted, not logged)" (or the
  // draw budget's words).
  bool Admit(const char* what, int64_t more = 1, int64_t cost = 0);
  // The same for one entry added to a group of the table that has a bound of
  // its own (an actor's costume stack): `inGroup` of `groupBound` are in it.
  // A refusal by the group's bound is counted and logged as Admit's are:
  // "[<area>] - <name>: <what> is refused: <group> holds <inGroup>, the most
  // it may (later refusals are counted, not logged)".
  bool AdmitToGroup(const char* what, const char* group, int64_t inGroup, int64_t groupBound);
  // Whether a table of `count` entries holding `cost` fits the bound and the
  // budget (a restore asks before it builds); no log line, no count.
  bool Fits(int64_t count, int64_t cost = 0) const;
  // Fits, for a restore that reads the save's block `block` ("PRMS"): when
  // the entries do not fit, one line names the block and the bound it
  // passes: "[<area>] - restore refused: the save's "<block>" block holds
  // <count> <name>, more than the <bound> this build allows" (or "... holds
  // <name> drawing <cost> <unit>, more than the <budget> this build allows").
  bool RestoreFits(const char* block, int64_t count, int64_t cost = 0) const;

  // The table's books: entries (and their draw cost) added, removed, or the
  // whole after a rebuild.
  void Added(int64_t n = 1, int64_t cost = 0);
  void Removed(int64_t n = 1, int64_t cost = 0);
  void SetLive(int64_t n, int64_t cost = 0);
  // A new game or a load: the books are empty and the next refusal is
  // logged again.
  void Reset();
  // A new game or a load that keeps the entries alive (a library's own):
  // the books stay, and the next refusal is logged again.
  void Rearm();

  // Every table, in the order they registered (start-up order).
  static size_t Count();
  static stdLiveTable* At(size_t index);
  // The table of that name, or null.
  static stdLiveTable* Find(const char* name);

 private:
  Declaration d_;
  std::atomic<int64_t> live_{0};
  std::atomic<int64_t> drawn_{0};
  std::atomic<uint64_t> refused_{0};
  bool logged_ = false;
};
