// One dialog suite, run over the scripted backend everywhere and over GTK
// under a private Xvfb: the same scripts must give the same transcripts.
#include "desktop/XpDialog.h"
#include "desktop/XpMessageBox.h"
#include "desktop/XpUiBackend_p.h"
#include "tests/desktop/XpDesktopTestUtil.h"
#include "tests/desktop/XpSampleDialogs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using xptest::LinesStartingWith;
using xptest::UiSession;

namespace {

void LoadModules() {
  // The chain is cleared first so that each test sees only this one resource module, not copies
  // added by earlier tests.
  XpClearResourceChain();
  XpAddResourceModule(XpResourceModule::LoadFromFile(
      XpString::FromUtf8(std::string(XP_RESOURCES_DIR) + "/QLNAnnounceRes.xml")));
}

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The parameter is the backend name, "script" or "gtk", from the instantiation at the end; each
// test body runs unchanged on both backends and checks the same transcript lines.
class XpDialogSuite : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "gtk") {
      // XvfbDisplay starts at most one server per test process and returns the same display
      // afterwards; an empty result skips every gtk case.
      const std::string& display = xptest::XvfbDisplay();
      if (display.empty()) GTEST_SKIP() << "Xvfb is not installed";
      ::setenv("DISPLAY", display.c_str(), 1);
    }
    LoadModules();
  }
  // The shown hook is global, so it is cleared to keep a lambda that captured this test's locals
  // away from the next dialog.
  void TearDown() override { XpUiSetShownHook(nullptr); }
  std::string Backend() const { return GetParam(); }
};

// Each case gives a script line, the end code it must produce and whether a "refused" event
// appears; for example, "press 1027" in manual mode is refused because the button is disabled, the
// script then runs out and the close box gives 1026, while in automatic mode the close box gives
// 1027.
TEST_P(XpDialogSuite, InformationDialogEndCodes) {
  const struct {
    bool isAuto;
    const char* script;
    int code;
    bool refused;
  } cases[] = {
      {false, "dialog 132 close", 1026, false},
      {true, "dialog 132 close", 1027, false},
      {false, "dialog 132 key enter", 1016, false},
      {true, "dialog 132 key enter", 1016, false},
      {false, "dialog 132 key escape", 1026, false},
      {false, "dialog 132 press 1016", 1016, false},
      {false, "dialog 132 sysmenu close", 1026, false},
      {false, "dialog 132", 1026, false},  // out of actions: the close box
      {false, "dialog 132 press 1027", 1026, true},  // disabled in manual mode
      {true, "dialog 132 press 1027", 1027, false},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh session and transcript; the newline ends the single script line.
    UiSession session(Backend(), std::string(c.script) + "\n");
    xptest::SampleInfoDlg dialog(c.isAuto);
    EXPECT_EQ(dialog.DoModal(), c.code) << c.script;
    auto lines = session.Finish();
    EXPECT_EQ(LinesStartingWith(lines, "{\"event\":\"refused\"").size(), c.refused ? 1u : 0u) << c.script;
    // Exactly one end event for dialog 132 must carry the expected code.
    auto ends = LinesStartingWith(lines, "{\"event\":\"end\",\"id\":132,\"code\":" + std::to_string(c.code));
    EXPECT_EQ(ends.size(), 1u) << c.script;
    // An "unused" event would mean part of the script was never consumed.
    EXPECT_TRUE(LinesStartingWith(lines, "{\"event\":\"unused\"").empty()) << c.script;
  }
}

TEST_P(XpDialogSuite, TheTranscriptShowsWhatTheUserSees) {
  UiSession session(Backend(), "dialog 132 press 1026\n");
  xptest::SampleInfoDlg dialog(false);
  ASSERT_EQ(dialog.DoModal(), 1026);
  auto lines = session.Finish();
  auto shown = LinesStartingWith(lines, "{\"event\":\"dialog\",\"id\":132,");
  ASSERT_EQ(shown.size(), 1u);
  const std::string& s = shown[0];
  EXPECT_TRUE(Contains(s, "\"caption\":\"New Announcement\"")) << s;
  EXPECT_TRUE(Contains(s, "\"1018\":{\"kind\":\"static\",\"text\":\"Address: https://news.example.com/announce?a=1&b=2"))
      << s;
  EXPECT_TRUE(Contains(s, "\"style\":16512")) << "no prefix + end ellipsis: " << s;
  EXPECT_TRUE(Contains(s, "\"1020\":{\"kind\":\"static\",\"text\":\"Date: 3/14/2024\"")) << s;
  EXPECT_TRUE(Contains(s, "\"1027\":{\"kind\":\"button\",\"text\":\"&Dismiss\",\"visible\":true,\"enabled\":false}")) << s;
  EXPECT_TRUE(Contains(s, "\"owner\":null,\"focus\":1026,\"icons\":[32,16]")) << s;
  EXPECT_TRUE(Contains(s, "\"sysmenu\":[{\"id\":61536,\"text\":\"&Close\"}]")) << s;
}

// Enter has no effect here; unchecking 1015 makes consent 0, and pressing 1000 runs onCheck, whose
// message box takes the next script line, "msgbox ok".
TEST_P(XpDialogSuite, FirstRunDialogSettingsFormWithCheckAndMessageBox) {
  UiSession session(Backend(),
                    "# Enter does nothing here; the check box is turned off first\n"
                    "dialog 129 key enter uncheck 1015 press 1000\n"
                    "msgbox ok   # owned by the dialog\n");
  xptest::SampleInitDlg dialog(false, true);
  XpDialog* owner = nullptr;
  dialog.onCheck = [&owner](XpDialog* d) {
    owner = d;
    XpWaitCursor wait;
    EXPECT_EQ(XpMessageBox(d, u"Nothing new.", u"Quillon Announce", XpMB_ICONINFORMATION), XpIDOK);
  };
  EXPECT_EQ(dialog.DoModal(), 1);
  EXPECT_EQ(owner, &dialog);
  EXPECT_EQ(dialog.consent, 0);
  auto lines = session.Finish();
  // The minimum is the dialog line, cursor on, message box, cursor off and the end event, checked
  // in that order below.
  ASSERT_GE(lines.size(), 5u);
  const std::string& shown = lines[0];
  EXPECT_TRUE(Contains(shown, "\"1023\":{\"kind\":\"static\",\"text\":\"First-run text 1\",\"visible\":false")) << shown;
  EXPECT_TRUE(Contains(shown, "\"1015\":{\"kind\":\"check\",\"text\":\"&Look for announcements automatically\",\"visible\":true,\"enabled\":true,\"checked\":true}"))
      << shown;
  // Tab order: label, check box, check now, close.
  std::size_t label = shown.find("\"1030\""), check = shown.find("\"1015\""), now = shown.find("\"1000\""),
              close = shown.find("\"1029\"");
  // The dialog line lists controls in tab order, so the positions of their ids must rise.
  EXPECT_TRUE(label < check && check < now && now < close) << shown;
  EXPECT_TRUE(Contains(shown, "\"focus\":1000")) << shown;
  EXPECT_TRUE(Contains(shown, "\"sysmenu\":[{\"id\":16,\"text\":\"&About Quillon Announce\u2026\"},{\"id\":61536,")) << shown;
  EXPECT_EQ(lines[1], "{\"event\":\"cursor\",\"wait\":true}");
  EXPECT_EQ(lines[2], "{\"event\":\"msgbox\",\"text\":\"Nothing new.\",\"caption\":\"Quillon Announce\",\"style\":64,\"owner\":129}");
  EXPECT_EQ(lines[3], "{\"event\":\"cursor\",\"wait\":false}");
  // The end event records the final check box state, which is off after the uncheck.
  EXPECT_TRUE(Contains(lines[4], "{\"event\":\"end\",\"id\":129,\"code\":1,")) << lines[4];
  EXPECT_TRUE(Contains(lines[4], "\"checked\":false")) << lines[4];
}

TEST_P(XpDialogSuite, FirstRunFormHidesTheSettingsAndDeclines) {
  UiSession session(Backend(), "dialog 129 check 1015 press 1029\n");
  // With the first argument true the settings are hidden, so "check 1015" is refused with the
  // reason "hidden", and pressing 1029 ends the dialog with code 2 and consent 0.
  xptest::SampleInitDlg dialog(true, true);
  EXPECT_EQ(dialog.DoModal(), 2);
  EXPECT_EQ(dialog.consent, 0);
  auto lines = session.Finish();
  ASSERT_EQ(LinesStartingWith(lines, "{\"event\":\"refused\",\"id\":129,\"action\":\"check 1015\",\"why\":\"hidden\"}").size(), 1u);
  EXPECT_TRUE(Contains(lines[0], "\"1029\":{\"kind\":\"button\",\"text\":\"&No, Thanks\"")) << lines[0];
  EXPECT_TRUE(Contains(lines[0], "\"1030\":{\"kind\":\"static\",\"text\":\"Quillon Announce can tell you")) << lines[0];
}

TEST_P(XpDialogSuite, AboutBoxFromTheSystemMenuTakesTheNextLine) {
  // System menu item 16 opens the About box (dialog 100), which takes the next script line; when
  // it ends, the rest of the first line still runs, so the check sets consent to 1.
  UiSession session(Backend(),
                    "dialog 129 sysmenu 16 check 1015 press 1029\n"
                    "dialog 100 key enter\n");
  xptest::SampleInitDlg dialog(false, false);
  EXPECT_EQ(dialog.DoModal(), 2);
  EXPECT_EQ(dialog.consent, 1) << "the actions after the About box still ran";
  auto lines = session.Finish();
  std::vector<std::string> events;
  // Each line is cut at the first ",\"" after the "id" key; for example,
  // {"event":"end","id":100,"code":1} becomes {"event":"end","id":100.
  for (const auto& l : lines) events.push_back(l.substr(0, l.find(",\"", l.find("\"id\""))));
  ASSERT_EQ(events.size(), 4u) << testing::PrintToString(lines);
  EXPECT_EQ(events[0], "{\"event\":\"dialog\",\"id\":129");
  EXPECT_EQ(events[1], "{\"event\":\"dialog\",\"id\":100");
  EXPECT_EQ(events[2], "{\"event\":\"end\",\"id\":100");
  EXPECT_EQ(events[3], "{\"event\":\"end\",\"id\":129");
  EXPECT_TRUE(Contains(lines[1], "\"text\":\"Quillon Announce, version 1.2.3\"")) << lines[1];
  EXPECT_TRUE(Contains(lines[1], "\"owner\":null")) << lines[1];
  EXPECT_TRUE(Contains(lines[2], "\"code\":1,")) << lines[2];
}

TEST_P(XpDialogSuite, MessageBoxStylesAndAnswers) {
  const struct {
    unsigned style;
    const char* action;
    bool owned;
  } cases[] = {
      {XpMB_ICONINFORMATION, "ok", false},
      {XpMB_ICONINFORMATION, "close", true},
      {XpMB_ICONEXCLAMATION, "ok", true},
      {XpMB_ICONEXCLAMATION | XpMB_OK, "close", false},
  };
  // An owned box is opened from onCheck after "dialog 129 press 1000", so its owner is 129;
  // otherwise the owner is null. Both "ok" and "close" answer XpIDOK for these styles.
  for (const auto& c : cases) {
    std::string script = std::string("msgbox ") + c.action + "\n";
    if (c.owned) script = "dialog 129 press 1000\n" + script;
    UiSession session(Backend(), script);
    if (c.owned) {
      xptest::SampleInitDlg dialog(false, true);
      dialog.onCheck = [&c](XpDialog* d) {
        EXPECT_EQ(XpMessageBox(d, u"Text & more", u"Caption", c.style), XpIDOK);
      };
      EXPECT_EQ(dialog.DoModal(), 1);
    } else {
      EXPECT_EQ(XpMessageBox(nullptr, u"Text & more", u"Caption", c.style), XpIDOK);
    }
    auto lines = session.Finish();
    auto boxes = LinesStartingWith(lines, "{\"event\":\"msgbox\"");
    ASSERT_EQ(boxes.size(), 1u) << script;
    // The style is logged as a decimal number, and the ampersand in the text is kept as written.
    EXPECT_EQ(boxes[0], "{\"event\":\"msgbox\",\"text\":\"Text & more\",\"caption\":\"Caption\",\"style\":" +
                            std::to_string(c.style) + ",\"owner\":" + (c.owned ? "129" : "null") + "}");
    EXPECT_TRUE(LinesStartingWith(lines, "{\"event\":\"unexpected\"").empty()) << script;
    EXPECT_TRUE(LinesStartingWith(lines, "{\"event\":\"unused\"").empty()) << script;
  }
}

TEST_P(XpDialogSuite, AnotherCopyBringsTheDialogToTheFrontWhileItWaits) {
  // "wait 0.5" keeps the dialog open long enough for the thread started from the hook to bring it
  // to the front after 50 ms.
  UiSession session(Backend(), "dialog 132 wait 0.5 press 1026\n");
  xptest::SampleInfoDlg dialog(false);
  std::atomic<XpWindowHandle> handle{0};
  std::thread other;
  XpUiSetShownHook([&](XpDialog& d) {
    handle = d.GetSafeHwnd();
    // The thread takes the handle by value, so it never reads the atomic while the hook may still
    // write it.
    other = std::thread([h = handle.load()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      XpUiBringToFront(h);
    });
  });
  EXPECT_EQ(dialog.DoModal(), 1026);
  // The hook runs only if the dialog was shown, so there may be no thread to join.
  if (other.joinable()) other.join();
  EXPECT_NE(handle.load(), 0u);
  EXPECT_EQ(dialog.handleAtInit, handle.load()) << "known already when OnInitDialog marks the window";
  auto lines = session.Finish();
  // The three lines must be the dialog, the activation and the end, with the activation in the
  // middle.
  ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[1], "{\"event\":\"activated\",\"id\":132}");
}

TEST_P(XpDialogSuite, AnUnexpectedDialogIsClosedAndTheLineWaits) {
  // The script expects dialog 132 but 129 appears, so the backend logs "unexpected", closes 129
  // with code 2 and leaves the line, which is reported as "unused" when the session finishes.
  UiSession session(Backend(), "dialog 132 press 1016\n");
  xptest::SampleInitDlg dialog(false, true);
  EXPECT_EQ(dialog.DoModal(), 2) << "closed as with the close box";
  auto lines = session.Finish();
  ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[1], "{\"event\":\"unexpected\",\"what\":\"dialog\",\"id\":129}");
  EXPECT_EQ(lines[3], "{\"event\":\"unused\",\"line\":\"dialog 132 press 1016\"}");
}

// The name generator appends the backend name, so each test appears once as "script" and once as
// "gtk".
INSTANTIATE_TEST_SUITE_P(Backends, XpDialogSuite, testing::Values("script", "gtk"),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
