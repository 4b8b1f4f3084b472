// The script (XP_UI_SCRIPT) and the scripted backend.
//
// The script is a queue of expected windows with canned actions. Lines are
// taken in order by the windows as they appear: a dialog opened by a handler
// while another dialog runs its line takes the next line, and the outer
// dialog's remaining actions go on when it is done. The driver works through
// XpUiView, so GTK runs the same script by synthesising the same actions.
#include "desktop/XpUiBackend_p.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

namespace XpUiDetail {

// Finish calls this to close the transcript after logging the script's leftover lines.
void TranscriptReset();

namespace {

enum class Op { Press, Check, Uncheck, KeyEnter, KeyEscape, Close, SysMenu, Wait };

// id holds the control id for press, check and uncheck, and the command for sysmenu. seconds is
// used only by wait.
struct Action {
  Op op;
  int id = 0;
  double seconds = 0;
  std::string text;  // as written, for the transcript
};

// msgbox matters only when isDialog is false; dialogId and actions matter only when it is true.
struct Line {
  std::string raw;
  bool isDialog = false;
  int dialogId = 0;
  std::vector<Action> actions;
  XpMsgBoxAction msgbox = XpMsgBoxAction::Ok;
};

// Accepts only a decimal number from 0 to 2^31-1 with nothing after it. "12x", "-1" and "" all
// fail.
bool ParseInt(const std::string& s, int* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || v < 0 || v > 0x7FFFFFFF) return false;
  *out = static_cast<int>(v);
  return true;
}

// An empty `why` means the line is good.
std::string ParseLine(const std::string& raw, Line* line) {
  std::istringstream in(raw);
  std::vector<std::string> t;
  for (std::string w; in >> w;) t.push_back(w);
  line->raw = raw;
  if (t[0] == "msgbox") {
    if (t.size() != 2) return "msgbox takes one action";
    if (t[1] == "ok") line->msgbox = XpMsgBoxAction::Ok;
    else if (t[1] == "close") line->msgbox = XpMsgBoxAction::Close;
    else return "msgbox action must be ok or close";
    return "";
  }
  if (t[0] != "dialog") return "a line starts with dialog or msgbox";
  line->isDialog = true;
  if (t.size() < 2 || !ParseInt(t[1], &line->dialogId)) return "dialog needs a numeric id";
  for (std::size_t i = 2; i < t.size(); ++i) {
    Action a;
    const std::string& w = t[i];
    // Takes the following token as the argument and advances i, so the loop resumes after it.
    auto arg = [&](std::string* out) {
      if (i + 1 >= t.size()) return false;
      *out = t[++i];
      return true;
    };
    std::string value;
    if (w == "press" || w == "check" || w == "uncheck") {
      a.op = w == "press" ? Op::Press : w == "check" ? Op::Check : Op::Uncheck;
      if (!arg(&value) || !ParseInt(value, &a.id)) return w + " needs a control id";
    } else if (w == "key") {
      if (!arg(&value) || (value != "enter" && value != "escape")) return "key takes enter or escape";
      a.op = value == "enter" ? Op::KeyEnter : Op::KeyEscape;
    } else if (w == "close") {
      a.op = Op::Close;
    } else if (w == "sysmenu") {
      a.op = Op::SysMenu;
      if (!arg(&value)) return "sysmenu needs a command";
      // The word "close" maps to XpSC_CLOSE; any other command must be numeric.
      if (value == "close") a.id = XpSC_CLOSE;
      else if (!ParseInt(value, &a.id)) return "sysmenu needs a numeric command or close";
    } else if (w == "wait") {
      a.op = Op::Wait;
      char* end = nullptr;
      if (!arg(&value)) return "wait needs seconds";
      a.seconds = std::strtod(value.c_str(), &end);
      // Accepts 0 to 3600 seconds, so "1.5" passes. "1s" fails because strtod stops at the s.
      if (*end != '\0' || a.seconds < 0 || a.seconds > 3600) return "wait needs seconds";
    } else {
      return "unknown action " + w;
    }
    // Stores the word with its argument, for example "key enter", or just "close", for the
    // transcript.
    a.text = a.op == Op::Close ? w : w + " " + value;
    line->actions.push_back(std::move(a));
  }
  return "";
}

// loaded makes the file read only once. next is a single cursor into lines, shared by dialogs and
// message boxes in the order they appear.
struct Script {
  bool loaded = false;
  bool active = false;
  std::vector<Line> lines;
  std::size_t next = 0;

  void Load() {
    if (loaded) return;
    loaded = true;
    const char* path = std::getenv("XP_UI_SCRIPT");
    const char* ui = std::getenv("XP_UI");
    // XP_UI=script without a file gives an active but empty script, so every window is reported as
    // unexpected.
    active = (path && *path) || (ui && std::string(ui) == "script");
    if (!path || !*path) return;
    std::ifstream in(path);
    if (!in) {
      TranscriptWrite("{\"event\":\"script-error\",\"line\":\"\",\"why\":\"cannot read " +
                      std::string(path) + "\"}");
      return;
    }
    for (std::string raw; std::getline(in, raw);) {
      // A '#' starts a comment anywhere on the line. A bad line is logged and skipped, so it never
      // takes a window's turn.
      std::string text = raw.substr(0, raw.find('#'));
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      text.erase(text.find_last_not_of(" \t\r") + 1);
      text.erase(0, text.find_first_not_of(" \t"));
      Line line;
      std::string why = ParseLine(text, &line);
      if (!why.empty()) {
        TranscriptWrite("{\"event\":\"script-error\",\"line\":" + JsonString(XpString::FromUtf8(text)) +
                        ",\"why\":" + JsonString(XpString::FromUtf8(why)) + "}");
        continue;
      }
      lines.push_back(std::move(line));
    }
  }

  // Logs each line not yet taken, then resets to an unloaded Script so the next TheScript call
  // reads the environment again, and closes the transcript.
  void Finish() {
    for (; next < lines.size(); ++next)
      TranscriptWrite("{\"event\":\"unused\",\"line\":" +
                      JsonString(XpString::FromUtf8(lines[next].raw)) + "}");
    *this = Script();
    TranscriptReset();
  }

  // Runs at static destruction, so lines never reached are still recorded at exit.
  ~Script() {
    if (loaded) Finish();
  }
};

Script& RawScript() {
  static Script s;
  return s;
}

// Loads on first use. RawScript is used instead where merely checking must not trigger loading.
Script& TheScript() {
  Script& s = RawScript();
  s.Load();
  return s;
}

// Records an action that was not performed, with its reason, and leaves the dialog untouched.
void Refused(const XpDialog& d, const Action& a, const char* why) {
  TranscriptWrite("{\"event\":\"refused\",\"id\":" + std::to_string(d.GetTemplateId()) +
                  ",\"action\":" + JsonString(XpString::FromUtf8(a.text)) + ",\"why\":\"" + why + "\"}");
}

// The order of the checks decides which reason is reported: a control that is both hidden and
// disabled is reported as "hidden".
bool CanPress(const XpDialog& d, const Action& a, XpControlKind* kind) {
  XpDialogItem* item = d.GetDlgItem(a.id);
  const char* why = !item                                    ? "no such control"
                    : item->GetKind() == XpControlKind::Static ? "not a button"
                    : !item->IsWindowVisible()                ? "hidden"
                    : !item->IsWindowEnabled()                ? "disabled"
                                                              : nullptr;
  if (why) {
    Refused(d, a, why);
    return false;
  }
  *kind = item->GetKind();
  return true;
}

void RunAction(XpDialog& d, XpUiView& view, const Action& a) {
  XpControlKind kind;
  switch (a.op) {
    case Op::Press:
      if (CanPress(d, a, &kind)) view.Press(a.id);
      break;
    case Op::Check:
    case Op::Uncheck:
      if (!CanPress(d, a, &kind)) break;
      if (kind != XpControlKind::Check) Refused(d, a, "not a check box");
      else if ((d.GetDlgItem(a.id)->GetCheck() != 0) != (a.op == Op::Check)) view.Press(a.id);
      break;
    case Op::KeyEnter: view.Key(XpUiKey::Enter); break;
    case Op::KeyEscape: view.Key(XpUiKey::Escape); break;
    case Op::Close: view.CloseBox(); break;
    case Op::SysMenu: {
      bool found = false;
      // Separators are skipped; the command must match the id of a real menu entry.
      for (const auto& item : XpUiDialogAccess::Menu(d).GetItems()) found |= !item.separator && item.id == a.id;
      if (found) view.SysCommand(a.id);
      else Refused(d, a, "not in the system menu");
      break;
    }
    // Waiting serves posted tasks through the view instead of sleeping, so work queued by handlers
    // runs during the wait.
    case Op::Wait: view.Serve(a.seconds); break;
  }
}

}  // namespace

bool ScriptActive() { return TheScript().active; }

// Returns false, without moving the cursor, when no line is left, the next line is a msgbox, or
// its id differs. Once a line is taken, its actions run until the dialog ends, and any left over
// are logged as unused.
bool ScriptDriveDialog(XpDialog& dialog, XpUiView& view) {
  Script& s = TheScript();
  if (s.next >= s.lines.size() || !s.lines[s.next].isDialog ||
      s.lines[s.next].dialogId != dialog.GetTemplateId()) {
    TranscriptWrite("{\"event\":\"unexpected\",\"what\":\"dialog\",\"id\":" +
                    std::to_string(dialog.GetTemplateId()) + "}");
    return false;
  }
  // A copy: nested windows move the cursor and Finish may clear the list.
  Line line = s.lines[s.next++];
  for (std::size_t i = 0; i < line.actions.size(); ++i) {
    if (XpUiDialogAccess::HasEnded(dialog)) {
      std::string left;
      for (std::size_t j = i; j < line.actions.size(); ++j) left += (j > i ? " " : "") + line.actions[j].text;
      TranscriptWrite("{\"event\":\"unused\",\"line\":" + JsonString(XpString::FromUtf8(line.raw)) +
                      ",\"actions\":" + JsonString(XpString::FromUtf8(left)) + "}");
      break;
    }
    RunAction(dialog, view, line.actions[i]);
  }
  return true;
}

// If the line leaves the dialog open, the close box is tried. If even that fails, the dialog is
// ended with XpDialogFailed, so a scripted modal always returns.
void ScriptRunDialog(XpDialog& dialog, XpUiView& view) {
  ScriptDriveDialog(dialog, view);
  if (!XpUiDialogAccess::HasEnded(dialog)) view.CloseBox();
  if (!XpUiDialogAccess::HasEnded(dialog)) {
    // Nobody is there to close it another way.
    TranscriptWrite("{\"event\":\"stuck\",\"id\":" + std::to_string(dialog.GetTemplateId()) + "}");
    dialog.EndDialog(XpDialogFailed);
  }
}

XpMsgBoxAction ScriptMessageBoxAction() {
  Script& s = TheScript();
  // Only a msgbox line is consumed. Otherwise the cursor stays put, the event is logged and Close
  // is answered.
  if (s.next < s.lines.size() && !s.lines[s.next].isDialog) return s.lines[s.next++].msgbox;
  TranscriptWrite("{\"event\":\"unexpected\",\"what\":\"msgbox\"}");
  return XpMsgBoxAction::Close;
}

// Even without a loaded script, the transcript is still closed.
void ScriptFinish() {
  if (RawScript().loaded) RawScript().Finish();
  else TranscriptReset();
}

// ---- The scripted backend ----

namespace {

class ScriptBackend;

// Sends every synthesised action straight to the dialog through XpUiDialogAccess; no real window
// exists.
class ScriptView final : public XpUiView {
 public:
  ScriptView(ScriptBackend* backend, XpDialog* dialog, XpWindowHandle handle)
      : backend_(backend), dialog_(dialog), handle_(handle) {}
  XpWindowHandle Handle() const override { return handle_; }
  void Press(int id) override { XpUiDialogAccess::Press(*dialog_, id); }
  void Key(XpUiKey key) override { XpUiDialogAccess::Key(*dialog_, key); }
  void CloseBox() override { XpUiDialogAccess::CloseBox(*dialog_); }
  void SysCommand(int id) override { XpUiDialogAccess::SysCommand(*dialog_, id); }
  void Serve(double seconds) override;

 private:
  ScriptBackend* backend_;
  XpDialog* dialog_;
  XpWindowHandle handle_;
};

class ScriptBackend final : public XpUiBackend {
 public:
  const char* Name() const override { return "script"; }
  // Example: the first view gets handle 0x40000001, the second 0x40000002.
  std::unique_ptr<XpUiView> CreateView(XpDialog& dialog) override {
    // Ids of our own, apart from X11's (which stay below 2^29).
    return std::make_unique<ScriptView>(this, &dialog, 0x40000000u + ++lastHandle_);
  }
  // Tasks posted before the dialog run first, then the shown hook, then the script line.
  void RunModal(XpDialog& dialog, XpUiView& view) override {
    RunPosted();
    XpUiCallShownHook(dialog);
    ScriptRunDialog(dialog, view);
  }
  void MessageBox(const XpMessageBoxRequest&) override { (void)ScriptMessageBoxAction(); }
  void Post(std::function<void()> task) override { tasks_.Post(std::move(task)); }
  // Runs posted tasks until `deadline` or until `dialog` has ended.
  void Serve(XpDialog& dialog, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      RunPosted();
      if (XpUiDialogAccess::HasEnded(dialog)) return;
      if (!tasks_.WaitUntil(deadline)) return;
    }
  }

 private:
  void RunPosted() { tasks_.RunAll(); }

  XpUiTaskQueue tasks_;
  XpWindowHandle lastHandle_ = 0;
};

void ScriptView::Serve(double seconds) {
  // Seconds become whole microseconds, for example 0.25 gives 250000.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
  backend_->Serve(*dialog_, deadline);
}

}  // namespace

std::unique_ptr<XpUiBackend> MakeScriptBackend() { return std::make_unique<ScriptBackend>(); }

}  // namespace XpUiDetail
