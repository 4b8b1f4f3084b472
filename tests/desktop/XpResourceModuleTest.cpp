// The resource module format and the lookup chain (program first).
#include "desktop/XpResourceModule.h"

#include "desktop/XpDialog.h"
#include "desktop/XpUiBackend_p.h"
#include "plist/XpIniCodec.h"
#include "tests/support/XpTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

XpString Path(const char* dir, const char* name) {
  return XpString::FromUtf8(std::string(dir) + "/" + name);
}

class XpResourceChainTest : public testing::Test {
 protected:
  void SetUp() override {
    XpClearResourceChain();
    ASSERT_NE(XpAddResourceModule(XpResourceModule::LoadFromFile(Path(XP_RESOURCES_DIR, "QLNAnnounceRes.xml"))), nullptr);
    ASSERT_NE(XpAddResourceModule(XpResourceModule::LoadFromFile(Path(XP_DESKTOP_TEST_DATA, "TestRes.xml"))), nullptr);
  }
  void TearDown() override { XpClearResourceChain(); }
};

TEST_F(XpResourceChainTest, StringsAreFoundProgramFirstThenModulesInOrder) {
  EXPECT_EQ(XpLoadString(7).ToUtf8(), "program's own");
  EXPECT_EQ(XpLoadString(8).ToUtf8(), "only in the module");
  EXPECT_EQ(XpLoadString(101).ToUtf8(), "&About Quillon Announce\u2026");
  XpString text = u"untouched";
  EXPECT_TRUE(XpFindString(9, &text)) << "an empty string is still a string";
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_FALSE(XpFindString(12345, &text));
  EXPECT_TRUE(XpLoadString(12345).IsEmpty());
}

TEST_F(XpResourceChainTest, TemplatesKeepGoodControlsInOrderAndSkipBadOnes) {
  const XpDialogTemplate* t = XpFindDialogTemplate(200);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->caption.ToUtf8(), "Two & more");
  ASSERT_EQ(t->controls.size(), 3u) << "unknown kind and missing id are skipped";
  EXPECT_EQ(t->controls[0].id, 6);
  EXPECT_EQ(t->controls[0].kind, XpControlKind::Check);
  EXPECT_TRUE(t->controls[0].checked);
  EXPECT_FALSE(t->controls[0].enabled);
  EXPECT_EQ(t->controls[2].id, 2);
  EXPECT_FALSE(t->controls[2].visible);
  for (int id : {100, 129, 132}) EXPECT_NE(XpFindDialogTemplate(id), nullptr) << id;
  EXPECT_EQ(XpFindDialogTemplate(999), nullptr);
}

TEST_F(XpResourceChainTest, IconsPickTheExactSizeElseTheNextLargerElseTheLargest) {
  const struct {
    int asked, got;
  } cases[] = {{16, 16}, {32, 32}, {48, 48}, {24, 32}, {1, 16}, {64, 48}};
  for (const auto& c : cases) {
    XpIcon icon = XpLoadIcon(128, c.asked);
    ASSERT_FALSE(icon.IsNull()) << c.asked;
    EXPECT_EQ(icon.GetSize(), c.got) << c.asked;
    const auto* png = icon.GetPng();
    ASSERT_GE(png->size(), 8u);
    EXPECT_EQ((*png)[1], 'P');  // \x89PNG
  }
  EXPECT_EQ(XpLoadIcon(128, 32).GetPng(), XpLoadIcon(128, 32).GetPng()) << "loaded twice, shared";
  EXPECT_TRUE(XpLoadIcon(129, 32).IsNull());
}

TEST(XpResourceModuleTest, MissingOrBrokenModulesAreNotChained) {
  XpClearResourceChain();
  XpResult rc = 0;
  std::string dir = xptest::MakeTempDir("res");
  EXPECT_EQ(XpResourceModule::LoadFromFile(XpString::FromUtf8(dir + "/QLNAnnounceRes.xml"), &rc), nullptr);
  EXPECT_EQ(rc, XpErrFileNotFound);
  std::ofstream(dir + "/bad.xml") << "<plist><dict><key>Dialogs</key>";
  EXPECT_EQ(XpResourceModule::LoadFromFile(XpString::FromUtf8(dir + "/bad.xml"), &rc), nullptr);
  EXPECT_EQ(rc, XpErrIniParse);
  // The module the program names is looked for beside the program only.
  EXPECT_EQ(XpLoadResourceModule(u"QLNAnnounceRes"), nullptr);
  XpString path = XpResourceModulePath(u"QLNAnnounceRes");
  EXPECT_TRUE(path.ToUtf8().ends_with("/QLNAnnounceRes.xml")) << path.ToUtf8();
  EXPECT_EQ(XpFindDialogTemplate(129), nullptr);
}

TEST(XpResourceModuleTest, ADialogWithoutItsTemplateFailsWithoutShowingAnything) {
  XpClearResourceChain();
  ::setenv("XP_UI", "script", 1);
  XpUiResetForTests();
  XpDialog dialog(129);
  EXPECT_EQ(dialog.DoModal(), XpDialogFailed);
  EXPECT_FALSE(dialog.IsOpen());
}

TEST(XpDialogItemTest, PrefixProcessingOfDisplayedTexts) {
  const struct {
    const char16_t* text;
    unsigned style;
    const char* shown;
    char16_t mnemonic;
  } cases[] = {
      {u"&Check Now", 0, "Check Now", u'C'},
      {u"Fish && Chips", 0, "Fish & Chips", 0},
      {u"a&&b&c", 0, "a&bc", u'c'},
      {u"trailing&", 0, "trailing&", 0},
      {u"https://x/?a=1&b=2", XpSS_NOPREFIX, "https://x/?a=1&b=2", 0},
      {u"https://x/?a=1&b=2", XpSS_NOPREFIX | XpSS_ENDELLIPSIS, "https://x/?a=1&b=2", 0},
  };
  for (const auto& c : cases) {
    char16_t mnemonic = u'?';
    EXPECT_EQ(XpDialogItem::DisplayText(c.text, c.style, &mnemonic).ToUtf8(), c.shown);
    EXPECT_EQ(mnemonic, c.mnemonic) << XpString(c.text).ToUtf8();
  }
}

}  // namespace
