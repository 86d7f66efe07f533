// Closing another program's window as a window manager does, or destroying it
// as another client may, for the tests that start the program (Xlib stays out
// of the test files: its macros clash with GoogleTest's names).
#pragma once

#include <sys/types.h>

namespace vqtest {

// Sends WM_DELETE_WINDOW to the top-level window of that process (found by
// its _NET_WM_PID) on the display DISPLAY names. False when it has no window
// (yet) or there is no display.
bool CloseWindowOf(pid_t pid);

// Destroys that window from this client (what `xdotool windowclose` does):
// the program's next request on it fails with an X protocol error. False
// when it has no window (yet) or there is no display.
bool DestroyWindowOf(pid_t pid);

}  // namespace vqtest
