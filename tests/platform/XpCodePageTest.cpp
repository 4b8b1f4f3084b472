/*
 * Checks the text conversions between UTF-8, UTF-16 and the narrow code page. Invalid UTF-8 and
 * lone UTF-16 surrogates become U+FFFD, and the whole Basic Multilingual Plane, apart from 0 and
 * the surrogates, round-trips exactly. The narrow conversions follow the calling thread's locale,
 * set with uselocale: a Latin-1 locale converts through that character set, while the C locale is
 * treated as UTF-8.
 */
#include "platform/XpCodePage.h"

#include "tests/support/XpTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <clocale>
#include <locale.h>

namespace {

// These helpers turn the output-parameter API into return values so that results can be compared
// directly.
std::u16string ToUtf16(std::string_view s) {
  std::u16string out;
  XpUtf8ToUtf16(s, out);
  return out;
}
std::string ToUtf8(std::u16string_view s) {
  std::string out;
  XpUtf16ToUtf8(s, out);
  return out;
}

// The cases fix how many U+FFFD each bad input yields. An overlong pair gives two, a sequence
// truncated at the end gives one, an encoded surrogate gives three, and a value above U+10FFFF
// gives four. Embedded NULs pass through unchanged.
TEST(XpCodePageTest, Utf8DecodingReplacesEachInvalidSequence) {
  struct Case {
    const char* name;
    std::string in;
    std::u16string want;
  } cases[] = {
      {"ascii", "abc", u"abc"},
      {"two, three, four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB7", u"\u00E9\u20AC\U0001F4F7"},
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"truncated at end", "ab\xE2\x82", u"ab\uFFFD"},
      {"truncated before ascii", "\xF0\x9F" "x", u"\uFFFDx"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"0xFF byte", "\xFF", u"\uFFFD"},
      {"embedded NUL kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf16(c.in), c.want) << c.name;
}

TEST(XpCodePageTest, Utf16EncodingReplacesLoneSurrogates) {
  EXPECT_EQ(ToUtf8(u"\U0001F4F7"), "\xF0\x9F\x93\xB7");
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD83D))), "\xEF\xBF\xBD");
  EXPECT_EQ(ToUtf8(std::u16string({char16_t(0xDC00), u'a'})), "\xEF\xBF\xBD" "a");
  // The first high surrogate has no partner and becomes U+FFFD. The second one pairs with the low
  // surrogate that follows it and becomes one four-byte sequence.
  EXPECT_EQ(ToUtf8(std::u16string({char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)})),
            "\xEF\xBF\xBD\xF0\x90\x80\x80");
}

TEST(XpCodePageTest, ExhaustiveBmpRoundTrip) {
  std::u16string all;
  // Surrogate code units are left out, because on their own they would be replaced and could not
  // round-trip.
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c < 0xD800 || c > 0xDFFF) all.push_back(static_cast<char16_t>(c));
  }
  EXPECT_EQ(ToUtf16(ToUtf8(all)), all);
}

// The thread's locale decides the code page; a Latin-1 locale goes through
// iconv. The locale is compiled into the sandbox, so the machine needs only
// the locale sources (Debian's "locales" package).
TEST(XpCodePageTest, NonUtf8LocaleUsesItsCharacterSet) {
  std::string dir = xptest::MakeTempDir("locales");
  std::string cmd = "localedef -i en_US -f ISO-8859-1 " + dir + "/en_US.ISO-8859-1 2>/dev/null";
  // If localedef cannot build the locale, the test is skipped rather than failed.
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef cannot build en_US.ISO-8859-1";
  setenv("LOCPATH", dir.c_str(), 1);
  locale_t latin1 = newlocale(LC_ALL_MASK, "en_US.ISO-8859-1", nullptr);
  unsetenv("LOCPATH");
  ASSERT_NE(latin1, nullptr);
  locale_t previous = uselocale(latin1);
  EXPECT_FALSE(XpAnsiIsUtf8());
  std::string narrow;
  XpUtf16ToAnsi(u"caf\u00E9 \u20AC", narrow);
  // The e with an accent has a Latin-1 byte. The euro sign has none, so it becomes '?'.
  EXPECT_EQ(narrow, "caf\xE9 ?");
  std::u16string wide;
  XpAnsiToUtf16("caf\xE9", wide);
  EXPECT_EQ(wide, u"caf\u00E9");
  // The previous locale is restored before the Latin-1 locale is freed, so the thread never keeps
  // a freed locale.
  uselocale(previous);
  freelocale(latin1);
}

TEST(XpCodePageTest, CLocaleIsTreatedAsUtf8) {
  locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  ASSERT_NE(c, nullptr);
  locale_t previous = uselocale(c);
  EXPECT_TRUE(XpAnsiIsUtf8());
  std::string narrow;
  XpUtf16ToAnsi(u"\u00E9", narrow);
  // Because the C locale counts as UTF-8, the accented e becomes its two UTF-8 bytes instead of
  // '?'.
  EXPECT_EQ(narrow, "\xC3\xA9");
  uselocale(previous);
  freelocale(c);
}

}  // namespace
