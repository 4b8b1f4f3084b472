/*
 * Tests the settings functions against a registry kept in a fresh temporary folder named by
 * XP_REGISTRY_DIR. The cases cover defaults when nothing is stored, typed writes read back, stored
 * values of the wrong type, size or spelling, the once-a-day check against today's local stamp,
 * and a corrupt hive that gives defaults and writes "corrupt" to stderr.
 */
#include "app/FhaSettings.h"

#include "tests/support/XpTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian UTF-16 with a two-byte terminator: u"0" gives {0x30, 0, 0, 0}.
Bytes Utf16(std::u16string_view text) {
  Bytes b;
  for (char16_t c : text) b.insert(b.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
  b.insert(b.end(), {0, 0});
  return b;
}

class FhaSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = xptest::MakeTempDir("settings");
    // Overwrites the variable, so each test starts on its own empty registry.
    setenv("XP_REGISTRY_DIR", dir_.c_str(), 1);
  }
  // Stores a value as another program would, spelling the key its own way.
  void Store(const XpString& name, std::uint32_t type, const Bytes& data) {
    XpRegistry key;
    ASSERT_EQ(key.Open(u"software/orvo corporation/QUILLON/announce/1.0/settings", XpRegistryCurrentUser,
                       XpRegistryRead | XpRegistryWrite),
              XpOk);
    ASSERT_EQ(key.SetValue(name, type, data), XpOk);
  }
  std::string dir_;
};

TEST_F(FhaSettingsTest, NoKeyGivesTheDefaultsAndLeavesAnEmptyKey) {
  EXPECT_TRUE(ReadAutoNotify());
  EXPECT_FALSE(HasLNumber());
  EXPECT_EQ(ReadLNumber(), -1);
  EXPECT_FALSE(IsAutoCheckDoneToday());
  EXPECT_EQ(ReadServerUrl().ToUtf8(), "http://info.orvo.example/cgi-bin/oshirase/check.cgi");
  EXPECT_TRUE(ReadLatestAutoAccess().IsEmpty());
  EXPECT_TRUE(ReadLastInfoId().IsEmpty());

  // Only reads ran before this point, yet the key opens and is empty: reading creates the key
  // without creating values.
  XpRegistry key;
  ASSERT_EQ(key.Open(kFhaSettingsKey, XpRegistryCurrentUser, XpRegistryRead), XpOk);
  EXPECT_TRUE(key.EnumValues().empty());
  EXPECT_TRUE(key.EnumKeys().empty());
  XpRegistry* owned = OpenSettingsKey();
  ASSERT_NE(owned, nullptr);
  // OpenSettingsKey hands out a read-write key that the caller gives back through CloseRegistry.
  EXPECT_EQ(owned->GetAccess(), XpRegistryRead | XpRegistryWrite);
  EXPECT_EQ(CloseRegistry(owned), XpOk);
}

TEST_F(FhaSettingsTest, WritesAreStoredWithTheirTypesAndReadBack) {
  WriteAutoNotify(false);
  WriteLNumber(-999);
  WriteLastInfoId(u"2008051201");
  XpRegistry key;
  ASSERT_EQ(key.Open(kFhaSettingsKey, XpRegistryCurrentUser, XpRegistryRead), XpOk);
  std::uint32_t type;
  Bytes data;
  ASSERT_EQ(key.GetValue(u"AutoNotify", &type, &data), XpOk);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(data, (Bytes{0, 0, 0, 0}));
  ASSERT_EQ(key.GetValue(u"LastInfoId", &type, &data), XpOk);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(data, Utf16(u"2008051201"));
  EXPECT_FALSE(ReadAutoNotify());
  EXPECT_EQ(ReadLNumber(), -999);
  EXPECT_TRUE(HasLNumber());
  EXPECT_EQ(ReadLastInfoId().ToUtf8(), "2008051201");
  WriteAutoNotify(true);
  EXPECT_TRUE(ReadAutoNotify());
}

TEST_F(FhaSettingsTest, ValuesOfAnotherTypeReadAsTheDefault) {
  Store(u"AutoNotify", REG_SZ, Utf16(u"0"));
  EXPECT_TRUE(ReadAutoNotify());
  // A DWORD with no bytes is the wrong size and reads as the default.
  Store(u"AutoNotify", REG_DWORD, {});
  EXPECT_TRUE(ReadAutoNotify());
  Store(u"AutoNotify", REG_DWORD, {2, 0, 0, 0});
  EXPECT_TRUE(ReadAutoNotify());

  // 0xFFFFFFFF, read little-endian, is -1, which counts as no number at all.
  Store(u"LNumber", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(ReadLNumber(), -1);
  EXPECT_FALSE(HasLNumber());
  Store(u"LNumber", REG_SZ, Utf16(u"5"));
  EXPECT_FALSE(HasLNumber());
  // 0xFFFFFC19 is -999, and the lower-case name still reaches LNumber, so value names match
  // regardless of case.
  Store(u"lnumber", REG_DWORD, {0x19, 0xFC, 0xFF, 0xFF});
  EXPECT_EQ(ReadLNumber(), -999);

  // An expandable string is not accepted as the URL; the built-in one stays.
  Store(u"Url", REG_EXPAND_SZ, Utf16(u"http://%HOST%/"));
  EXPECT_EQ(ReadServerUrl().ToUtf8(), "http://info.orvo.example/cgi-bin/oshirase/check.cgi");
  Store(u"URL", REG_SZ, Utf16(u"http://other.example/c.cgi"));
  EXPECT_EQ(ReadServerUrl().ToUtf8(), "http://other.example/c.cgi");

  Store(u"LastInfoId", REG_BINARY, {1, 2});
  EXPECT_TRUE(ReadLastInfoId().IsEmpty());
}

TEST_F(FhaSettingsTest, TheDayTestIsEqualityWithTodaysLocalStamp) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char expected[16];
  std::strftime(expected, sizeof expected, "%Y:%m:%d", &local);
  XpString today = TodayStamp();
  // Takes the stamp again once, in case midnight passed between time() and TodayStamp.
  if (today.ToUtf8() != expected) today = TodayStamp();  // midnight passed in between
  EXPECT_EQ(today.ToUtf8(), expected);

  MarkAutoAccessToday();
  EXPECT_EQ(ReadLatestAutoAccess(), TodayStamp());
  EXPECT_TRUE(IsAutoCheckDoneToday());

  std::string hyphens = expected;
  for (auto& c : hyphens) c = c == ':' ? '-' : c;
  struct Case {
    const char* what;
    std::string stored;
  } cases[] = {
      {"hyphens", hyphens},
      {"earlier day", "2008:05:12"},
      {"later day", "9999:12:31"},
      {"trailing space", std::string(expected) + " "},
      {"typed as expandable", ""},
  };
  // Each stored stamp differs from today's in its separators, its day, a trailing space or its
  // type, and each must make the check false. The empty entry stands for the case that stores
  // today's exact stamp as REG_EXPAND_SZ.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.stored.empty()) {
      Store(u"LatestAutoAccess", REG_EXPAND_SZ, Utf16(TodayStamp().ToView()));
    } else {
      Store(u"LatestAutoAccess", REG_SZ, Utf16(XpString::FromUtf8(c.stored).ToView()));
    }
    EXPECT_FALSE(IsAutoCheckDoneToday());
  }
}

TEST_F(FhaSettingsTest, AnUnusableHiveGivesDefaultsAndSwallowsWrites) {
  // Fills user.db with 8192 bytes of 'x' so the hive cannot be read; the writes below then change
  // nothing.
  std::ofstream(dir_ + "/user.db", std::ios::binary) << std::string(8192, 'x');
  testing::internal::CaptureStderr();
  WriteAutoNotify(false);
  WriteLNumber(12);
  EXPECT_TRUE(ReadAutoNotify());
  EXPECT_EQ(ReadLNumber(), -1);
  EXPECT_EQ(ReadServerUrl().ToUtf8(), "http://info.orvo.example/cgi-bin/oshirase/check.cgi");
  EXPECT_EQ(OpenSettingsKey(), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("corrupt"), std::string::npos) << err;
}

}  // namespace
