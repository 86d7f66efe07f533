// The front end's table of calls into the engine, the 3D library, the
// display layer and the optional libraries, set to their real functions.
#include "app/voskdemo.h"
#include "engine/SpewLib.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "platform/kv_RenderHooks.h"
#include "presentation/drevRender.h"
#include "quadrix/qxCore.h"
#include "script/drevLua.h"

namespace {

// The display layer lists no 3D device.
int No3DDevices(int, const stdDevice3DRecord** records) {
  if (records) *records = nullptr;
  return 0;
}

int NumVideoModes() {
  return stdDisplay_numVideoModes;
}

// The display layer picks the device from the criteria, handed over in the
// integer fields of a device record.
int ChooseDevice(const int criteria[5]) {
  DisplayDevice wanted{};
  wanted.ownBuffers = criteria[0];
  wanted.reserved0 = criteria[1];
  wanted.reserved1 = criteria[2];
  wanted.reserved2 = criteria[3];
  wanted.has3DDevice = criteria[4];
  return stdDisplay_GetCurrentDevice(&wanted);
}

// The front end's log toggle also switches the scripts' debug keys.
void SetLogToggleHandler(drevLogToggleHandler handler) {
  drevMain_SetLogToggleHandler(handler);
  drevLua_SetDebugKeysHook(handler);
}

// The render module keeps one dirty-rectangle countdown per display page,
// then opens its rasters over the back buffer with the engine's fixed render
// options.
int AttachDisplay(DisplayBuffer* display, DisplayBuffer* zBuffer) {
  if (!display) return 0;
  drevRender_SetBufferCount(STDDISPLAY_PAGE_COUNT);
  RenderOptions options = {4, 3, 1, 1, 0, 0, 2};
  drevRender_OpenBuffers(display, zBuffer, 0, 0, display->format.width - 1,
                         display->format.height - 1, &options);
  return 0;
}

voskdemoCalls DefaultCalls() {
  const voskdemoCalls c = {
      .qxStartup = qxCore_Startup,                          // quadrix, floor 4
      .qxOpen = qxCore_Open,                                // quadrix, floor 4
      .qxClose = qxCore_Close,                              // quadrix, floor 4
      .qxShutdown = qxCore_Shutdown,                        // quadrix, floor 4
      .displayStartup = stdDisplay_Startup,                 // std, floor 3
      .displayShutdown = stdDisplay_Shutdown,               // std, floor 3
      .engineInitialize = drevMain_Initialize,              // engine, floor 8
      .setQuitHandler = drevMain_SetQuitHandler,            // engine, floor 8
      .setDisplayHandler = drevRender_SetPaletteHook,       // presentation, floor 11
      .setPresentHandler = drevRender_SetPresentHook,       // presentation, floor 11
      .setLogToggleHandler = SetLogToggleHandler,           // script, floor 12
      .scanDataDirectories = drevMain_ScanDataDirectories,  // engine, floor 8
      .startScripts = drevMain_StartScripts,                // engine, floor 8
      .startGame = drevMain_StartGame,                      // engine, floor 8
      .stopGame = drevMain_StopGame,                        // engine, floor 8
      .spewStop = SpewLib_Stop,                             // engine, floor 8
      .displayNumDevices = stdDisplay_GetNumDevices,        // std, floor 3
      .displayGetDevice = stdDisplay_GetDevice,             // std, floor 3
      .display3DDevices = No3DDevices,                      // app, floor 13
      .displayOpen = stdDisplay_Open,                       // std, floor 3
      .displayClose = stdDisplay_Close,                     // std, floor 3
      .displayNumModes = NumVideoModes,                     // std, floor 3
      .displayGetMode = stdDisplay_GetVideoMode,            // std, floor 3
      .displaySetMode = stdDisplay_SetMode,                 // std, floor 3
      .displayResetMode = stdDisplay_ResetMode,             // std, floor 3
      .displayFlip = stdDisplay_Flip,                       // std, floor 3
      .displayChooseDevice = ChooseDevice,                  // std, floor 3
      .displayFindMode = stdDisplay_FindVideoMode,          // std, floor 3
      .fillBuffer = kv_RenderHooks_FillBuffer,              // platform, floor 1
      .newBuffer = stdDisplay_NewBuffer,                    // std, floor 3
      .freeBuffer = stdDisplay_FreeBuffer,                  // std, floor 3
      .attachDisplay = AttachDisplay,                       // presentation, floor 11
      .detachDisplay = drevMain_DetachDisplay,              // engine, floor 8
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
