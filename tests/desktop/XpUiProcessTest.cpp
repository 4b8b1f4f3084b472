// Backends seen from outside the process: the console backend through a
// pseudo-terminal, a run without windows that must leave GTK alone, the
// libraries a GTK dialog loads, and the desktop clipboard across processes.
#include "desktop/XpDesktopClipboard.h"
#include "desktop/XpUiBackend_p.h"
#include "platform/XpClipboard.h"
#include "tests/desktop/XpDesktopTestUtil.h"
#include "tests/support/XpChildProcess.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

const std::string kModule = std::string(XP_RESOURCES_DIR) + "/QLNAnnounceRes.xml";

// The helper on a pseudo-terminal of `columns` columns.
class PtyChild {
 public:
  PtyChild(const std::string& mode, int columns) {
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = static_cast<unsigned short>(columns);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      ::setenv("XP_UI", "console", 1);
      ::execl(XP_DESKTOP_HELPER, XP_DESKTOP_HELPER, kModule.c_str(), mode.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~PtyChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool Started() const { return pid_ > 0; }

  // Everything up to and including `marker` (or what came in 10 s).
  std::string ReadUntil(const std::string& marker) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pending_.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t at = pending_.find(marker);
    std::size_t cut = at == std::string::npos ? pending_.size() : at + marker.size();
    std::string out = pending_.substr(0, cut);
    pending_.erase(0, cut);
    return out;
  }
  void Type(const std::string& text) { (void)!::write(master_, text.data(), text.size()); }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string pending_;
};

const char kPrompt[] = "Enter for OK, Esc for Cancel: ";

TEST(XpUiConsoleTest, InformationDialogAnswers) {
  const struct {
    const char* typed;
    const char* end;
  } cases[] = {
      {"\n", "END 1016"},         // Enter
      {"\x1b\n", "END 1026"},     // Escape
      {"esc\n", "END 1026"},
      {"3\n", "END 1016"},        // the third choice: Open Page
      {"\x04", "END 1026"},       // end of input: the close box
  };
  for (const auto& c : cases) {
    PtyChild child("info-manual", 60);
    ASSERT_TRUE(child.Started());
    std::string page = child.ReadUntil(kPrompt);
    EXPECT_NE(page.find("== New Announcement =="), std::string::npos) << page;
    EXPECT_NE(page.find("Date: 3/14/2024"), std::string::npos) << page;
    // No prefix processing, cut to the terminal's width with an ellipsis.
    EXPECT_NE(page.find("Address: https://news.example.com/announce?a=1&b=2&c=a-ver\u2026"), std::string::npos)
        << page;
    EXPECT_NE(page.find(" 1) Remind Me Later"), std::string::npos) << page;
    EXPECT_NE(page.find(" 2) Dismiss (unavailable)"), std::string::npos) << page;
    EXPECT_NE(page.find(" 3) Open Page"), std::string::npos) << page;
    child.Type(c.typed);
    EXPECT_NE(child.ReadUntil(c.end).find(c.end), std::string::npos) << c.typed;
  }
}

TEST(XpUiConsoleTest, UnavailableChoicesAreRefusedAndTheDialogStays) {
  PtyChild child("info-manual", 80);
  ASSERT_TRUE(child.Started());
  child.ReadUntil(kPrompt);
  child.Type("2\n");
  EXPECT_NE(child.ReadUntil(kPrompt).find("That choice is unavailable."), std::string::npos);
  child.Type("9\n");
  EXPECT_NE(child.ReadUntil(kPrompt).find("No such choice."), std::string::npos);
  child.Type("1\n");
  EXPECT_NE(child.ReadUntil("END").find("END"), std::string::npos);
  EXPECT_NE(child.ReadUntil("\n").find(" 1026 "), std::string::npos);
}

TEST(XpUiConsoleTest, CheckBoxSystemMenuAboutBoxAndMessageBox) {
  PtyChild child("init-settings", 80);
  ASSERT_TRUE(child.Started());
  std::string page = child.ReadUntil(kPrompt);
  EXPECT_NE(page.find(" 1) [x] Look for announcements automatically"), std::string::npos) << page;
  EXPECT_NE(page.find(" 2) Check Now"), std::string::npos) << page;
  EXPECT_NE(page.find(" 3) Close"), std::string::npos) << page;
  EXPECT_NE(page.find(" 4) About Quillon Announce\u2026"), std::string::npos) << page;
  EXPECT_EQ(page.find("First-run text"), std::string::npos) << "hidden texts stay hidden";
  child.Type("\n");  // Enter does nothing in this dialog
  EXPECT_NE(child.ReadUntil(kPrompt).find(" 1) [x] "), std::string::npos);
  child.Type("1\n");
  EXPECT_NE(child.ReadUntil(kPrompt).find(" 1) [ ] "), std::string::npos);
  child.Type("4\n");
  page = child.ReadUntil(kPrompt);
  EXPECT_NE(page.find("== About Quillon Announce =="), std::string::npos) << page;
  EXPECT_NE(page.find("Quillon Announce, version 1.2.3"), std::string::npos) << page;
  child.Type("1\n");  // the About box's Close
  EXPECT_NE(child.ReadUntil(kPrompt).find("== Quillon Announce =="), std::string::npos);
  child.Type("2\n");
  page = child.ReadUntil("Press Enter to close. ");
  EXPECT_NE(page.find("[Information] Quillon Announce\r\nNo new announcement."), std::string::npos) << page;
  child.Type("\n");
  EXPECT_NE(child.ReadUntil("END 1 0").find("END 1 0"), std::string::npos) << "check now, consent off";
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) ::setenv(name_, old_.c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(XpUiNoWindowTest, ARunWithoutWindowsNeverStartsGtk) {
  // A display that cannot be opened still makes GTK the choice, and starting
  // GTK on it still registers its types: the probe works without Xvfb.
  ScopedEnv display("DISPLAY", xptest::XvfbDisplay().empty() ? ":7777" : xptest::XvfbDisplay().c_str());
  ScopedEnv ui("XP_UI", nullptr);
  std::string out;
  ASSERT_EQ(xptest::RunChild({XP_DESKTOP_HELPER, kModule, "nodialog"}, &out), 0);
  EXPECT_EQ(out, "backend=gtk before=0 after=1\n");
}

TEST(XpUiNoWindowTest, GtkWithoutADisplayFallsBackToNoWindows) {
  // Pipes, not a terminal: with GTK out of reach there is nothing to show on.
  ScopedEnv display("DISPLAY", ":7777");
  for (const char* ui : {"gtk", static_cast<const char*>(nullptr)}) {
    ScopedEnv env("XP_UI", ui);
    std::string out, err;
    ASSERT_EQ(xptest::RunChild({XP_DESKTOP_HELPER, kModule, "init-settings"}, &out, &err), 0);
    EXPECT_EQ(out, "END -1 -1\n") << (ui ? ui : "unset");
  }
}

TEST(XpUiGtkProcessTest, TheSettingsDialogDrawsWithoutTheSvgLoader) {
  // A ticked check box and the window-menu icon are what used to pull in
  // librsvg (with libxml2 and ICU): 10 MB for a 14 px mark. A fresh process,
  // as other windows of this one may have loaded it.
  const std::string& display = xptest::XvfbDisplay();
  if (display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  ScopedEnv d("DISPLAY", display.c_str());
  ScopedEnv ui("XP_UI", "gtk");
  ScopedEnv script("XP_UI_SCRIPT", nullptr);
  ScopedEnv transcript("XP_UI_TRANSCRIPT", nullptr);
  std::string out, err;
  ASSERT_EQ(xptest::RunChild({XP_DESKTOP_HELPER, kModule, "init-libs"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "svg=[]\nEND 2 -1\n") << err;
}

TEST(XpDesktopClipboardTest, TextStaysOnTheClipboardForOtherProcesses) {
  const std::string& display = xptest::XvfbDisplay();
  if (display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  ScopedEnv d("DISPLAY", display.c_str());
  XpInstallDesktopClipboard();
  unsigned format = XpRegisterClipboardFormat(u"Orvo Test Property List");
  {
    XpString text = XpString::FromUtf8("<plist>Gr\u00fc\u00dfe & more</plist>");
    ASSERT_EQ(XpGetClipboard().SetText(format, text), 0);
  }  // the caller's text is gone now
  XpString back;
  ASSERT_EQ(XpGetClipboard().GetText(format, &back), 0);
  EXPECT_EQ(back.ToUtf8(), "<plist>Gr\u00fc\u00dfe & more</plist>");

  xptest::ChildProcess reader({XP_DESKTOP_HELPER, kModule, "clip-read", "Orvo Test Property List"});
  ASSERT_TRUE(reader.Started());
  // This process serves the selection while its UI thread handles events.
  int status = -1;
  for (int i = 0; i < 500 && (status = reader.Wait(0)) == -1; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10000);
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(reader.ReadLine(1000), "rc=0 text=<plist>Gr\u00fc\u00dfe & more</plist>\n");

  XpString none;
  EXPECT_EQ(XpGetClipboard().GetText(XpRegisterClipboardFormat(u"Nobody Has This"), &none), XpErrFailed);
  XpSetClipboard(nullptr);
}

}  // namespace
