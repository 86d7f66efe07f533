// The count a fuzz target keeps when the code it is named for sits behind a
// set-up of its own (a set loaded, files put in place): the inputs that
// reached that code. The seed run (driver.cpp) fails when none of the
// corpus's did, so a set-up that stops working cannot leave the target
// passing while it tests nothing. libFuzzer never reads it.
#pragma once

namespace fuzz_reached {
inline long g_count = 0;
}  // namespace fuzz_reached

extern "C" long FuzzReached(void);
extern "C" long FuzzReached(void) {
  return fuzz_reached::g_count;
}
