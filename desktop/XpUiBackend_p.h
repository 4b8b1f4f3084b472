// The UI backends behind XpDialog and XpMessageBox, and what they share: the
// script driver and the transcript. Nothing here is public API; tests and
// the benchmark programs use the hooks at the end.
#pragma once

#include "desktop/XpDialog.h"
#include "desktop/XpMessageBox.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

enum class XpUiKey { Enter, Escape };

// Tasks posted from any thread for the UI thread of a backend without its own
// event loop (console, script).
class XpUiTaskQueue {
 public:
  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
  }
  // Runs every task posted so far, and those they post.
  void RunAll() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  // Waits until a task is queued; false when `deadline` came first.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_until(lock, deadline, [this] { return !tasks_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

// One shown window of a backend. The driving calls act the way the user
// would on that backend (GTK: synthesised clicks and key events), so a script
// goes through the same paths as a person.
class XpUiView {
 public:
  virtual ~XpUiView() = default;
  // The model changed; mirror it.
  virtual void ControlChanged(const XpDialogItem&) {}
  virtual void CaptionChanged() {}
  virtual void SysMenuChanged() {}
  virtual void IconsChanged() {}
  virtual void FocusChanged() {}
  virtual void TabOrderChanged() {}
  virtual XpWindowHandle Handle() const = 0;
  virtual void Present() {}

  // Driving.
  virtual void Press(int controlId) = 0;
  virtual void Key(XpUiKey key) = 0;
  virtual void CloseBox() = 0;
  virtual void SysCommand(int id) = 0;
  // Keeps the window open `seconds`, serving other events (and tasks posted
  // with XpUiBackend::Post).
  virtual void Serve(double seconds) = 0;
};

struct XpMessageBoxRequest {
  XpDialog* owner = nullptr;
  XpString text;
  XpString caption;
  unsigned style = 0;
};

// What the script says to do with a message box.
enum class XpMsgBoxAction { Ok, Close };

class XpUiBackend {
 public:
  virtual ~XpUiBackend() = default;
  virtual const char* Name() const = 0;
  // Readies the toolkit for a window; false when this backend cannot show
  // one after all (GTK without a display).
  virtual bool Start() { return true; }
  // The dialog's window, not shown yet; null when none can be made.
  virtual std::unique_ptr<XpUiView> CreateView(XpDialog& dialog) = 0;
  // Shows the window and serves it until the dialog has ended.
  virtual void RunModal(XpDialog& dialog, XpUiView& view) = 0;
  virtual void MessageBox(const XpMessageBoxRequest& request) = 0;
  virtual void SetWaitCursor(bool) {}
  // Runs `task` on the UI thread soon; callable from any thread.
  virtual void Post(std::function<void()> task) = 0;
};

// What the backends may do to a dialog beyond its public API.
class XpUiDialogAccess {
 public:
  static XpUiView* View(const XpDialog& d);
  static bool HasEnded(const XpDialog& d);
  // A user's press of a control: refused (false) when it is missing, hidden
  // or disabled; a check box flips before the command goes out.
  static bool Press(XpDialog& d, int controlId);
  // A check box the toolkit has already flipped.
  static void CheckedByView(XpDialog& d, int controlId, bool checked);
  static void Key(XpDialog& d, XpUiKey key);
  static void CloseBox(XpDialog& d) { Key(d, XpUiKey::Escape); }
  static void SysCommand(XpDialog& d, int id);
  static void SetFocusFromView(XpDialog& d, int controlId);
  static const std::vector<XpIcon>& Icons(const XpDialog& d);  // [big, small]
  // Controls in tab order.
  static std::vector<XpDialogItem*> Controls(const XpDialog& d);
  static const XpSystemMenu& Menu(const XpDialog& d);
};

// ---- Shared by the backends (script/XpUiScript.cpp, XpUiTranscript.cpp) ----

namespace XpUiDetail {

// The transcript (XP_UI_TRANSCRIPT): one JSON object per line, written and
// flushed as it happens. Does nothing when the variable is unset.
void TranscriptWrite(const std::string& jsonLine);
std::string JsonString(const XpString& text);
std::string JsonControls(const XpDialog& dialog);
std::string JsonDialogShown(const XpDialog& dialog);

// The script (XP_UI_SCRIPT) as the backends see it.
bool ScriptActive();
// Runs the script's line for a shown dialog through `view`; false when the
// line does not expect this dialog (it was recorded as unexpected and the
// caller closes it). Returns once the line's actions are done; the caller
// closes a dialog that is still open.
bool ScriptDriveDialog(XpDialog& dialog, XpUiView& view);
// ScriptDriveDialog, then the close box for a dialog still open; one that
// even then stays open ends with XpDialogFailed ("stuck").
void ScriptRunDialog(XpDialog& dialog, XpUiView& view);
// The action for a message box; an unexpected box is recorded and closed.
XpMsgBoxAction ScriptMessageBoxAction();
// Records leftover lines as "unused" (at exit, or when tests start over).
void ScriptFinish();

// The open dialogs, innermost last (UI thread).
std::vector<XpDialog*>& OpenDialogs();
// The activation request, on the UI thread.
void BringToFrontNow(XpWindowHandle window);

// The backend for windows: chosen by XP_UI on first use and started.
XpUiBackend* BackendForWindows();
// The chosen backend without starting a toolkit (cursor, posting).
XpUiBackend* BackendChosen();

std::unique_ptr<XpUiBackend> MakeScriptBackend();
std::unique_ptr<XpUiBackend> MakeConsoleBackend();
std::unique_ptr<XpUiBackend> MakeGtkBackend();
// Starts GTK once (GDK_GL=disable first); false without a display.
bool GtkStart();
bool GtkStarted();

}  // namespace XpUiDetail

// ---- Hooks for tests and benchmark programs ----

// Forgets the chosen backend, the script and the transcript (leftover lines
// are recorded as unused first), so the next window reads XP_UI,
// XP_UI_SCRIPT and XP_UI_TRANSCRIPT again. GTK, once started, stays started.
void XpUiResetForTests();
// Called with every dialog right after its first frame was drawn (GTK) or it
// was shown (other backends); null removes it.
void XpUiSetShownHook(std::function<void(XpDialog&)> hook);
void XpUiCallShownHook(XpDialog& dialog);
// GTK: called with every message box once it is drawn; null removes it.
void XpUiSetMessageBoxShownHook(std::function<void()> hook);
// GTK: writes a PNG of a shown dialog's window (null: of the message box
// being shown) as drawn now; false elsewhere.
bool XpUiSnapshotPng(XpDialog* dialog, const std::string& path);
