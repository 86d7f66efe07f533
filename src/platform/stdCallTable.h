// A module's table of calls up to the modules above it: the one way a lower
// floor reaches a higher one, the same shape on every floor (it lives on the
// lowest so that every module can hold one). A call down or within the
// module's own library is a plain call, never a row. The table starts empty:
// the program installs its rows at start-up (src/app, one designated
// initializer a table, each row naming the floor it reaches), and a test may
// put a fake in a row and go back to the program's rows (X_ResetCalls). A
// module whose empty rows fall back on defaults of its own fills them before
// it installs the table. The test call_tables_reach_up reads that wiring and
// fails on a row that does not reach up.
#pragma once

template <class Calls>
struct stdCallTable {
  Calls live{};       // the rows the module calls through
  Calls installed{};  // the rows the program installed

  void Install(const Calls* calls) {
    installed = calls ? *calls : Calls{};
    live = installed;
  }
  void Reset() { live = installed; }
};
