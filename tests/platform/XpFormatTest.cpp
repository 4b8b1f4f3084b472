/*
 * Tests XpFormatAppend, a printf-style formatter that appends to an XpFormatBuffer from either
 * narrow or char16_t formats. Most expected outputs come from snprintf and swprintf run at test
 * time; hand-written strings cover what the C library has no counterpart for. Format packs its
 * arguments into XpFormatArg values and forwards them to FormatSpan, which returns the result code
 * together with the buffer's text. The integer and real sweeps combine every flag set from
 * AllFlagSets with widths, precisions, lengths and conversions, and they report only the first
 * twenty mismatches. Other groups cover characters and text across code-unit widths, faults that
 * must return XpErrFormat, and buffer growth.
 */
#include "platform/XpFormat.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <limits>
#include <string>
#include <vector>

// The reference outputs come from the C library run on formats generated at
// run time.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {

template <class CharT>
struct Formatted {
  XpResult result;
  // Holds whatever the buffer contains after the call, including any text appended before a fault.
  std::basic_string<CharT> text;
};

template <class CharT>
Formatted<CharT> FormatSpan(const CharT* format, std::span<const XpFormatArg> args) {
  // A fresh buffer on each call means the text holds only this call's output.
  XpFormatBuffer<CharT> out;
  const XpResult result = XpFormatAppend(out, format, args);
  return {result, std::basic_string<CharT>(out.Data(), out.Size())};
}

template <class CharT, class... Args>
Formatted<CharT> Format(const CharT* format, const Args&... args) {
  // The trailing XpFormatArg(0) keeps the array non-empty when Args is empty, since C++ allows no
  // zero-length array. The span leaves it out. For example, Format("plain text") builds a
  // one-element array and passes an empty span.
  const XpFormatArg packed[sizeof...(Args) + 1] = {XpFormatArg(args)..., XpFormatArg(0)};
  return FormatSpan(format, std::span<const XpFormatArg>(packed, sizeof...(Args)));
}

// Each byte becomes one code unit, so only ASCII text survives unchanged. The text and formats
// passed here are ASCII.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::wstring WidenW(const std::string& s) { return std::wstring(s.begin(), s.end()); }

template <class... Args>
std::string CFormat(const std::string& format, Args... args) {
  // The first call, with a null buffer and size 0, only measures. The result n excludes the
  // terminator, so the second call gets size()+1 and writes its terminator into the string's own
  // terminating slot.
  const int n = std::snprintf(nullptr, 0, format.c_str(), args...);
  std::string s(static_cast<std::size_t>(n), '\0');
  std::snprintf(s.data(), s.size() + 1, format.c_str(), args...);
  return s;
}

template <class... Args>
std::u16string CFormatWide(const std::string& format, Args... args) {
  // swprintf has no measuring mode like snprintf, so a fixed 4096-unit buffer is used. A negative
  // return becomes a marker string, so the comparison against the formatter's output fails
  // visibly.
  std::wstring buffer(4096, L'\0');
  const int n = std::swprintf(buffer.data(), buffer.size(), WidenW(format).c_str(), args...);
  // Copies each wchar_t into a char16_t unit, which is exact for the ASCII these formats produce.
  return n < 0 ? u"<swprintf failed>" : std::u16string(buffer.begin(), buffer.begin() + n);
}

// All combinations of the five flags, each in a fixed order.
std::vector<std::string> AllFlagSets() {
  std::vector<std::string> sets;
  // Bit i of mask selects character i of "-+ #0". For example, mask 5 has bits 0 and 2 set and
  // gives "- ", and mask 0 gives the empty set.
  for (int mask = 0; mask < 32; ++mask) {
    std::string flags;
    for (int bit = 0; bit < 5; ++bit) {
      if (mask & (1 << bit)) flags += "-+ #0"[bit];
    }
    sets.push_back(flags);
  }
  return sets;
}

// ---------------------------------------------------------------------------
// Integers: the cross product of flags, width, precision, length, conversion
// and value against snprintf and swprintf with the value in the C type the
// length names.

struct LengthCase {
  // The length modifier in XpFormat's own syntax.
  const char* ours;
  const char* c;  // the same length for the C library
  bool wide;      // takes 64-bit arguments
};

template <class Check>
void ForEachIntegerCase(Check check) {
  // I32 and I64 have no C spelling, so the C library gets the default int length and ll instead.
  const LengthCase lengths[] = {{"", "", false},    {"h", "h", false},   {"l", "l", true},  {"ll", "ll", true},
                                {"I32", "", false}, {"I64", "ll", true}, {"z", "z", true}};
  const char* widths[] = {"", "1", "8", "24"};
  const char* precisions[] = {"", ".0", ".1", ".5", ".22"};
  // The values sit on the 32-bit and 64-bit limits, and one is a 64-bit pattern with its top bit
  // set, so both truncation and sign extension show up in the output.
  const std::int64_t values[] = {0,         1,         -1,        8,         42,        255, -42,
                                 70000,     -70000,    INT32_MIN, INT32_MAX, 0xFFFFFFFF, INT64_MIN,
                                 INT64_MAX, static_cast<std::int64_t>(0x8123456789ABCDEFu)};
  for (const std::string& flags : AllFlagSets()) {
    for (const char* width : widths) {
      for (const char* precision : precisions) {
        for (const LengthCase& length : lengths) {
          // 32 flag sets × 4 widths × 5 precisions × 7 lengths × 6 conversions give 26880 formats,
          // each tried with 15 values, for 403200 checks.
          for (char conv : std::string("diuoxX")) {
            const std::string spec = flags + width + precision;
            const std::string ours = "[%" + spec + length.ours + conv + "]";
            // The two formats differ only in the length modifier, so their outputs are directly
            // comparable.
            const std::string c = "[%" + spec + length.c + conv + "]";
            for (std::int64_t v : values) check(ours, c, length, conv, v);
          }
        }
      }
    }
  }
}

// The value as the C library receives it for `length` and `conv`.
template <class Call>
auto CallWithCType(const LengthCase& length, char conv, std::int64_t v, Call call) {
  // d and i take the signed type; u, o, x and X take the unsigned type of the same size.
  const bool isSigned = conv == 'd' || conv == 'i';
  const std::string c = length.c;
  // For h, the value is cut to a short and then widened back to int, as varargs promotion would
  // do. For example, 70000 becomes 4464 under %hd.
  if (c == "h") return isSigned ? call(static_cast<int>(static_cast<short>(v)))
                                : call(static_cast<unsigned>(static_cast<unsigned short>(v)));
  if (c == "") return isSigned ? call(static_cast<int>(v)) : call(static_cast<unsigned>(v));
  if (c == "l") return isSigned ? call(static_cast<long>(v)) : call(static_cast<unsigned long>(v));
  if (c == "ll") return isSigned ? call(static_cast<long long>(v)) : call(static_cast<unsigned long long>(v));
  // The only remaining length is "z", which passes ssize_t or size_t.
  return isSigned ? call(static_cast<ssize_t>(v)) : call(static_cast<std::size_t>(v));
}

TEST(XpFormatNumbers, IntegersMatchSnprintfAndSwprintf) {
  // Counting mismatches lets a systematic fault produce at most 20 messages instead of hundreds of
  // thousands.
  int failures = 0;
  ForEachIntegerCase([&](const std::string& ours, const std::string& c, const LengthCase& length, char conv,
                         std::int64_t v) {
    const std::string expected = CallWithCType(length, conv, v, [&](auto x) { return CFormat(c, x); });
    const std::u16string expectedWide = CallWithCType(length, conv, v, [&](auto x) { return CFormatWide(c, x); });
    // A 32-bit conversion gets an int (or an unsigned, alternately) holding
    // the low bits; a 64-bit one gets the whole int64_t.
    const XpFormatArg arg = length.wide ? XpFormatArg(v)
                            : (v & 1)   ? XpFormatArg(static_cast<std::uint32_t>(v))
                                        : XpFormatArg(static_cast<std::int32_t>(v));
    // The same argument feeds both the narrow and the widened format, and each result is compared
    // with its own reference.
    const auto narrow = FormatSpan(ours.c_str(), std::span(&arg, 1));
    const auto wide = FormatSpan(Widen(ours).c_str(), std::span(&arg, 1));
    if (narrow.result != XpOk || narrow.text != expected || wide.result != XpOk || wide.text != expectedWide) {
      if (++failures <= 20) {
        ADD_FAILURE() << ours << " of " << v << ": got " << narrow.text << " (" << narrow.result << "), want "
                      << expected;
      }
    }
  });
  EXPECT_EQ(failures, 0);
}

TEST(XpFormatNumbers, SmallArgumentTypesConvertAsCPromotionDoes) {
  // The int8_t -5 stays -5 after promotion, while the int8_t -1 reaches %u as int -1 reinterpreted
  // as 4294967295.
  EXPECT_EQ(Format("%d %u", static_cast<std::int8_t>(-5), static_cast<std::int8_t>(-1)).text, "-5 4294967295");
  // 65535 under %hd keeps its low 16 bits, which are all ones, so it reads as -1.
  EXPECT_EQ(Format("%hu %hd", std::uint16_t{65535}, std::uint16_t{65535}).text, "65535 -1");
  EXPECT_EQ(Format("%d", std::uint32_t{0xFFFFFFFF}).text, "-1");
  EXPECT_EQ(Format("%lu", -1).text, "18446744073709551615");  // int -1 as unsigned long
  EXPECT_EQ(Format("%x", 'A').text, "41");
  // A scoped enum with a uint8_t base is passed as its underlying value.
  enum class Color : std::uint8_t { Red = 200 };
  EXPECT_EQ(Format("%u", Color::Red).text, "200");
  EXPECT_EQ(Format("%d", true).text, "1");
}

TEST(XpFormatNumbers, StarWidthAndPrecisionMatchSnprintf) {
  const char* formats[] = {"[%*d]", "[%-*d]", "[%0*d]", "[%*x]"};
  for (const char* format : formats) {
    // As in C, a negative star width such as -9 acts as the '-' flag with width 9, so it is
    // compared against snprintf too.
    for (int w : {0, 3, 9, -9}) {
      for (int v : {0, 42, -42}) {
        EXPECT_EQ(Format(format, w, v).text, CFormat(format, w, v)) << format << " " << w << " " << v;
      }
    }
  }
  for (const char* format : {"[%.*d]", "[%08.*d]", "[%.*f]", "[%.*s]"}) {
    // As in C, a negative star precision counts as no precision.
    for (int p : {0, 2, 7, -1}) {
      const std::string f = format;
      // The conversion letter just before ']' picks the type of the second argument.
      if (f.back() == ']' && f[f.size() - 2] == 'f') {
        EXPECT_EQ(Format(format, p, 3.14159).text, CFormat(format, p, 3.14159)) << format << " " << p;
      } else if (f[f.size() - 2] == 's') {
        EXPECT_EQ(Format(format, p, "abcdef").text, CFormat(format, p, "abcdef")) << format << " " << p;
      } else {
        EXPECT_EQ(Format(format, p, 42).text, CFormat(format, p, 42)) << format << " " << p;
      }
    }
  }
  // Precision 4 makes 7 into "0007", and width 8 then pads it on the left with four spaces.
  EXPECT_EQ(Format("[%*.*d]", 8, 4, 7).text, "[    0007]");
  // A negative star width left-justifies the same digits.
  EXPECT_EQ(Format(u"[%*.*d]", -8, 4, 7).text, u"[0007    ]");
}

// ---------------------------------------------------------------------------
// Reals: snprintf does the digits, so this checks the rebuilt format, the
// width and zero padding around it, and the widening.

TEST(XpFormatNumbers, RealsMatchSnprintfAndSwprintf) {
  // 32 flag sets × 2 widths × 4 precisions × 5 conversions give 1280 formats, each tried with 22
  // values.
  const char* widths[] = {"", "14"};
  const char* precisions[] = {"", ".0", ".3", ".17"};
  // Under the default %g precision of 6, 0.0001 prints in fixed form but 0.00001 switches to
  // exponent form, and 100000.0 prints fixed while 1000000.0 switches. The list also covers both
  // zeros, the smallest subnormal, and infinities and NaNs of both signs.
  const double values[] = {0.0,
                           -0.0,
                           1.5,
                           -1.5,
                           0.1,
                           2.5,
                           0.125,
                           123456789.0,
                           0.0001,
                           0.00001,
                           100000.0,
                           1000000.0,
                           1e15,
                           1e16,
                           1e-300,
                           1e300,
                           5e-324,
                           DBL_MAX,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN()};
  int failures = 0;
  for (const std::string& flags : AllFlagSets()) {
    for (const char* width : widths) {
      for (const char* precision : precisions) {
        for (char conv : std::string("eEfgG")) {
          const std::string format = "[%" + flags + width + precision + conv + "]";
          for (double v : values) {
            const auto narrow = Format(format.c_str(), v);
            const auto wide = Format(Widen(format).c_str(), v);
            if (narrow.result != XpOk || narrow.text != CFormat(format, v) || wide.result != XpOk ||
                wide.text != CFormatWide(format, v)) {
              if (++failures <= 20) {
                ADD_FAILURE() << format << " of " << v << ": got " << narrow.text << ", want " << CFormat(format, v);
              }
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(XpFormatNumbers, RealsBeyondTheScratchBufferAndWithLongModifier) {
  // %.400f of 1e300 gives about 700 characters: 301 integer digits, the point and 400 decimals.
  // The trailing '|' in "%-600g|" shows where the left-justified padding ends.
  for (const char* format : {"%.400f", "%600.3e", "%-600g|", "%0600.2f", "%.700e"}) {
    EXPECT_EQ(Format(format, 1e300).text, CFormat(format, 1e300)) << format;
    // The wide format is checked against the widened snprintf output rather than swprintf.
    EXPECT_EQ(Format(Widen(format).c_str(), -1e300).text, Widen(CFormat(format, -1e300))) << format;
  }
  // %lf reads a double like %f does, and the float 0.5f arrives promoted to double.
  EXPECT_EQ(Format("%lf %f", 1.25, 0.5f).text, "1.250000 0.500000");
}

// The same value prints the same on every thread, whatever its rounding mode.
TEST(XpFormatNumbers, RealsIgnoreTheRoundingMode) {
  const char* formats[] = {"%.1f", "%.0e", "%.2g", "%#.0f", "%#.3g"};
  // Several values sit on rounding boundaries. For example, 0.25 under %.1f is an exact tie, and
  // 0.96 under %.1f rounds up to 1.0 when rounding to nearest but would give 0.9 when rounding
  // downward.
  const double values[] = {0.25, -0.25, 2.5, 0.96, 1.0 / 3};
  // The references are computed before any mode change, in the mode the thread started with.
  std::vector<std::string> nearest;
  for (const char* format : formats) {
    for (double v : values) nearest.push_back(CFormat(format, v));
  }
  const int saved = std::fegetround();
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    std::size_t i = 0;
    for (const char* format : formats) {
      for (double v : values) {
        EXPECT_EQ(Format(format, v).text, nearest[i++]) << format << " " << v << " mode " << mode;
      }
    }
  }
  // Restores the starting mode so that later tests format under it.
  std::fesetround(saved);
}

TEST(XpFormatNumbers, PointersMatchGlibc) {
  int local = 0;
  // 0x1234 is an arbitrary non-null address. Each pointer is checked against glibc's %p output
  // under every flag.
  const void* pointers[] = {nullptr, reinterpret_cast<const void*>(0x1234), &local};
  for (const char* format : {"[%p]", "[%20p]", "[%-20p]", "[%+p]", "[% p]", "[%020p]", "[%.10p]", "[%#p]"}) {
    for (const void* p : pointers) {
      EXPECT_EQ(Format(format, p).text, CFormat(format, p)) << format << " " << p;
      EXPECT_EQ(Format(Widen(format).c_str(), p).text, Widen(CFormat(format, p))) << format << " " << p;
    }
  }
  // A null pointer under %p prints "(nil)" as glibc does, in UTF-16 formats as well.
  EXPECT_EQ(Format(u"%p", nullptr).text, u"(nil)");
}

// ---------------------------------------------------------------------------
// Characters and text

TEST(XpFormatText, CharactersInUtf16Formats) {
  struct Case {
    const char16_t* format;
    int value;
    std::u16string expected;
  } cases[] = {
      {u"%c", 'A', u"A"},
      {u"%c", 0xE9, u"\u00E9"},
      {u"%lc", 0x20AC, u"\u20AC"},
      {u"%c", 0x1F600, u"\U0001F600"},     // above the BMP: a surrogate pair
      {u"[%3c]", 0x1F600, u"[ \U0001F600]"},  // width counts units
      {u"[%-3c]", 'x', u"[x  ]"},
      {u"[%05c]", 'x', u"[    x]"},  // as glibc: 0 pads text with spaces
      {u"%hc", 'B', u"B"},          // 8-bit character through the code page
      {u"%c", 0x10FFFF, u"\U0010FFFF"},
  };
  for (const Case& c : cases) {
    const auto r = Format(c.format, c.value);
    EXPECT_EQ(r.result, XpOk);
    EXPECT_EQ(r.text, c.expected);
  }
  EXPECT_EQ(Format(u"%c", u'\u00E9').text, u"\u00E9");  // char16_t argument
}

TEST(XpFormatText, CharactersInAnsiFormats) {
  EXPECT_EQ(Format("%c%c", 'o', 'k').text, "ok");
  EXPECT_EQ(Format("[%4c]", 'z').text, "[   z]");
  EXPECT_EQ(Format("%c", static_cast<char>(0xE9)).text, "\xE9");  // a char's bits, not its signed value
  // 0xFF fits in 8 bits, so %hc accepts it; 0x100 is a fault in the mismatch tests below.
  EXPECT_EQ(Format("%hc", 0xFF).text, "\xFF");
  // %lc: a UTF-16 unit or code point through the (UTF-8) code page.
  EXPECT_EQ(Format("%lc", u'\u00E9').text, "\xC3\xA9");
  // U+1F600 becomes four UTF-8 bytes, and width 5 counts bytes, which leaves one space of padding.
  EXPECT_EQ(Format("[%-5lc]", 0x1F600).text, "[\xF0\x9F\x98\x80 ]");
}

TEST(XpFormatText, Utf16Strings) {
  const char16_t* pair = u"a\U0001F600b";  // a, high, low, b
  struct Case {
    const char16_t* format;
    const char16_t* text;
    std::u16string expected;
  } cases[] = {
      {u"[%s]", u"abc", u"[abc]"},
      {u"[%ls]", u"abc", u"[abc]"},
      {u"[%.2s]", u"abc", u"[ab]"},
      {u"[%.0s]", u"abc", u"[]"},
      {u"[%5s]", u"abc", u"[  abc]"},
      {u"[%-5s]", u"abc", u"[abc  ]"},
      {u"[%5.1s]", u"abc", u"[    a]"},
      {u"[%2s]", u"abcdef", u"[abcdef]"},
      {u"[%s]", u"", u"[]"},
      {u"[%.2s]", pair, u"[a]"},  // stops before a pair it would split
      {u"[%.3s]", pair, u"[a\U0001F600]"},
      {u"[%4s]", pair, u"[a\U0001F600b]"},  // width counts units
      {u"[%5s]", pair, u"[ a\U0001F600b]"},
  };
  for (const Case& c : cases) {
    const auto r = Format(c.format, c.text);
    EXPECT_EQ(r.result, XpOk);
    EXPECT_EQ(r.text, c.expected) << std::string(c.format, c.format + std::char_traits<char16_t>::length(c.format));
  }
}

TEST(XpFormatText, PrecisionReadsNoFurtherThanItNeeds) {
  // Not terminated: AddressSanitizer reports any read past the array.
  const char narrow[3] = {'x', 'y', 'z'};
  const char16_t wide[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(Format("%.3s", narrow).text, "xyz");
  EXPECT_EQ(Format(u"%.3s", wide).text, u"xyz");
  // A narrow format reading UTF-16 text through %ls stops after two units.
  EXPECT_EQ(Format("%.2ls", wide).text, "xy");
}

TEST(XpFormatText, NullTextAsGlibc) {
  const char* null8 = nullptr;
  const char16_t* null16 = nullptr;
  // For each format, snprintf's output for a null %s is the reference, whatever precision and
  // width it carries.
  for (const char* format : {"[%s]", "[%.5s]", "[%.6s]", "[%.9s]", "[%10s]", "[%-8s]", "[%10.3s]", "[%.0s]"}) {
    const std::string expected = CFormat(format, null8);
    EXPECT_EQ(Format(format, null8).text, expected) << format;
    EXPECT_EQ(Format(Widen(format).c_str(), null16).text, Widen(expected)) << format;
  }
  // In a UTF-16 format %hs takes a narrow pointer, and a null one still prints "(null)".
  EXPECT_EQ(Format(u"%hs", null8).text, u"(null)");
  EXPECT_EQ(Format("%ls", null16).text, "(null)");
}

TEST(XpFormatText, OtherWidthGoesThroughTheCodePage) {
  // The test runs in the C locale, whose code page is taken to be UTF-8.
  EXPECT_EQ(Format(u"[%hs]", "caf\xC3\xA9").text, u"[caf\u00E9]");
  EXPECT_EQ(Format(u"[%6hs]", "caf\xC3\xA9").text, u"[  caf\u00E9]");
  // The input converts to c, a, f, é, !, and precision 4 keeps the first four units.
  EXPECT_EQ(Format(u"[%.4hs]", "caf\xC3\xA9!").text, u"[caf\u00E9]");  // precision in output units
  // The emoji needs two UTF-16 units, so a precision of one unit takes none.
  EXPECT_EQ(Format(u"[%.1hs]", "\xF0\x9F\x98\x80").text, u"[]");       // half a pair is left out
  EXPECT_EQ(Format(u"[%.2hs]", "\xF0\x9F\x98\x80").text, u"[\U0001F600]");

  EXPECT_EQ(Format("[%ls]", u"caf\u00E9").text, "[caf\xC3\xA9]");
  // é takes two bytes, making "café" 5 bytes, so width 7 adds two spaces.
  EXPECT_EQ(Format("[%-7ls]", u"caf\u00E9").text, "[caf\xC3\xA9  ]");  // width in bytes
  // Four bytes would end inside é, so only "caf" fits.
  EXPECT_EQ(Format("[%.4ls]", u"caf\u00E9").text, "[caf]");  // no half character
  EXPECT_EQ(Format("[%.5ls]", u"caf\u00E9").text, "[caf\xC3\xA9]");
  // The emoji needs four UTF-8 bytes, and precision 3 takes none of it.
  EXPECT_EQ(Format("[%.3ls]", u"\U0001F600").text, "[]");
  EXPECT_EQ(Format("[%.4ls]", u"\U0001F600x").text, "[\xF0\x9F\x98\x80]");
  // In a narrow format both %s and %hs take narrow text.
  EXPECT_EQ(Format("[%s|%hs]", "a", "b").text, "[a|b]");
}

TEST(XpFormatText, LiteralsAndPercent) {
  // %% writes one percent sign and consumes no argument.
  EXPECT_EQ(Format(u"100%% of %d%%", 5).text, u"100% of 5%");
  EXPECT_EQ(Format("plain text").text, "plain text");
  EXPECT_EQ(Format(u"").text, u"");
  // 42.857 under %.1f rounds to 42.9.
  EXPECT_EQ(Format(u"%s: %d of %d (%.1f%%)", u"Copying", 3, 7, 42.857).text, u"Copying: 3 of 7 (42.9%)");
}

// ---------------------------------------------------------------------------
// Faults

struct FaultCase {
  const char* format;
  // A vector lets a case carry no arguments and still form a span.
  std::vector<XpFormatArg> args;
};

TEST(XpFormatFaults, MalformedFormatsAndMismatchesInBothWidths) {
  // big is an int64_t, unlike the int literals, so it tests 64-bit arguments against 32-bit
  // conversions.
  const std::int64_t big = 1;
  int local = 0;
  // Leftover arguments are faults as well as missing ones, so "" and "%%" with one argument, and
  // "%d" with two, must all fail.
  const FaultCase cases[] = {
      // malformed
      {"%", {}},
      {"abc%", {}},
      {"%5", {}},
      {"%-", {1}},
      {"%.3", {1}},
      {"%l", {1}},
      {"%I", {1}},
      {"%I16d", {1}},
      {"%Id", {1}},
      {"%hhd", {1}},
      {"%jd", {1}},
      {"%td", {1}},
      {"%Lf", {1.0}},
      {"%n", {&local}},
      {"%q", {1}},
      {"%lld%y", {big}},
      {"%5%", {}},
      {"%99999999999d", {1}},
      {"%.99999999999d", {1}},
      {"%lp", {&local}},
      {"%hf", {1.0}},
      {"%llf", {1.0}},
      {"%zc", {'a'}},
      {"%I64s", {"a"}},
      // argument count
      {"%d", {}},
      {"%d %d", {1}},
      {"", {1}},
      {"%%", {1}},
      {"%d", {1, 2}},
      {"%*d", {5}},
      {"%.*f", {2}},
      // argument kind and size
      {"%d", {big}},
      {"%hd", {big}},
      {"%I32x", {big}},
      {"%u", {std::uint64_t{1}}},
      {"%d", {1.5}},
      {"%x", {&local}},
      {"%d", {nullptr}},
      {"%f", {1}},
      {"%e", {"1.0"}},
      {"%p", {1}},
      {"%p", {"text"}},
      {"%*d", {big, 1}},
      {"%.*d", {1.0, 1}},
      {"%*d", {INT_MIN, 1}},
      {"%c", {-1}},
      {"%c", {big}},
      {"%c", {1.0}},
      {"%s", {1}},
      {"%s", {nullptr}},  // a null pointer is not a null text
  };
  for (const FaultCase& c : cases) {
    EXPECT_EQ(FormatSpan(c.format, std::span(c.args)).result, XpErrFormat) << c.format;
    // Each malformed format must fail in its widened UTF-16 form too.
    EXPECT_EQ(FormatSpan(Widen(c.format).c_str(), std::span(c.args)).result, XpErrFormat) << c.format;
  }
}

TEST(XpFormatFaults, TextAndCharacterWidthMismatches) {
  // In a UTF-16 format, %s and %ls expect UTF-16 text and %hs expects narrow text, so a mismatch
  // on either side is a fault.
  EXPECT_EQ(Format(u"%s", "narrow").result, XpErrFormat);
  EXPECT_EQ(Format(u"%ls", "narrow").result, XpErrFormat);
  EXPECT_EQ(Format(u"%hs", u"wide").result, XpErrFormat);
  // 0x110000 is one past the highest code point.
  EXPECT_EQ(Format(u"%c", 0x110000).result, XpErrFormat);
  EXPECT_EQ(Format(u"%hc", 0x100).result, XpErrFormat);

  // In a narrow format the roles swap: %s and %hs expect narrow text and %ls expects UTF-16.
  EXPECT_EQ(Format("%s", u"wide").result, XpErrFormat);
  EXPECT_EQ(Format("%hs", u"wide").result, XpErrFormat);
  EXPECT_EQ(Format("%ls", "narrow").result, XpErrFormat);
  EXPECT_EQ(Format("%c", 0x100).result, XpErrFormat);
  EXPECT_EQ(Format("%lc", 0x110000).result, XpErrFormat);
  EXPECT_EQ(Format("%c", std::uint32_t{0x80000000}).result, XpErrFormat);
}

TEST(XpFormatFaults, TextBeforeTheFaultStaysAppended) {
  // One buffer is reused across calls, so each call appends to what is already there.
  XpFormatBuffer<char16_t> out;
  const XpFormatArg args[] = {1, 2};
  ASSERT_EQ(XpFormatAppend(out, u"x", std::span<const XpFormatArg>()), XpOk);
  EXPECT_EQ(XpFormatAppend(out, u"ab%d%q", std::span(args)), XpErrFormat);
  // "ab" and "1" were written before %q failed and remain after the earlier "x".
  EXPECT_EQ(std::u16string(out.Data(), out.Size()), u"xab1");
  EXPECT_EQ(XpFormatAppend(out, u"%d", std::span<const XpFormatArg>()), XpErrFormat);
  // A null format pointer is reported as XpErrFormat.
  EXPECT_EQ(XpFormatAppend(out, static_cast<const char16_t*>(nullptr), std::span<const XpFormatArg>()), XpErrFormat);
}

// ---------------------------------------------------------------------------
// Buffer growth

template <class CharT>
bool IsInline(const XpFormatBuffer<CharT>& out) {
  const auto* begin = reinterpret_cast<const unsigned char*>(&out);
  const auto* data = reinterpret_cast<const unsigned char*>(out.Data());
  // True when Data() points inside the buffer object's own bytes, that is, into its inline
  // storage.
  return data >= begin && data < begin + sizeof(out);
}

TEST(XpFormatGrowth, ShortTextStaysInlineAndLongTextGrowsExactly) {
  XpFormatBuffer<char16_t> out;
  const XpFormatArg shortArgs[] = {u"Copying", 3, 7, 42.857};
  ASSERT_EQ(XpFormatAppend(out, u"%s: %d of %d (%.1f%%)", std::span(shortArgs)), XpOk);
  EXPECT_TRUE(IsInline(out));

  const XpFormatArg filled[] = {256, 'x'};
  out.Clear();
  // Width 256 with %*c yields exactly 256 units, and the result still stays inline.
  ASSERT_EQ(XpFormatAppend(out, u"%*c", std::span(filled)), XpOk);
  EXPECT_EQ(out.Size(), 256u);
  EXPECT_TRUE(IsInline(out));

  // 300 units: a width that crosses the inline storage.
  EXPECT_EQ(Format(u"%300d", 5).text, std::u16string(299, u' ') + u"5");
  EXPECT_EQ(Format("%-300s|", "ab").text, "ab" + std::string(298, ' ') + "|");

  // 5000 units from literal runs, text and padding, crossing several growths.
  std::string text;
  // 1700 letters cycling through a to z.
  for (int k = 0; k < 1700; ++k) text += static_cast<char>('a' + k % 26);
  const std::string literal(1500, '.');
  const std::string format = literal + "%s" + literal + "%300d";
  const std::string expected = literal + text + literal + std::string(299, ' ') + "9";
  // 1500 + 1700 + 1500 + 300 = 5000 units.
  ASSERT_EQ(expected.size(), 5000u);
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing both 5000-unit strings.
  EXPECT_TRUE(Format(format.c_str(), text.c_str(), 9).text == expected);
  const std::u16string wideText = Widen(text);
  EXPECT_TRUE(Format(Widen(format).c_str(), wideText.c_str(), 9).text == Widen(expected));
}

TEST(XpFormatGrowth, AppendsAfterGrowthAndClearKeepsWorking) {
  XpFormatBuffer<char> out;
  // Calls the buffer's append methods directly, without a format, and checks they combine in
  // order.
  out.AppendFill('-', 250);
  out.Append("0123456789", 10);
  out.Append('!');
  EXPECT_EQ(std::string(out.Data(), out.Size()), std::string(250, '-') + "0123456789!");
  EXPECT_FALSE(out.Failed());
  // After Clear, formatting starts from empty, so the buffer holds only "n=7".
  out.Clear();
  const XpFormatArg args[] = {7};
  ASSERT_EQ(XpFormatAppend(out, "n=%d", std::span(args)), XpOk);
  EXPECT_EQ(std::string(out.Data(), out.Size()), "n=7");
}

}  // namespace
