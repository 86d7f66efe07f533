// A tool window closed while it has the keyboard gives it back to the
// game's window, also under an X server with no window manager (plain Xvfb,
// as here), where the keyboard focus of a window that goes away is lost.
#include <SDL.h>
#include <gtest/gtest.h>

#include "gfx/kv_RenderContext.h"
#include "platform/kv_Platform.h"
#include "platform/kv_ToolWindow.h"

// After GoogleTest: Xlib's macros (None) clash with its names.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace {

// The X window that has the keyboard focus now (0 when none has).
Window FocusedXWindow(SDL_Window* any) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(any, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  XSync(info.info.x11.display, False);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(info.info.x11.display, &focus, &revert);
  return focus;
}

Window XWindowOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  return SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11
             ? info.info.x11.window
             : 0;
}

// Pumps until the window has SDL's keyboard focus (at most a few seconds of
// events; the window system answers a focus change at once).
bool AwaitKeyboard(SDL_Window* window) {
  for (int i = 0; i < 500 && SDL_GetKeyboardFocus() != window; ++i) {
    kv_Platform_PumpEvents();
    SDL_Delay(5);
  }
  return SDL_GetKeyboardFocus() == window;
}

TEST(ToolWindow, ClosedWithTheKeyboardGivesItBackToTheGame) {
  ASSERT_EQ(kv_Platform_InitWindow(), 1);
  SDL_Window* game = kv_Platform_GetWindowState()->window;
  ASSERT_EQ(kv_Platform_EndFrame(), 1);  // the first frame shows the window
  SDL_SetWindowInputFocus(game);
  ASSERT_TRUE(AwaitKeyboard(game));

  const kvToolWindowHooks saved = kv_ToolWindow_Hooks();
  static const kvToolWindowHooks hooks{[] {}, nullptr, nullptr};
  kv_ToolWindow_SetHooks(&hooks);
  ASSERT_EQ(kv_ToolWindow_Open("tool", 320, 240), 1);
  SDL_Window* tool = kv_ToolWindow_GetWindow();
  SDL_SetWindowInputFocus(tool);  // as a click on it gives it
  ASSERT_TRUE(AwaitKeyboard(tool));
  kv_ToolWindow_Frame();

  kv_ToolWindow_Close();
  EXPECT_EQ(FocusedXWindow(game), XWindowOf(game)) << "the keyboard went with the tool window";
  EXPECT_TRUE(AwaitKeyboard(game)) << "the game's window does not get the keys";

  kv_ToolWindow_SetHooks(&saved);
  kv_Platform_Shutdown();
}

}  // namespace
