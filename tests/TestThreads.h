// This process's threads as the kernel lists them, for tests that check that
// a thread has ended (rather than waiting a while and seeing nothing happen).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace vqtest {

// Every thread of the process but the caller: kernel thread id -> name (the
// name a thread was given, cut to 15 characters).
inline std::map<pid_t, std::string> LiveThreads() {
  std::map<pid_t, std::string> threads;
  const pid_t self = gettid();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    if (tid <= 0 || tid == self) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    threads[tid] = name;
  }
  return threads;
}

inline bool HasThreadNamed(const std::string& name) {
  for (const auto& [tid, threadName] : LiveThreads())
    if (threadName == name) return true;
  return false;
}

// Waits until the thread has left the kernel's list: a thread just joined may
// still be on its way out for a moment. The bound is a safety net for a
// thread that never ends, not a speed check.
inline bool AwaitThreadGone(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
inline bool AwaitNoThreadNamed(const std::string& name) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (HasThreadNamed(name)) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vqtest
