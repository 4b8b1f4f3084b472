// Message boxes, the wait cursor, and the UI backend's entry for other
// threads.
#pragma once

#include "desktop/XpDialog.h"
#include "platform/XpString.h"

// Message-box styles: one button set (only OK) and one icon.
inline constexpr unsigned XpMB_OK = 0x00;
inline constexpr unsigned XpMB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned XpMB_ICONINFORMATION = 0x40;

// Shows `text` with `caption` modally over `owner` (null: no owner) and
// returns XpIDOK once it is closed, by its button or its close box. Without
// a backend that can show windows the box is written to stderr and the
// answer is XpIDOK at once. Called on the UI thread.
int XpMessageBox(XpDialog* owner, const XpString& text, const XpString& caption, unsigned style);

// The hourglass while an object lives: the pointer of every open window
// shows busy. Nesting is counted. It never starts a toolkit of its own: a
// process that shows no window stays without one.
class XpWaitCursor {
 public:
  XpWaitCursor();
  ~XpWaitCursor();
  XpWaitCursor(const XpWaitCursor&) = delete;
  XpWaitCursor& operator=(const XpWaitCursor&) = delete;
};

// Brings the open dialog `window` (0: the topmost open one) to the front and
// gives it the focus. Callable from any thread, e.g. as XpActivation's
// handler; the work runs on the UI thread the next time it serves events.
void XpUiBringToFront(XpWindowHandle window);

// The backend that XP_UI chose ("gtk", "console", "script" or "none"), as
// far as chosen without starting a toolkit: "gtk" may still turn into
// "console" or "none" when the display cannot be opened.
const char* XpUiBackendName();
