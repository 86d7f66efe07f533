// The loader of the optional chore-tool window library "Vantrel" and the
// commands that the tool sends back.
#include <dlfcn.h>

#include "app/voskdemo.h"
#include "engine/drevMain.h"
#include "game/drevGameLoop.h"
#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"
#include "std/stdWin.h"

namespace {

// Closes the library only when one is open, then resets every field (loaded to 0, the entry points
// to null, the descriptor to zeros), so a later Load starts from nothing; it runs both after a
// failed Load and after a hide.
void Unload(voskdemo_ChoreTool& tool) {
  if (tool.library) dlclose(tool.library);
  tool = voskdemo_ChoreTool{};
}

template <typename Fn>
Fn Symbol(void* library, const char* name) {
  // Gives back null when the library has no such symbol; Load tests all four entry points before
  // it calls any of them.
  return reinterpret_cast<Fn>(dlsym(library, name));
}

int Load(voskdemo_ChoreTool& tool) {
  tool.library = kv_Platform_OpenLibrary("libvantrel.so");
  if (!tool.library) {
    // The missing-library line is logged once per run, however often the tool is switched on
    // again.
    static bool told = false;
    if (!told) {
      kv_Log_Printf("[voskdemo] - libvantrel.so not found: the chore tool is not available");
      told = true;
    }
    return 0;
  }
  tool.show = Symbol<decltype(tool.show)>(tool.library, "_ShowVantrel");
  tool.hide = Symbol<decltype(tool.hide)>(tool.library, "_HideVantrel");
  tool.registerCommandCallback =
      Symbol<decltype(tool.registerCommandCallback)>(tool.library, "_RegisterCommandCallback");
  tool.initialize = Symbol<decltype(tool.initialize)>(tool.library, "_vantrel_Initialize");
  HostServices* services = std_pHS ? std_pHS : &std_Services;
  // The short-circuit sets the order: initialize runs only when all four symbols were found, and
  // the descriptor's startup only after initialize answered 0; any other answer unloads the
  // library and leaves the tool unloaded.
  if (!tool.show || !tool.hide || !tool.registerCommandCallback || !tool.initialize ||
      tool.initialize(services, &tool.descriptor) != 0 ||
      (tool.descriptor.startup && tool.descriptor.startup() != 0)) {
    kv_Log_Printf("[voskdemo] - the chore tool's library could not be started");
    Unload(tool);
    return 0;
  }
  // Whatever the register call answers, Load still succeeds; the answer is only kept.
  tool.registration = tool.registerCommandCallback(voskdemo_ChoreToolCommand);
  tool.loaded = 1;
  tool.show(stdWin_GetWindowHandle());
  return 1;
}

// Re-opens the display for a new windowed flag.
void SetWindowed(int windowed) {
  voskdemo_State* state = voskdemo_GetState();
  state->windowed = windowed;
  // On failure only a line is logged; the windowed flag keeps its new value.
  if (!voskdemo_OpenDisplay()) kv_Log_Printf("[voskdemo] - the display could not be re-opened");
}

}  // namespace

int voskdemo_ToggleChoreTool(int on) {
  voskdemo_ChoreTool& tool = voskdemo_GetState()->choreTool;
  if (on) {
    // A tool that is already loaded is only shown again and is never loaded a second time;
    // switching off a tool that is not loaded answers 1.
    if (!tool.loaded) return Load(tool);
    tool.show(stdWin_GetWindowHandle());
    return 1;
  }
  if (!tool.loaded) return 1;
  // When hide answers 0, the library stays loaded and its module keeps running; otherwise shutdown
  // and uninitialize run before the unload.
  if (tool.hide() == 0) return 0;
  if (tool.descriptor.shutdown) tool.descriptor.shutdown();
  if (tool.descriptor.uninitialize) tool.descriptor.uninitialize();
  Unload(tool);
  return 1;
}

// The context the tool passes with a command is its costume.
void voskdemo_ChoreToolCommand(void* context, int command) {
  voskdemo_State* state = voskdemo_GetState();
  switch (command) {
    case 0:
      drevMain_ApplyToolCostume(context);
      break;
    case 1:
      // Runs one whole front-end tick from inside the tool, with the same quit check and forced
      // step as the main loop's tick.
      voskdemo_Tick();
      break;
    case 2:
      drevMain_SetPaused(1);
      break;
    case 3:
      drevMain_SetPaused(0);
      break;
    case 4:
      // Pairs with command 5: the display is re-opened only when the remembered flag differs from
      // the current one.
      if (state->windowed != state->windowedBeforeTool) SetWindowed(state->windowedBeforeTool);
      drevMain_EndToolCostume();
      break;
    case 5:
      state->windowedBeforeTool = state->windowed;
      if (state->windowed) SetWindowed(0);
      drevMain_ApplyToolCostume(context);
      break;
    case 6:
      break;
    default:
      // 7 and above: a forced time step for the next engine frame.
      if (command >= 7) state->pendingForcedStep = command - 7;
      break;
  }
}
