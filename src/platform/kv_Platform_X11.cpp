// The window system's faults under the program, on X11: the display going
// away (Xlib's IO error) and a protocol error, of which one on the game's
// window (destroyed from outside, say) is the window's loss. Xlib's own
// handlers would call exit() with every engine thread running; these end the
// program in order. SDL loads Xlib itself: the program reaches the two calls
// it needs through the library SDL loaded (the header only gives their
// types), so it neither links Xlib nor needs it when SDL runs on another
// video driver.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/kv_Log.h"
#include "platform/kv_Platform.h"

namespace {

using XSetIOErrorHandlerFn = XIOErrorHandler (*)(XIOErrorHandler);
using XSetErrorHandlerFn = XErrorHandler (*)(XErrorHandler);
XSetIOErrorHandlerFn g_setIOErrorHandler = nullptr;
XIOErrorHandler g_previousIOErrorHandler = nullptr;

// The protocol-error handler: set while the game's window is watched.
bool g_errorHandlerSet = false;
XErrorHandler g_previousErrorHandler = nullptr;
// SDL's display connection and the game's window on it; Xlib calls the
// handler on the thread whose request failed (the main one).
std::atomic<Display*> g_display{nullptr};
std::atomic<unsigned long> g_window{0};
// The window was lost (or another error ended the run): what follows is its
// echo (every later request on the window fails too).
std::atomic<int> g_ending{0};

// Xlib's calls, from the library SDL loaded; null when it is not loaded.
template <typename Fn>
Fn LoadedXlibCall(const char* name) {
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!xlib) return nullptr;
  const auto call = reinterpret_cast<Fn>(dlsym(xlib, name));
  // The handle only counted a reference; SDL keeps the library loaded.
  dlclose(xlib);
  return call;
}

int OnDisplayLost(Display*) {
  kv_Platform_EndForLostDisplay();  // does not return, as Xlib requires
}

int OnProtocolError(Display* display, XErrorEvent* error) {
  // Another connection of the process (none in the program) keeps its own.
  if (!display || display != g_display.load()) {
    return g_previousErrorHandler ? g_previousErrorHandler(display, error) : 0;
  }
  if (g_ending.exchange(1)) return 0;
  const bool window = error->resourceid == g_window.load();
  char line[256];
  std::snprintf(line, sizeof line, "[Platform] - %s (X error %d on request %d.%d, resource 0x%lx): %s",
                window ? "the game's window was lost" : "the window system refused a request",
                error->error_code, error->request_code, error->minor_code, error->resourceid,
                window ? "quitting" : "the program ends");
  kv_Log_Printf("%s", line);
  std::fprintf(stderr, "%s\n", line);
  // A lost window is a quit; any other error was Xlib's fatal one, and stays
  // a failure, but the program now ends in order.
  kv_Platform_NoteQuit(window ? 0 : 1);
  return 0;
}

}  // namespace

void kv_Platform_InstallDisplayLossHandler(void) {
  if (g_setIOErrorHandler) return;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return;
  g_setIOErrorHandler = LoadedXlibCall<XSetIOErrorHandlerFn>("XSetIOErrorHandler");
  if (g_setIOErrorHandler) g_previousIOErrorHandler = g_setIOErrorHandler(OnDisplayLost);
}

void kv_Platform_RemoveDisplayLossHandler(void) {
  if (!g_setIOErrorHandler) return;
  g_setIOErrorHandler(g_previousIOErrorHandler);
  g_setIOErrorHandler = nullptr;
  g_previousIOErrorHandler = nullptr;
}

void kv_Platform_WatchWindow(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  g_display.store(info.info.x11.display);
  g_window.store(info.info.x11.window);
  g_ending.store(0);
  if (g_errorHandlerSet) return;
  if (const auto set = LoadedXlibCall<XSetErrorHandlerFn>("XSetErrorHandler")) {
    g_previousErrorHandler = set(OnProtocolError);
    g_errorHandlerSet = true;
  }
}

void kv_Platform_SettleWindowErrors(void) {
  Display* display = g_display.load();
  if (!display || !g_errorHandlerSet) return;
  using XSyncFn = int (*)(Display*, Bool);
  if (const auto sync = LoadedXlibCall<XSyncFn>("XSync")) sync(display, False);
}

void kv_Platform_RemoveWindowLossHandler(void) {
  g_display.store(nullptr);
  g_window.store(0);
  if (!g_errorHandlerSet) return;
  // SDL_Quit may have let go of Xlib: then its handler went with it. Where
  // another handler has taken the place since (SDL's own), it stays.
  if (const auto set = LoadedXlibCall<XSetErrorHandlerFn>("XSetErrorHandler")) {
    const XErrorHandler current = set(g_previousErrorHandler);
    if (current != OnProtocolError) set(current);
  }
  g_errorHandlerSet = false;
  g_previousErrorHandler = nullptr;
}
