// The engine's whole load path of a saved game with the least of the engine
// around it, for the fuzz target of saved games and bench_bound_cost: the
// scripting runtime, the chore library and the actor module are the real
// ones, every other module keeps no state (its blocks are empty), and the
// engine core's calls that a load reaches do nothing.
#pragma once

#include <SDL.h>

#include "QuietCalls.h"
#include "actors/drevActor.h"
#include "chore/costume.h"
#include "engine/drevMain.h"
#include "engine/drevMain_Save.h"
#include "script/drevLua.h"
#include "std/std.h"

namespace saveload {

inline int NoSlots(HostServices*, ModuleDescriptor*) {
  return 0;
}

// Starts what a load needs, once in the process.
inline void Start() {
  static bool started = false;
  if (started) return;
  started = true;
  static HostServices hs;
  HostServices_CopyDefaults(&hs);
  std_DefaultServices(&hs);
  std_Startup(&hs);
  SDL_Init(0);
  static ModuleDescriptor lua;
  drevLua_Initialize(&hs, &lua);
  lua.startup();
  static constexpr ModuleTableEntry kEmpty = {NoSlots, "empty"};
  static const ModuleTableEntry kGroupA[kModuleGroupSize] = {
      kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, {drevActor_Initialize, "actors"},
      kEmpty, kEmpty};
  static const ModuleTableEntry kGroupB[kModuleGroupSize] = {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
                                                             kEmpty, kEmpty, kEmpty, kEmpty};
  drevMain_SetModuleTables(kGroupA, kGroupB);
  drevMain_Initialize(&hs, nullptr);
  drevActor_Startup();
  static CosModuleDescriptor chore;
  Cos_Initialize(&hs, &chore);
  chore.startup();
  drevMainCalls& c = drevMain_Calls();
  QuietSaveCalls(c);
  c.luaRunSystemScript = [] { return 1; };
}

// Loads the slot as the scripts' Load does, through the frame's dispatch
// until the load has finished (the load thread reads the slot meanwhile);
// true when the game was loaded.
inline bool LoadSlot(int slot) {
  drevMain_RequestLoad(slot, 0);
  for (;;) {
    drevMain_SaveDispatch();
    if (drevMain_saveIoState.load() == kSaveIoIdle && !drevMain_loadRequest.load()) break;
    SDL_Delay(1);
  }
  drevMain_SaveDispatch();
  drevMain_newGameRequest.store(0);
  // The load thread has ended; it is joined, as the engine's shutdown would.
  drevMain_JoinDiskThread();
  return drevMain_TakeJustLoaded() != 0;
}

}  // namespace saveload
