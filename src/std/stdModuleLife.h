// The life cycle of a module that keeps only its services record and a
// started flag: startup refuses before initialise and a second time;
// uninitialise forgets the record, so later calls use the general library's
// live one. A module holds one stdModuleLife and hands the three functions
// below, made for it, to its descriptor.
#pragma once

struct HostServices;

struct stdModuleLife {
  HostServices* services = nullptr;
  int initialized = 0;
  int started = 0;
};

template <stdModuleLife& life>
void stdModuleLife_Uninitialize() {
  life.initialized = 0;
  life.services = nullptr;
}

template <stdModuleLife& life>
int stdModuleLife_Startup() {
  if (!life.initialized || life.started) return 1;
  life.started = 1;
  return 0;
}

template <stdModuleLife& life>
void stdModuleLife_Shutdown() {
  life.started = 0;
}
