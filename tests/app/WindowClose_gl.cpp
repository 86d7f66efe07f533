// Closing another program's window as a window manager does (WindowClose.h).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "WindowClose.h"

namespace vqtest {

bool CloseWindowOf(pid_t pid) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  bool sent = false;
  if (pidAtom != None &&
      XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !sent; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                             &format, &items, &after, &data) == Success &&
          data && items == 1 && format == 32 &&
          static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = children[i];
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        sent = XSendEvent(display, children[i], False, NoEventMask, &event) != 0;
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return sent;
}

}  // namespace vqtest
