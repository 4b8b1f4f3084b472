// The script format beyond what the shared suite covers: parse errors,
// leftovers, a used-up script, refusals, stuck dialogs and the "none"
// backend.
#include "desktop/XpDialog.h"
#include "desktop/XpMessageBox.h"
#include "desktop/XpUiBackend_p.h"
#include "tests/desktop/XpDesktopTestUtil.h"
#include "tests/desktop/XpSampleDialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>

using xptest::LinesStartingWith;
using xptest::UiSession;

namespace {

// Before every test the resource chain is emptied and one module is loaded from XP_RESOURCES_DIR.
// Dialog 132, used throughout, therefore comes from that file and never from a chain an earlier
// test left behind.
class XpUiScriptTest : public testing::Test {
 protected:
  void SetUp() override {
    XpClearResourceChain();
    XpAddResourceModule(XpResourceModule::LoadFromFile(
        XpString::FromUtf8(std::string(XP_RESOURCES_DIR) + "/QLNAnnounceRes.xml")));
  }
};

TEST_F(XpUiScriptTest, BadLinesAreReportedAndSkipped) {
  // Blank and comment-only lines are not errors. The eight malformed lines each give one
  // script-error event, in script order: "dialog", "abc close", "press", "key space", "wait soon",
  // "jump 3", "msgbox maybe", "window 4". So errors[5] is the "jump" line. Only the last line
  // drives the dialog, and its trailing "#" remark does not spoil it. Its single action is
  // consumed, so no unused event appears.
  UiSession session("script",
                    "   # only a comment\n"
                    "\n"
                    "dialog\n"
                    "dialog abc close\n"
                    "dialog 132 press\n"
                    "dialog 132 key space\n"
                    "dialog 132 wait soon\n"
                    "dialog 132 jump 3\n"
                    "msgbox maybe\n"
                    "window 4\n"
                    "dialog 132 press 1016   # the one good line\n");
  xptest::SampleInfoDlg dialog(false);
  EXPECT_EQ(dialog.DoModal(), 1016);
  auto lines = session.Finish();
  auto errors = LinesStartingWith(lines, "{\"event\":\"script-error\"");
  EXPECT_EQ(errors.size(), 8u) << testing::PrintToString(lines);
  EXPECT_EQ(errors[5], "{\"event\":\"script-error\",\"line\":\"dialog 132 jump 3\",\"why\":\"unknown action jump\"}");
  EXPECT_TRUE(LinesStartingWith(lines, "{\"event\":\"unused\"").empty());
}

TEST_F(XpUiScriptTest, ActionsLeftAfterTheDialogEndedAreRecorded) {
  // "press 1016" ends the modal loop, which leaves "press 1026 wait 1" unperformed. The unused
  // event quotes the whole script line and, separately, just the actions that were left over.
  UiSession session("script", "dialog 132 press 1016 press 1026 wait 1\n");
  xptest::SampleInfoDlg dialog(false);
  EXPECT_EQ(dialog.DoModal(), 1016);
  auto lines = session.Finish();
  EXPECT_EQ(LinesStartingWith(lines, "{\"event\":\"unused\"").at(0),
            "{\"event\":\"unused\",\"line\":\"dialog 132 press 1016 press 1026 wait 1\",\"actions\":\"press 1026 wait 1\"}");
}

TEST_F(XpUiScriptTest, AUsedUpScriptMakesEveryWindowUnexpected) {
  // The single "msgbox ok" line answers the first box. After that the script is used up, so the
  // second box and the dialog each record one unexpected event, in the order they appear. The
  // second box still returns XpIDOK, and the dialog still returns 1027.
  UiSession session("script", "msgbox ok\n");
  EXPECT_EQ(XpMessageBox(nullptr, u"first", u"c", XpMB_ICONINFORMATION), XpIDOK);
  EXPECT_EQ(XpMessageBox(nullptr, u"second", u"c", XpMB_ICONEXCLAMATION), XpIDOK);
  xptest::SampleInfoDlg dialog(true);
  EXPECT_EQ(dialog.DoModal(), 1027);
  auto lines = session.Finish();
  auto unexpected = LinesStartingWith(lines, "{\"event\":\"unexpected\"");
  ASSERT_EQ(unexpected.size(), 2u);
  EXPECT_EQ(unexpected[0], "{\"event\":\"unexpected\",\"what\":\"msgbox\"}");
  EXPECT_EQ(unexpected[1], "{\"event\":\"unexpected\",\"what\":\"dialog\",\"id\":132}");
}

TEST_F(XpUiScriptTest, RefusedActionsSayWhy) {
  // The first five actions are each refused for a different reason; "press 1026" then ends the
  // dialog. The loop pairs refused[i] with why[i], so the why array must list the reasons in the
  // same order as the actions in the script.
  UiSession session("script",
                    "dialog 132 press 4711 press 1020 press 1027 check 1016 sysmenu 16 press 1026\n");
  xptest::SampleInfoDlg dialog(false);
  EXPECT_EQ(dialog.DoModal(), 1026);
  auto refused = LinesStartingWith(session.Finish(), "{\"event\":\"refused\"");
  const char* why[] = {"no such control", "not a button", "disabled", "not a check box", "not in the system menu"};
  ASSERT_EQ(refused.size(), std::size(why));
  for (std::size_t i = 0; i < refused.size(); ++i)
    EXPECT_NE(refused[i].find(std::string("\"why\":\"") + why[i] + "\""), std::string::npos) << refused[i];
}

// A dialog that ignores its close box.
class StubbornDlg : public XpDialog {
 public:
  StubbornDlg() : XpDialog(132) {}

 protected:
  // Overriding OnCancel with an empty body makes the dialog ignore a close request, so the "close"
  // action cannot end it.
  void OnCancel() override {}
};

TEST_F(XpUiScriptTest, ADialogThatWillNotCloseEndsAsFailedInsteadOfHanging) {
  UiSession session("script", "dialog 132 close\n");
  StubbornDlg dialog;
  // The close action leaves the dialog open, yet DoModal returns XpDialogFailed instead of
  // blocking the test. Exactly one stuck event naming id 132 is recorded.
  EXPECT_EQ(dialog.DoModal(), XpDialogFailed);
  auto lines = session.Finish();
  EXPECT_EQ(LinesStartingWith(lines, "{\"event\":\"stuck\",\"id\":132}").size(), 1u);
}

TEST_F(XpUiScriptTest, WaitCursorsNestAndAreRecordedOnce) {
  // Even with an empty script the session records events. Two nested wait cursors give only two
  // lines: one when waiting starts and one when it ends, not one pair per object.
  UiSession session("script", "");
  {
    XpWaitCursor outer;
    XpWaitCursor inner;
  }
  auto lines = session.Finish();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{\"event\":\"cursor\",\"wait\":true}");
  EXPECT_EQ(lines[1], "{\"event\":\"cursor\",\"wait\":false}");
}

TEST_F(XpUiScriptTest, WithoutDisplayOrTerminalDialogsFailAndBoxesGoToStderr) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  // The display variables are cleared before the session starts, and XP_UI is cleared after it.
  UiSession session("", "");
  ::unsetenv("XP_UI");
  // The test runner's stdin/stdout may be a terminal; only "none" is certain
  // when both are not, so ask for it by name in that case.
  if (std::string(XpUiBackendName()) != "none") ::setenv("XP_UI", "none", 1), XpUiResetForTests();
  ASSERT_STREQ(XpUiBackendName(), "none");
  xptest::SampleInfoDlg dialog(false);
  // The "none" backend cannot show a dialog, so DoModal fails at once.
  EXPECT_EQ(dialog.DoModal(), XpDialogFailed);
  testing::internal::CaptureStderr();
  // Under "none" a message box is answered with XpIDOK. Its caption and text are written to stderr
  // as one "caption: text" line.
  EXPECT_EQ(XpMessageBox(nullptr, u"No connection.", u"Quillon Announce", XpMB_ICONEXCLAMATION), XpIDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Quillon Announce: No connection.\n");
}

}  // namespace
