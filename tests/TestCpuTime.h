// The CPU time a call takes on the calling thread: the tests of a reader's
// cost cap it far above what its file's bytes take, so that neither the
// machine's speed nor its load can decide them.
#pragma once

#include <time.h>

#include <utility>

namespace vqtest {

inline double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs `work` and answers the CPU seconds it took.
template <typename Work>
double CpuSecondsOf(Work&& work) {
  const double start = ThreadCpuSeconds();
  std::forward<Work>(work)();
  return ThreadCpuSeconds() - start;
}

}  // namespace vqtest
