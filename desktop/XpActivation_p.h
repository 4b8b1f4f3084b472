// The two ways of XpActivation, each in its own file: the socket service
// (posix/) and the X11 window property (x11/). Names are UTF-8.
#pragma once

#include "desktop/XpActivation.h"

#include <functional>
#include <string>

namespace XpActivationDetail {

// Starts serving `appName` unless already serving; `onRequest` runs on the
// service's thread for each request of another copy. True when serving.
bool StartSocketService(const std::string& appName, std::function<void()> onRequest);
void StopSocketService();
// One request: connect, ask, wait up to about 2 s for the answer.
bool RequestOverSocket(const std::string& appName);

// False without an X11 display.
bool X11MarkWindow(XpWindowHandle window, const std::string& appName);
// One pass: activates the first top-level window (topmost first) of another
// process that carries the property.
bool X11ActivateMarked(const std::string& appName);
bool X11ActivateWindow(XpWindowHandle window);

}  // namespace XpActivationDetail
