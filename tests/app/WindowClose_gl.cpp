// Closing another program's window as a window manager does, and destroying
// it as another client may (WindowClose.h).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "WindowClose.h"

namespace vqtest {
namespace {

// The program may make and unmake windows (and end) while a test looks at
// them: a window gone between the list of windows and a request naming it
// gives BadWindow, which Xlib's own handler answers by ending this process.
// Those errors are passed over while a connection of ours is open.
int PassOverXError(Display*, XErrorEvent*) {
  return 0;
}

class QuietDisplay {
 public:
  QuietDisplay() : previous_(XSetErrorHandler(PassOverXError)), display_(XOpenDisplay(nullptr)) {}
  ~QuietDisplay() {
    if (display_) XCloseDisplay(display_);
    XSetErrorHandler(previous_);
  }
  QuietDisplay(const QuietDisplay&) = delete;
  QuietDisplay& operator=(const QuietDisplay&) = delete;
  Display* get() const { return display_; }

 private:
  int (*previous_)(Display*, XErrorEvent*);
  Display* display_;
};

// The top-level window of that process (by its _NET_WM_PID) on the display,
// or 0.
Window WindowOf(Display* display, pid_t pid) {
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (pidAtom != None &&
      XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                             &format, &items, &after, &data) == Success &&
          data && items == 1 && format == 32 &&
          static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
        found = children[i];
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

bool CloseWindowOf(pid_t pid) {
  const QuietDisplay quiet;
  Display* display = quiet.get();
  if (!display) return false;
  bool sent = false;
  if (const Window window = WindowOf(display, pid)) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  }
  return sent;
}

bool DestroyWindowOf(pid_t pid) {
  const QuietDisplay quiet;
  Display* display = quiet.get();
  if (!display) return false;
  const Window window = WindowOf(display, pid);
  if (window) {
    XDestroyWindow(display, window);
    XSync(display, False);
  }
  return window != 0;
}

}  // namespace vqtest
