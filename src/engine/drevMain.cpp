// The engine core's module registry and life cycle.
#include "engine/drevMain.h"

#include <cstring>

#include "engine/Res.h"
#include "engine/drevMain_Save.h"
#include "engine/drevResource.h"
#include "gfx/kv_RenderContext.h"
#include "lua31/lua31.h"
#include "melos/Melos.h"
#include "melos/Sounds.h"
#include "platform/kv_Log.h"
#include "std/std.h"
#include "std/stdCompress.h"

namespace {

// The module table is the program's (drevMain_InstallModuleTables); until it
// is installed every entry is empty.
const ModuleTableEntry kEmptyGroup[kModuleGroupSize] = {
    {nullptr, "empty"}, {nullptr, "empty"}, {nullptr, "empty"},
    {nullptr, "empty"}, {nullptr, "empty"}, {nullptr, "empty"},
    {nullptr, "empty"}, {nullptr, "empty"}, {nullptr, "empty"},
};
// gInstalledTable keeps the program's tables, while gTable is the pair the registry walks;
// drevMain_SetModuleTables swaps gTable, and a null argument puts the installed entry back.
const ModuleTableEntry* gInstalledTable[2] = {kEmptyGroup, kEmptyGroup};
const ModuleTableEntry* gTable[2] = {kEmptyGroup, kEmptyGroup};
// Each module fills its descriptor from its initialise call. Startup, shutdown, restart and the
// save code then read the hooks from here, so they find only null hooks before InitializeGroup has
// run.
ModuleDescriptor gDescriptors[2][kModuleGroupSize];

HostServices* gServices = nullptr;
int gInitialized = 0;
// Set per group only once every entry initialised. A group that fails midway has already undone
// its own earlier entries, so drevMain_Uninitialize must skip it.
int gGroupInitialized[2] = {0, 0};
int gStarted = 0;

constexpr int64_t kMegabyte = 1048576;
constexpr int64_t kDefaultMaxMemory = 24 * kMegabyte;
constexpr int64_t kSmallMachine = 16 * kMegabyte;
constexpr int64_t kSystemReserve = 8 * kMegabyte;
// SetBudgets caps the resource budget at the smaller of this and physical memory less 8 MB. For
// example, with 64 MB asked on a 32 MB machine, 32 - 8 = 24 MB wins.
int64_t gMaxMemory = kDefaultMaxMemory;

// Uninitialises entries first-1 down to 0 of a group.
void Uninitialize(ModuleDescriptor* group, int first) {
  // Undoes entries in the reverse of their initialise order. Passing the failing index i undoes
  // only the entries before it, not the one that failed.
  for (int i = first - 1; i >= 0; i--)
    if (group[i].uninitialize) group[i].uninitialize();
}

int InitializeGroup(int g) {
  gGroupInitialized[g] = 0;
  for (int i = 0; i < kModuleGroupSize; i++) {
    ModuleDescriptor& d = gDescriptors[g][i];
    // Zeroed so that hooks a module leaves unset stay null, which every loop here skips. A null
    // initialise leaves the whole entry empty.
    std::memset(&d, 0, sizeof d);
    d.initialize = gTable[g][i].initialize;
    if (d.initialize && d.initialize(gServices, &d) != 0) {
      Uninitialize(gDescriptors[g], i);
      return 1;
    }
  }
  gGroupInitialized[g] = 1;
  return 0;
}

int StartGroup(int g, int skip) {
  for (int i = 0; i < kModuleGroupSize; i++) {
    // skip leaves one index out of both the start and the rollback; -1 leaves none out.
    if (i == skip) continue;
    ModuleDescriptor& d = gDescriptors[g][i];
    if (d.startup && d.startup() != 0) {
      // Only the entries already started in this group are shut down, newest first; the entry that
      // failed is not.
      for (int j = i - 1; j >= 0; j--)
        if (j != skip && gDescriptors[g][j].shutdown) gDescriptors[g][j].shutdown();
      return 1;
    }
  }
  return 0;
}

void ShutdownGroup(int g, int skip) {
  // Goes in reverse of the start order.
  for (int i = kModuleGroupSize - 1; i >= 0; i--)
    if (i != skip && gDescriptors[g][i].shutdown) gDescriptors[g][i].shutdown();
}

void SetMusicConfig(const int (&v)[12]) {
  Sounds_SetConfig(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
}

void SetBudgets() {
  const int64_t physical = static_cast<int64_t>(std_GetPhysicalMemory());
  // Exactly 16 MB takes the small-machine branch, which gets a fixed 10 MB budget whatever -m
  // asked.
  if (physical > kSmallMachine) {
    static const int kConfig[12] = {88000,  44000, 88000, 440000, 44000,  352000,
                                    200000, 1,     48000, 2,      300000, 9};
    SetMusicConfig(kConfig);
    const int64_t available = physical - kSystemReserve;
    // With 64 MB physical and the default 24 MB maximum, available is 56 MB, so the budget is 24
    // MB.
    drevResource_SetBudget(gMaxMemory < available ? gMaxMemory : available, 0);
  } else {
    static const int kConfig[12] = {88000,  44000, 88000, 440000, 44000,  352000,
                                    100000, 1,     44100, 2,      300000, 6};
    SetMusicConfig(kConfig);
    drevResource_SetBudget(10 * kMegabyte, 0);
  }
}

}  // namespace

int drevMain_Initialize(HostServices* services, ModuleDescriptor* descriptor) {
  gServices = services;
  if (descriptor) {
    std::memset(descriptor, 0, sizeof *descriptor);
    descriptor->initialize = drevMain_Initialize;
    descriptor->uninitialize = drevMain_Uninitialize;
    descriptor->startup = drevMain_Startup;
    descriptor->shutdown = drevMain_Shutdown;
  }
  gInitialized = 0;
  // gInitialized stays 0 after any failure, even though group A may remain initialised.
  if (InitializeGroup(0) != 0) return 1;
  // When group B fails, group A stays initialised; uninitialise still undoes it.
  if (InitializeGroup(1) != 0) return 1;
  gInitialized = 1;
  return 0;
}

void drevMain_Uninitialize(void) {
  gServices = nullptr;
  // Group B goes first, the reverse of initialise order.
  for (int g = 1; g >= 0; g--) {
    if (!gGroupInitialized[g]) continue;
    Uninitialize(gDescriptors[g], kModuleGroupSize);
    gGroupInitialized[g] = 0;
  }
  gInitialized = 0;
}

int drevMain_Startup(void) {
  // A second start counts as a failure, so no module is started twice.
  if (gStarted) return 1;
  if (StartGroup(0, -1) != 0) return 1;
  // The budgets are set once group A is running and before group B starts.
  SetBudgets();
  if (StartGroup(1, -1) != 0) {
    // Group A was started: take it out of service again so that nothing is
    // left running after a failed start-up.
    ShutdownGroup(0, -1);
    return 1;
  }
  gStarted = 1;
  return 0;
}

void drevMain_Shutdown(void) {
  // Also makes a second shutdown a no-op.
  if (!gStarted) return;
  // A save still being written completes before anything goes down.
  drevMain_JoinDiskThread();
  ShutdownGroup(1, -1);
  ShutdownGroup(0, -1);
  gStarted = 0;
}

void drevMain_SetMaxMemory(int megabytes) {
  // A non-positive value keeps the earlier maximum. The product is formed in 64 bits, so any int
  // fits.
  if (megabytes <= 0) return;
  gMaxMemory = static_cast<int64_t>(megabytes) * kMegabyte;
}
int64_t drevMain_GetMaxMemory(void) {
  return gMaxMemory;
}

void drevMain_RestartNewGame(void) {
  drevMainCalls& calls = drevMain_Calls();
  // Cleared first, so that the save dispatch does not run the restart again in a later frame.
  drevMain_newGameRequest.store(0, std::memory_order_release);
  calls.renderSetWaitTimerEnabled(0);
  calls.commentaryStopBeforeReplace();
  Melos_StopAllSounds();
  calls.tolveStop();
  calls.tolveUpdate();
  Res_FreeAll();
  calls.forgetShadowMaterial();
  drevResource_SetRestoring(1);
  lua_collectgarbage(0);
  // Every module but the resource binding goes through shutdown and startup:
  // its type handlers, budget and scanned archives stay in service.
  ShutdownGroup(1, -1);
  ShutdownGroup(0, kResourceModuleIndex);
  // Released only after the shutdowns, since those free blocks too.
  drevMain_ReleaseResourceCaches();
  for (int g = 0; g < 2; g++) {
    for (int i = 0; i < kModuleGroupSize; i++) {
      // Starts A then B in forward order. Unlike drevMain_Startup, a failing module is only
      // logged: there is no rollback and the restart goes on.
      if (g == 0 && i == kResourceModuleIndex) continue;
      ModuleDescriptor& d = gDescriptors[g][i];
      if (d.startup && d.startup() != 0)
        kv_Log_Printf("[Engine] - restart: %s failed to start", gTable[g][i].name);
    }
  }
  // Restoring mode lasts from before the modules went down until all of them are back.
  drevResource_SetRestoring(0);
  calls.renderSetWaitTimerEnabled(1);
  calls.luaRunSystemScript();
  drevMain_CallScriptGlobal("BOOT", nullptr);
}

void drevMain_ReleaseResourceCaches(void) {
  kv_Platform_OnResourcesReleased();
  stdCompress_FlushCache();
}

int drevMain_IsInitialized(void) {
  return gInitialized;
}
int drevMain_IsStarted(void) {
  return gStarted;
}
HostServices* drevMain_GetServices(void) {
  return gServices;
}

const ModuleTableEntry* drevMain_GetModuleTable(int group) {
  // Any non-zero group maps to B, so this getter never fails, unlike the descriptor getter below.
  return gTable[group ? 1 : 0];
}
ModuleDescriptor* drevMain_GetModuleDescriptor(int group, int index) {
  // Out-of-range coordinates give null, which the save code treats as a module with nothing to
  // save.
  if (group < 0 || group > 1 || index < 0 || index >= kModuleGroupSize) return nullptr;
  return &gDescriptors[group][index];
}
void drevMain_InstallModuleTables(const ModuleTableEntry* groupA, const ModuleTableEntry* groupB) {
  gInstalledTable[0] = groupA ? groupA : kEmptyGroup;
  gInstalledTable[1] = groupB ? groupB : kEmptyGroup;
  gTable[0] = gInstalledTable[0];
  gTable[1] = gInstalledTable[1];
}
void drevMain_SetModuleTables(const ModuleTableEntry* groupA, const ModuleTableEntry* groupB) {
  // Leaves gInstalledTable untouched, so a null argument can always return to it.
  gTable[0] = groupA ? groupA : gInstalledTable[0];
  gTable[1] = groupB ? groupB : gInstalledTable[1];
}
