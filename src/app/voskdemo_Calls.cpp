// The front end's table of the start-up and shutdown steps of the 3D library
// and the display layer, set to their real functions.
#include "app/voskdemo.h"
#include "quadrix/qxCore.h"
#include "std/stdDisplay.h"

namespace {

voskdemoCalls DefaultCalls() {
  const voskdemoCalls c = {
      .qxStartup = qxCore_Startup,             // quadrix, floor 4
      .qxOpen = qxCore_Open,                   // quadrix, floor 4
      .displayStartup = stdDisplay_Startup,    // std, floor 3
      .displayShutdown = stdDisplay_Shutdown,  // std, floor 3
  };
  return c;
}

voskdemoCalls g_calls = DefaultCalls();

}  // namespace

voskdemoCalls& voskdemo_Calls(void) {
  return g_calls;
}

void voskdemo_ResetCalls(void) {
  g_calls = DefaultCalls();
}
