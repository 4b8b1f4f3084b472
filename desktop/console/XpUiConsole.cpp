// The console backend: dialogs and message boxes on the terminal, line by
// line, so it works over SSH and with any terminal. Texts are printed, the
// buttons and check boxes become numbered choices, an empty line is Enter and
// a line holding Esc (or "esc") is Escape; the end of input closes the window
// as its close box would.
#include "desktop/XpUiBackend_p.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <string>

namespace XpUiDetail {
namespace {

void Out(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// One line without its end; false at the end of input.
bool ReadLine(std::string* line) {
  line->clear();
  for (;;) {
    char c;
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return !line->empty();
    if (c == '\n') break;
    if (c != '\r') line->push_back(c);
  }
  return true;
}

std::size_t TerminalColumns() {
  winsize ws{};
  if (::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
  return 80;
}

// Cuts to `columns` code points with "…" at the end.
std::string Ellipsize(const XpString& text, std::size_t columns) {
  std::u16string_view v = text.ToView();
  if (v.size() <= columns) return text.ToUtf8();
  return XpString(v.data(), columns - 1).ToUtf8() + "\u2026";
}

// " 3) ". Appended piece by piece: GCC 12 misreads `" " + std::string`
// chains (a false -Wrestrict at -O3).
void AppendChoice(std::string* page, std::size_t number) {
  *page += ' ';
  *page += std::to_string(number);
  *page += ") ";
}

class ConsoleBackend;

class ConsoleView final : public XpUiView {
 public:
  ConsoleView(XpDialog* dialog, XpWindowHandle handle) : dialog_(dialog), handle_(handle) {}
  XpWindowHandle Handle() const override { return handle_; }
  void Press(int id) override { XpUiDialogAccess::Press(*dialog_, id); }
  void Key(XpUiKey key) override { XpUiDialogAccess::Key(*dialog_, key); }
  void CloseBox() override { XpUiDialogAccess::CloseBox(*dialog_); }
  void SysCommand(int id) override { XpUiDialogAccess::SysCommand(*dialog_, id); }
  void Serve(double) override {}

 private:
  XpDialog* dialog_;
  XpWindowHandle handle_;
};

class ConsoleBackend final : public XpUiBackend {
 public:
  const char* Name() const override { return "console"; }
  std::unique_ptr<XpUiView> CreateView(XpDialog& dialog) override {
    return std::make_unique<ConsoleView>(&dialog, 0x50000000u + ++lastHandle_);
  }

  void RunModal(XpDialog& dialog, XpUiView& view) override {
    XpUiCallShownHook(dialog);
    while (!XpUiDialogAccess::HasEnded(dialog)) {
      struct Choice {
        bool menu;
        int id;
      };
      std::vector<Choice> choices;
      std::string page = "\n== " + dialog.GetWindowText().ToUtf8() + " ==\n";
      std::size_t columns = TerminalColumns();
      for (XpDialogItem* c : XpUiDialogAccess::Controls(dialog)) {
        if (!c->IsWindowVisible()) continue;
        if (c->GetKind() == XpControlKind::Static) {
          XpString text = c->GetDisplayText();
          page += (c->GetStyle() & XpSS_ENDELLIPSIS) ? Ellipsize(text, columns - 1) : text.ToUtf8();
          page += "\n";
          continue;
        }
        choices.push_back({false, c->GetDlgCtrlID()});
        AppendChoice(&page, choices.size());
        if (c->GetKind() == XpControlKind::Check) page += c->GetCheck() ? "[x] " : "[ ] ";
        page += c->GetDisplayText().ToUtf8();
        if (!c->IsWindowEnabled()) page += " (unavailable)";
        page += "\n";
      }
      for (const XpSystemMenu::Item& item : XpUiDialogAccess::Menu(dialog).GetItems()) {
        if (item.separator || item.id == XpSC_CLOSE) continue;
        choices.push_back({true, item.id});
        AppendChoice(&page, choices.size());
        page += XpDialogItem::DisplayText(item.text, 0).ToUtf8();
        page += "\n";
      }
      page += "Choose a number; Enter for OK, Esc for Cancel: ";
      Out(page);

      std::string line;
      bool got = ReadLine(&line);
      RunPosted();
      if (!got) {
        Out("\n");
        view.CloseBox();
        if (!XpUiDialogAccess::HasEnded(dialog)) dialog.EndDialog(XpDialogFailed);
        break;
      }
      if (line.empty()) {
        view.Key(XpUiKey::Enter);
      } else if (line.find('\x1b') != std::string::npos || line == "esc" || line == "Esc") {
        view.Key(XpUiKey::Escape);
      } else {
        char* end = nullptr;
        long n = std::strtol(line.c_str(), &end, 10);
        if (*end != '\0' || n < 1 || static_cast<std::size_t>(n) > choices.size()) {
          Out("No such choice.\n");
          continue;
        }
        const Choice& choice = choices[static_cast<std::size_t>(n - 1)];
        if (choice.menu) view.SysCommand(choice.id);
        else if (!XpUiDialogAccess::Press(dialog, choice.id)) Out("That choice is unavailable.\n");
      }
    }
  }

  void MessageBox(const XpMessageBoxRequest& r) override {
    const char* kind = (r.style & 0xF0) == XpMB_ICONEXCLAMATION ? "Warning"
                       : (r.style & 0xF0) == XpMB_ICONINFORMATION ? "Information"
                                                                  : "Message";
    Out(std::string("\n[") + kind + "] " + r.caption.ToUtf8() + "\n" + r.text.ToUtf8() +
        "\nPress Enter to close. ");
    std::string line;
    if (!ReadLine(&line)) Out("\n");
    RunPosted();
  }

  void Post(std::function<void()> task) override { tasks_.Post(std::move(task)); }

 private:
  // A terminal has no front to bring a window to; the request is still
  // served (and recorded) when the user next answers.
  void RunPosted() { tasks_.RunAll(); }

  XpUiTaskQueue tasks_;
  XpWindowHandle lastHandle_ = 0;
};

}  // namespace

std::unique_ptr<XpUiBackend> MakeConsoleBackend() { return std::make_unique<ConsoleBackend>(); }

}  // namespace XpUiDetail
