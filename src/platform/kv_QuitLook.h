// A loop's look at a pending quit (kv_Platform_QuitPending) that costs little
// when the loop turns fast: the platform is asked on one turn in `stride`.
// For the loops of a long load (a file read line by line or record by
// record, the components of a costume): a load that finds a quit pending
// abandons what it made, so that the program ends in order instead of
// finishing the load first.
#pragma once

#include "platform/kv_Platform.h"

class kvQuitLook {
 public:
  explicit constexpr kvQuitLook(int stride) : stride_(stride), left_(stride) {}
  // True on a turn that asked the platform and found a quit pending.
  bool Pending() {
    if (--left_ > 0) return false;
    left_ = stride_;
    return kv_Platform_QuitPending() != 0;
  }

 private:
  int stride_;
  int left_;
};
