#include "desktop/XpActivation.h"

#include "desktop/XpActivation_p.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace {

struct State {
  std::mutex mutex;
  XpActivationHandler handler;
  XpWindowHandle window = 0;
};

// Never destroyed: the service thread may still run while statics go.
State& TheState() {
  static State* state = new State;
  return *state;
}

void OnRequest() {
  XpActivationHandler handler;
  XpWindowHandle window;
  {
    std::lock_guard lock(TheState().mutex);
    handler = TheState().handler;
    window = TheState().window;
  }
  if (handler) {
    handler(window);
  } else if (window != 0) {
    XpActivationDetail::X11ActivateWindow(window);
  }
}

}  // namespace

void XpActivation::SetHandler(XpActivationHandler handler) {
  std::lock_guard lock(TheState().mutex);
  TheState().handler = std::move(handler);
}

bool XpActivation::Mark(XpWindowHandle window, const XpString& appName) {
  const std::string name = appName.ToUtf8();
  if (name.empty()) return false;
  {
    std::lock_guard lock(TheState().mutex);
    TheState().window = window;
  }
  bool reachable = XpActivationDetail::StartSocketService(name, OnRequest);
  if (window != 0 && XpActivationDetail::X11MarkWindow(window, name)) reachable = true;
  return reachable;
}

bool XpActivation::ActivateOther(const XpString& appName, int timeoutSeconds) {
  const std::string name = appName.ToUtf8();
  if (name.empty()) return false;
  const int passes = timeoutSeconds > 0 ? timeoutSeconds * 10 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    // The first copy may not have marked anything yet: look again, 100 ms on.
    if (pass > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bool reached = XpActivationDetail::RequestOverSocket(name);
    // Also from here: a window manager is more willing to raise a window for
    // the process the user just started than for one in the background.
    if (XpActivationDetail::X11ActivateMarked(name)) reached = true;
    if (reached) return true;
  }
  return false;
}

void XpActivation::Stop() { XpActivationDetail::StopSocketService(); }
