// The X11 half of activation: the application's property on the marked
// window, and finding and activating such a window of another process.
// Each call opens a short-lived display connection of its own, so no Xlib
// connection is shared between threads.
#include "desktop/XpActivation_p.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace XpActivationDetail {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// None without DISPLAY: XOpenDisplay would otherwise try a default display.
DisplayPtr OpenDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || name[0] == '\0') return nullptr;
  return DisplayPtr(XOpenDisplay(name));
}

// Xlib reports protocol errors (a window that vanished meanwhile) through one
// process-wide handler whose default ends the process: count them instead
// while one of our requests is in flight.
std::mutex g_trapMutex;
int g_trappedErrors = 0;

int CountError(Display*, XErrorEvent*) {
  ++g_trappedErrors;
  return 0;
}

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display), lock_(g_trapMutex) {
    g_trappedErrors = 0;
    previous_ = XSetErrorHandler(CountError);
  }
  ~ErrorTrap() {
    XSync(display_, False);  // errors of requests still queued land here too
    XSetErrorHandler(previous_);
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Sends what is queued and tells whether any of it failed.
  bool Failed() {
    XSync(display_, False);
    return g_trappedErrors != 0;
  }

 private:
  Display* display_;
  std::lock_guard<std::mutex> lock_;
  XErrorHandler previous_ = nullptr;
};

// The first 32-bit item of a property, or false when it is not there.
bool ReadCardinal(Display* d, Window w, Atom property, long* value) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success) {
    return false;
  }
  bool found = type != None;
  if (found && value != nullptr) *value = format == 32 && count > 0 ? reinterpret_cast<long*>(data)[0] : 0;
  if (data != nullptr) XFree(data);
  return found;
}

bool IsOurs(Display* d, Window w) {
  Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
  long pid = 0;
  return pidAtom != None && ReadCardinal(d, w, pidAtom, &pid) && pid == ::getpid();
}

// Topmost first; a window manager puts clients one level down, in frames.
Window FindMarked(Display* d, Window parent, Atom property, int depth) {
  Window root = None, parentOut = None, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, parent, &root, &parentOut, &children, &count)) return None;
  Window found = None;
  for (unsigned i = count; i-- > 0 && found == None;) {
    if (ReadCardinal(d, children[i], property, nullptr)) {
      if (!IsOurs(d, children[i])) found = children[i];
    } else if (depth > 1) {
      found = FindMarked(d, children[i], property, depth - 1);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

void Activate(Display* d, Window w) {
  Window root = DefaultRootWindow(d);
  Atom wmCheck = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
  if (wmCheck != None && ReadCardinal(d, root, wmCheck, nullptr)) {
    // Source 2 (a pager): the request stands for the user's wish, which
    // focus-stealing prevention lets through. The manager also restores a
    // minimised window.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    return;
  }
  // No window manager: do its work.
  XRaiseWindow(d, w);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable) {
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
  }
}

}  // namespace

bool X11MarkWindow(XpWindowHandle window, const std::string& appName) {
  DisplayPtr d = OpenDisplay();
  if (!d) return false;
  ErrorTrap trap(d.get());
  long one = 1;
  XChangeProperty(d.get(), static_cast<Window>(window), XInternAtom(d.get(), appName.c_str(), False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&one), 1);
  return !trap.Failed();
}

bool X11ActivateMarked(const std::string& appName) {
  DisplayPtr d = OpenDisplay();
  if (!d) return false;
  ErrorTrap trap(d.get());
  // An atom nobody interned cannot be on any window.
  Atom property = XInternAtom(d.get(), appName.c_str(), True);
  if (property == None) return false;
  Window w = FindMarked(d.get(), DefaultRootWindow(d.get()), property, 2);
  if (w == None) return false;
  Activate(d.get(), w);
  return !trap.Failed();
}

bool X11ActivateWindow(XpWindowHandle window) {
  DisplayPtr d = OpenDisplay();
  if (!d) return false;
  ErrorTrap trap(d.get());
  Activate(d.get(), static_cast<Window>(window));
  return !trap.Failed();
}

}  // namespace XpActivationDetail
