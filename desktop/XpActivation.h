// Bringing the running copy of a program to the front.
//
// The first copy marks its window (Mark); a second copy that must yield asks
// it to come forward (ActivateOther) and ends. Two ways carry the request, so
// that a second copy can always reach the first:
//  - a per-user Unix socket, "orvo-<appName>.sock" in the per-user runtime
//    folder (XpRuntimeFolder.h; XP_RUNTIME_DIR moves it), mode 0600, served
//    by a thread of the marked process. It works on X11, Wayland, a console
//    or the scripted dialog backend alike. Only processes of the same user
//    are served (the peer's credentials are checked).
//  - on X11, a property named after the application (a CARDINAL 1) on the
//    marked window: ActivateOther also looks for a top-level window carrying
//    it and activates it itself, through _NET_ACTIVE_WINDOW under a window
//    manager, or by raising and focusing it when there is none.
//
// Thread safety: all functions may be called from any thread.
#pragma once

#include "platform/XpString.h"

#include <cstdint>
#include <functional>

// A top-level window as the toolkit hands it over: the X11 window id on X11.
// 0 means none.
using XpWindowHandle = std::uintptr_t;

// Called when another copy asks this one to come to the front, with the
// window marked last (0 when none). It runs on the service's own thread, so a
// toolkit's handler passes the work to its UI thread (GTK: g_idle_add, then
// gtk_window_present). Without a handler the service raises and focuses the
// marked X11 window itself.
using XpActivationHandler = std::function<void(XpWindowHandle window)>;

class XpActivation {
 public:
  // Replaces the handler; an empty one restores the built-in X11 raise.
  static void SetHandler(XpActivationHandler handler);

  // Makes this process reachable as `appName`: starts the socket service
  // (once; later calls only change the window) and, when `window` is not 0
  // and an X11 display can be opened, sets the property on it. True when at
  // least one way now reaches this process. A socket left behind by a copy
  // that died is replaced; one served by a live process is left alone.
  [[nodiscard]] static bool Mark(XpWindowHandle window, const XpString& appName);

  // Asks the running copy of `appName` to come to the front: in passes 100
  // ms apart for about `timeoutSeconds` (0: one pass, no sleep), each pass
  // trying the socket and then, with an X11 display, a marked top-level
  // window of another process. True on the first pass in which either way
  // reached it; false when none did in time.
  [[nodiscard]] static bool ActivateOther(const XpString& appName, int timeoutSeconds);

  // Stops the service thread and removes the socket (tests, orderly exit).
  // Mark starts it again.
  static void Stop();
};
