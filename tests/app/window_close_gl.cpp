// The tests' way of closing the program's window (WindowClose.h) while that
// program makes and unmakes windows: a window gone between the search's list
// of windows and its look at one of them is passed over, and the test goes
// on, where Xlib's own handler of the X error ended the whole test program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "WindowClose.h"

// After GoogleTest: Xlib's macros (None, Bool, Status) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

// In a child process: top-level windows carrying this process's id, each
// made and destroyed at once, until the process is killed.
[[noreturn]] void MakeAndUnmakeWindows() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) _exit(3);
  XSetErrorHandler(IgnoreXError);
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  const unsigned long pid = static_cast<unsigned long>(getpid());
  for (;;) {
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 8, 8, 0, 0, 0);
    XChangeProperty(display, window, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSync(display, False);
    XDestroyWindow(display, window);
    XSync(display, False);
  }
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(WindowClose, AWindowGoneDuringTheSearchIsPassedOver) {
  ASSERT_NE(getenv("DISPLAY"), nullptr);
  const pid_t churn = fork();
  ASSERT_GE(churn, 0);
  if (churn == 0) MakeAndUnmakeWindows();
  // The searches in a process of their own, so that an X error's exit is a
  // status here and not the end of this test program.
  const pid_t search = fork();
  ASSERT_GE(search, 0);
  if (search == 0) {
    for (int round = 0; round < 4000; ++round) {
      vqtest::CloseWindowOf(churn);
      vqtest::DestroyWindowOf(churn);
    }
    _exit(0);
  }
  const int searched = Wait(search);
  kill(churn, SIGKILL);
  Wait(churn);
  EXPECT_EQ(searched, 0) << "the search ended on an X error of a window gone";
}

}  // namespace
