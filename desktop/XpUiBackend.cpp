// Choosing the backend (XP_UI), the "none" backend, and what every backend
// shares: the list of open dialogs and bringing one to the front.
#include "desktop/XpUiBackend_p.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace XpUiDetail {
namespace {

// No windows: DoModal fails, message boxes go to stderr.
class NoneBackend final : public XpUiBackend {
 public:
  const char* Name() const override { return "none"; }
  std::unique_ptr<XpUiView> CreateView(XpDialog&) override { return nullptr; }
  void RunModal(XpDialog&, XpUiView&) override {}
  void MessageBox(const XpMessageBoxRequest& r) override {
    std::string line = r.caption.ToUtf8() + ": " + r.text.ToUtf8() + "\n";
    (void)!::write(2, line.data(), line.size());
  }
  // Nothing is ever shown, so there is nothing to bring forward.
  void Post(std::function<void()>) override {}
};

struct Selection {
  std::unique_ptr<XpUiBackend> chosen;
  bool started = false;
  bool startOk = false;
  std::unique_ptr<XpUiBackend> fallback;  // when GTK could not start
};

std::mutex& SelectionMutex() {
  static std::mutex m;
  return m;
}

Selection& TheSelection() {
  static Selection s;
  return s;
}

bool IsTerminal() { return ::isatty(0) == 1 && ::isatty(1) == 1; }

std::unique_ptr<XpUiBackend> Choose() {
  const char* ui = std::getenv("XP_UI");
  std::string want = ui ? ui : "";
  if (want == "gtk") return MakeGtkBackend();
  if (want == "console") return MakeConsoleBackend();
  if (want == "script") return MakeScriptBackend();
  if (want == "none") return std::make_unique<NoneBackend>();
  // Unset (or unknown): a display first, a terminal next.
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  if ((x && *x) || (wl && *wl)) return MakeGtkBackend();
  if (IsTerminal()) return MakeConsoleBackend();
  return std::make_unique<NoneBackend>();
}

std::function<void(XpDialog&)>& ShownHook() {
  static std::function<void(XpDialog&)> hook;
  return hook;
}

}  // namespace

XpUiBackend* BackendChosen() {
  std::lock_guard<std::mutex> lock(SelectionMutex());
  Selection& s = TheSelection();
  if (!s.chosen) s.chosen = Choose();
  if (s.fallback) return s.fallback.get();
  return s.chosen.get();
}

XpUiBackend* BackendForWindows() {
  XpUiBackend* chosen = BackendChosen();
  Selection& s = TheSelection();
  if (s.fallback) return s.fallback.get();
  if (!s.started) {
    s.started = true;
    s.startOk = chosen->Start();
    if (!s.startOk) {
      // GTK without a display. Asked for explicitly, it stays without
      // windows; chosen by default, the terminal is the next best thing.
      const char* ui = std::getenv("XP_UI");
      std::lock_guard<std::mutex> lock(SelectionMutex());
      if (!(ui && std::strcmp(ui, "gtk") == 0) && IsTerminal()) s.fallback = MakeConsoleBackend();
      else s.fallback = std::make_unique<NoneBackend>();
      return s.fallback.get();
    }
  }
  return chosen;
}

std::vector<XpDialog*>& OpenDialogs() {
  static std::vector<XpDialog*> open;
  return open;
}

void BringToFrontNow(XpWindowHandle window) {
  auto& open = OpenDialogs();
  XpDialog* target = nullptr;
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    if (window == 0 || (*it)->GetSafeHwnd() == window) {
      target = *it;
      break;
    }
  }
  if (!target) return;
  if (XpUiView* view = XpUiDialogAccess::View(*target)) view->Present();
  TranscriptWrite("{\"event\":\"activated\",\"id\":" + std::to_string(target->GetTemplateId()) + "}");
}

}  // namespace XpUiDetail

void XpUiBringToFront(XpWindowHandle window) {
  XpUiDetail::BackendChosen()->Post([window] { XpUiDetail::BringToFrontNow(window); });
}

const char* XpUiBackendName() { return XpUiDetail::BackendChosen()->Name(); }

void XpUiResetForTests() {
  XpUiDetail::ScriptFinish();
  std::lock_guard<std::mutex> lock(XpUiDetail::SelectionMutex());
  XpUiDetail::Selection& s = XpUiDetail::TheSelection();
  s.chosen.reset();
  s.fallback.reset();
  s.started = false;
  s.startOk = false;
}

void XpUiSetShownHook(std::function<void(XpDialog&)> hook) { XpUiDetail::ShownHook() = std::move(hook); }

void XpUiCallShownHook(XpDialog& dialog) {
  if (auto& hook = XpUiDetail::ShownHook()) hook(dialog);
}
