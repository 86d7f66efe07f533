// The engine core's table of calls into the modules above it: empty until the
// program installs its rows.
#include "engine/drevMain.h"
#include "platform/stdCallTable.h"

namespace {

stdCallTable<drevMainCalls> gCalls;

}  // namespace

drevMainCalls& drevMain_Calls(void) {
  return gCalls.live;
}
void drevMain_SetCalls(const drevMainCalls* calls) {
  gCalls.Install(calls);
}
void drevMain_ResetCalls(void) {
  gCalls.Reset();
}
