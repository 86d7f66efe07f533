// A costume for the engine's tests: one component of an integer tag "TKEY"
// ("test key") whose components cost nothing, and no chores.
#pragma once

#include <cstdint>

#include "chore/costume.h"

namespace costumetest {

inline const char kCostume[] =
    "costume v0.1\n"
    "section tags\n\tnumtags 1\n\t0\t'TKEY'\tint\t\ttest key\n"
    "section components\n\tnumcomponents 1\n\t0\t0\t0\t-1\tthing\n"
    "section chores\n\tnumchores 0\n"
    "section keys\n";

// Registers the tag with the started costume library; its answer (1 when
// registered).
inline int RegisterTag() {
  CosTagCallbacks callbacks{};
  callbacks.addComponent = [](CosCostumeHandle c, uint32_t code, uintptr_t parentHash,
                              uint32_t parentCode, const char* name) {
    static uintptr_t hash = 1;
    return Cos_RegisterComponent(c, name, hash++, code, parentHash, parentCode, nullptr);
  };
  callbacks.freeComponent = [](CosCostumeHandle, uint32_t, uintptr_t) { return 1; };
  return Cos_NewIntTag(Cos_MakeCode("TKEY"), "test key", 0, &callbacks, 1);
}

}  // namespace costumetest
