// The music script's file callbacks for tests: every open and close is
// written as one line; a name gets a fixed id (the test may choose it), or
// the hint when it is one of the host's stream ids (10000..10004).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace melos_fixtures {

struct MusicFiles {
  static inline std::vector<std::string> calls;
  static inline std::map<std::string, int32_t> ids;
  static inline std::map<int32_t, std::string> open;
  static inline bool failOpen = false;

  static void Reset() {
    calls.clear();
    ids.clear();
    open.clear();
    failOpen = false;
  }
  static int32_t Open(const char* name, int32_t hint) {
    calls.push_back(std::string("open ") + name + (hint ? " " + std::to_string(hint) : ""));
    if (failOpen) return 0;
    int32_t id = hint >= 10000 && hint <= 10004 ? hint : 0;
    if (!id) {
      auto it = ids.find(name);
      id = it != ids.end() ? it->second : 10001 + static_cast<int32_t>(ids.size());
    }
    ids[name] = id;
    open[id] = name;
    return id;
  }
  static int Close(int32_t id) {
    calls.push_back("close " + std::to_string(id));
    open.erase(id);
    return 0;
  }
  // The calls recorded since the last Take.
  static std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(calls);
    return taken;
  }
};

}  // namespace melos_fixtures
