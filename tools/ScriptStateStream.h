// The stream lua_Save writes of the running scripts' state, for the tools
// that keep one (the restore fuzz target's seeds, the script state
// fixtures). The runtime's public interface alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lua31/lua31.h"

namespace scriptstate {

inline std::vector<uint8_t>* g_into = nullptr;

inline int Append(void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  g_into->insert(g_into->end(), bytes, bytes + length);
  return 0;
}

// The running state as lua_Save writes it, into *out; false when the save
// failed.
inline bool Save(std::vector<uint8_t>* out) {
  out->clear();
  g_into = out;
  const bool saved = lua_Save(Append) == 0;
  g_into = nullptr;
  return saved;
}

}  // namespace scriptstate
