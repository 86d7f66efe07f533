// A resource of a type of its own, added to the resource manager, whose
// freeing calls a test's function: it marks where the manager frees
// everything. The manager must be started.
#pragma once

#include <cstdint>

#include "engine/Res.h"

namespace freemarker {

inline constexpr uint32_t kTag = Res_Tag("MARK");
inline void (*g_onFree)() = nullptr;

inline int Handler(ResourceRequest* r) {
  if (r->tag != kTag) return 0;
  if (r->operation == kResOpFree) {
    delete static_cast<int*>(r->object);
    if (g_onFree) g_onFree();
  }
  if (r->operation == kResOpSize) r->size = 1;
  return 1;
}

// Registers the marker's type (once) and adds one marker; false when the
// manager would not take it.
inline bool Plant(void (*onFree)()) {
  g_onFree = onFree;
  Res_RegisterHandler(kTag, Handler);
  int* object = new int(0);
  if (Res_Add(kTag, "free.marker", object) == kResLoaded) return true;
  delete object;
  return false;
}

}  // namespace freemarker
