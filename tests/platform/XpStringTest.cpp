/*
 * Exercises XpString, a UTF-16 string whose copies share one buffer until one of them is written.
 * A write first gives the writer a buffer of its own, which SharesBufferWith lets the tests
 * observe. Substrings that cover the whole text also return the source's buffer. Empty strings
 * from several sources, including one assigned on another thread, land on the same empty buffer.
 * The tests also pin the capacity block rule, clamping in searches and substrings, comparison
 * results, Format failures, encoding round trips and reference counting across threads.
 */
#include "platform/XpString.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Copies the characters out through ToView so EXPECT_EQ can compare against u"" literals and print
// the value on failure.
std::u16string U(const XpString& s) { return std::u16string(s.ToView()); }

TEST(XpStringTest, EmptyStringsShareOneBufferAcrossThreads) {
  XpString a, b;
  EXPECT_TRUE(a.SharesBufferWith(b));
  EXPECT_EQ(a.Capacity(), 0);
  // Even with capacity 0 the buffer holds a terminator, so Chars() of an empty string is a valid
  // empty C string.
  EXPECT_EQ(a.Chars()[0], u'\0');
  XpString fromNull(static_cast<const char16_t*>(nullptr));
  XpString fromEmpty(u"");
  EXPECT_TRUE(fromNull.SharesBufferWith(a));
  EXPECT_TRUE(fromEmpty.SharesBufferWith(a));
  XpString other;
  // Assigning a fresh empty string on another thread must still land on the same empty buffer, so
  // that buffer is not per thread.
  std::thread([&] { other = XpString(); }).join();
  EXPECT_TRUE(other.SharesBufferWith(a));
}

TEST(XpStringTest, ChangingACopyLeavesTheOriginal) {
  XpString a(u"photo");
  XpString b = a;
  EXPECT_TRUE(a.SharesBufferWith(b));
  // Appending to b while a still references the buffer forces b onto a new buffer, and a's text
  // stays as it was.
  b.Append(u"s");
  EXPECT_FALSE(a.SharesBufferWith(b));
  EXPECT_EQ(U(a), u"photo");
  EXPECT_EQ(U(b), u"photos");
  XpString c = a;
  c.Assign(u"x");
  EXPECT_EQ(U(a), u"photo");
  XpString d = a;
  // MakeUnique detaches d without any write, while equality still compares the text, not the
  // buffers.
  d.MakeUnique();
  EXPECT_FALSE(d.SharesBufferWith(a));
  EXPECT_EQ(d, a);
}

TEST(XpStringTest, MoveLeavesSourceEmptyAndUsable) {
  XpString a(u"album");
  XpString b(std::move(a));
  EXPECT_EQ(U(b), u"album");
  EXPECT_TRUE(a.IsEmpty());  // NOLINT: moved-from is specified as empty
  a.Append(u"again");
  EXPECT_EQ(U(a), u"again");
  // Release leaves the string empty with a readable terminator, as a move does to its source.
  b.Release();
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Chars()[0], u'\0');
}

TEST(XpStringTest, Substrings) {
  XpString s(u"abcdef");
  struct Case {
    const char* op;
    XpString got;
    const char16_t* want;
  } cases[] = {
      {"Left(0)", s.Left(0), u""},
      {"Left(-1)", s.Left(-1), u""},
      {"Left(2)", s.Left(2), u"ab"},
      {"Left(6)", s.Left(6), u"abcdef"},
      {"Right(-5)", s.Right(-5), u""},
      {"Right(2)", s.Right(2), u"ef"},
      {"Right(99)", s.Right(99), u"abcdef"},
      {"Mid(3,2)", s.Mid(3, 2), u"de"},
      {"Mid(10,2)", s.Mid(10, 2), u"abcdef"},
      {"Mid(-2,2)", s.Mid(-2, 2), u"ab"},
      {"Mid(4,99)", s.Mid(4, 99), u"ef"},
      {"Mid(2)", s.Mid(2), u"cdef"},
      {"Mid(2,0)", s.Mid(2, 0), u""},
  };
  // Counts clamp: a negative count gives empty text, a count past the end gives the whole text,
  // and a negative Mid start clamps to 0, so Mid(-2,2) is "ab".
  for (const auto& c : cases) EXPECT_EQ(U(c.got), c.want) << c.op;
  // A substring that covers the whole text returns the source's buffer rather than a copy.
  EXPECT_TRUE(s.Left(6).SharesBufferWith(s));
  EXPECT_TRUE(s.Right(7).SharesBufferWith(s));
  EXPECT_TRUE(s.Mid(10, 2).SharesBufferWith(s));
}

TEST(XpStringTest, FindAndReverseFind) {
  XpString s(u"a/b/c");
  EXPECT_EQ(s.Find(u'/'), 1);
  EXPECT_EQ(s.Find(u'/', 2), 3);
  // A negative start clamps to 0, so the search finds the slash at 1; a start at or past the last
  // slash finds nothing.
  EXPECT_EQ(s.Find(u'/', -4), 1);
  EXPECT_EQ(s.Find(u'/', 4), -1);
  EXPECT_EQ(s.Find(u'/', 100), -1);
  EXPECT_EQ(s.Find(u'x'), -1);
  EXPECT_EQ(s.ReverseFind(u'/'), 3);
  EXPECT_EQ(s.ReverseFind(u'x'), -1);
  EXPECT_EQ(XpString().ReverseFind(u'x'), -1);
}

TEST(XpStringTest, NullTextsCountAsEmpty) {
  XpString s(u"keep");
  s.Append(static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(U(s), u"keep");
  s.Assign(static_cast<const char16_t*>(nullptr));
  EXPECT_TRUE(s.IsEmpty());
  // Compare returns the difference of the first differing units, here 'a' against the terminator
  // that a null pointer stands for.
  EXPECT_EQ(XpString(u"a").Compare(nullptr), 'a');
  EXPECT_EQ(XpString().Compare(nullptr), 0);
}

TEST(XpStringTest, CapacityFollowsTheBlockRule) {
  // 63 units plus the terminator fill 64 exactly; one more unit needs 65, which rounds up to the
  // next block size, 128.
  XpString s(std::u16string(63, u'x').c_str());
  EXPECT_EQ(s.Capacity(), 64);
  s.Append(u"y");
  EXPECT_EQ(s.Capacity(), 128);
  EXPECT_EQ(s.Length(), 64u);

  // 300 units need 301, which rounds up to 320, a multiple of 64; assigning 10 units (11 with the
  // terminator) then uses under half of it, so the block shrinks to 64.
  XpString big(std::u16string(300, u'x').c_str());
  EXPECT_EQ(big.Capacity(), 320);
  big.Assign(u"0123456789");
  EXPECT_EQ(big.Capacity(), 64);  // less than half of a block above 128 is used

  // 100 units need 101, which rounds up to 128.
  XpString mid(std::u16string(100, u'x').c_str());
  EXPECT_EQ(mid.Capacity(), 128);
  mid.Assign(u"0123456789");
  EXPECT_EQ(mid.Capacity(), 128);  // blocks of 128 or less never shrink
  EXPECT_EQ(U(mid), u"0123456789");
}

TEST(XpStringTest, AppendAndAssignFromOwnCharacters) {
  XpString s(u"abc");
  s.MakeUnique();
  // MakeUnique keeps the buffer unshared, so the appended pointer points into the very buffer
  // being written.
  s.Append(s.Chars());
  EXPECT_EQ(U(s), u"abcabc");
  s.Append(s);
  EXPECT_EQ(U(s), u"abcabcabcabc");
  // Growth moves the block while the appended text still points into it.
  XpString g(std::u16string(63, u'g').c_str());
  // 63 units fill the 64-unit block, so appending the last 3 units grows it; the result is 66
  // units, all 'g'.
  g.Append(g.Chars() + 60);
  EXPECT_EQ(g.Length(), 66u);
  EXPECT_EQ(U(g.Right(6)), u"gggggg");
  // The tail of a large block becomes the whole text of a shrunk one.
  std::u16string text(1000, u'a');
  text.replace(900, 10, u"0123456789");
  XpString t(text.c_str());
  // The source lies 900 units into the 1000-unit block that the assignment replaces, and 10 units
  // fit a 64-unit block.
  t.Assign(t.Chars() + 900, 10);
  EXPECT_EQ(U(t), u"0123456789");
  EXPECT_EQ(t.Capacity(), 64);
}

TEST(XpStringTest, ConcatenationAndComparison) {
  XpString a(u"Quill"), b(u"on");
  EXPECT_EQ(U(a + b), u"Quillon");
  EXPECT_EQ(U(a + u"!"), u"Quill!");
  EXPECT_EQ(U(u"<" + a), u"<Quill");
  EXPECT_EQ(U(a + u'.'), u"Quill.");
  EXPECT_TRUE(a == u"Quill");
  EXPECT_TRUE(u"Quill" == a);
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(a < b);  // 'Q' < 'o'
  EXPECT_TRUE(u"A" < a);
  EXPECT_LT(XpString(u"ab").Compare(u"abc"), 0);
  EXPECT_GT(XpString(u"\xFFFF").Compare(u"a"), 0);  // units compare unsigned
  // std::map orders keys with operator<, so "a" comes first whatever the insertion order.
  std::map<XpString, int> m{{XpString(u"b"), 2}, {XpString(u"a"), 1}};
  EXPECT_EQ(U(m.begin()->first), u"a");
}

TEST(XpStringTest, CompareNoCaseFoldsUnicode) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int sign;
  } cases[] = {
      {u"Settings", u"SETTINGS", 0},
      {u"Straße", u"STRASSE", 1},              // simple folding keeps ß
      {u"ΣΊΣΥΦΟΣ", u"σίσυφος", 0},            // final sigma folds like sigma
      {u"\u212A", u"k", 0},                    // Kelvin sign
      {u"\U00010400", u"\U00010428", 0},       // Deseret, outside the BMP
      {u"Ärger", u"ärger", 0},
      {u"abc", u"ABD", -1},
      {u"ab", u"AB\u00E9", -1},
  };
  for (const auto& c : cases) {
    int r = XpString(c.a).CompareNoCase(c.b);
    // Only the sign is checked, reduced to -1, 0 or 1; for Straße the kept ß sorts above s at
    // index 4, hence 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << std::string(XpString(c.a).ToUtf8());
  }
  // The narrow XpStringA folds the same way over its UTF-8 bytes.
  EXPECT_EQ(XpStringA("\xC3\x84rger").CompareNoCase("\xC3\xA4RGER"), 0);
}

TEST(XpStringTest, FormatAndAppendFormat) {
  XpString s;
  ASSERT_EQ(s.Format(u"%s has %d photos", XpString(u"Album"), 12), XpOk);
  EXPECT_EQ(U(s), u"Album has 12 photos");
  ASSERT_EQ(s.AppendFormat(u" (%.1f%%)", 99.5), XpOk);
  EXPECT_EQ(U(s), u"Album has 12 photos (99.5%)");
  // A fault leaves the text unchanged.
  EXPECT_EQ(s.Format(u"%d", u"not a number"), XpErrFormat);
  EXPECT_EQ(s.AppendFormat(u"%s"), XpErrFormat);
  EXPECT_EQ(U(s), u"Album has 12 photos (99.5%)");
  // Output past the 256-unit stack buffer.
  std::u16string longText(300, u'z');
  ASSERT_EQ(s.Format(u"[%s]", longText.c_str()), XpOk);
  // 300 units plus the two brackets.
  EXPECT_EQ(s.Length(), 302u);
  XpStringA n;
  ASSERT_EQ(n.Format("%s=%u", "LNumber", 42u), XpOk);
  EXPECT_STREQ(n.Chars(), "LNumber=42");
}

TEST(XpStringTest, ConversionsRoundTrip) {
  const char16_t* texts[] = {u"", u"plain", u"Größe ✓", u"\U0001F4F7 camera", u"\u20AC100"};
  for (const char16_t* t : texts) {
    XpString w(t);
    // Every text must survive both the narrow round trip and UTF-8, including the character
    // outside the BMP.
    EXPECT_EQ(w.ToAnsi().ToWide(), w);
    EXPECT_EQ(XpString::FromUtf8(w.ToUtf8()), w);
  }
  EXPECT_EQ(std::string(XpString(u"\u00E9").ToAnsi().Chars()), "\xC3\xA9");
}

TEST(XpStringConcurrencyTest, CopiesOfOneBufferAcrossThreads) {
  XpString shared(u"shared between threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread captures its own copy of shared, so four threads copy, assign and destroy
    // references to one buffer at once; the reference count must stay exact for the final check to
    // hold.
    threads.emplace_back([shared] {
      for (int i = 0; i < 20000; ++i) {
        XpString copy = shared;
        XpString other;
        other = copy;
        if (i % 100 == 0) {
          other.Append(u"!");  // copy on write, on this thread only
          ASSERT_EQ(other.Length(), copy.Length() + 1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(U(shared), u"shared between threads");
}

TEST(XpStringConcurrencyTest, LastReleaseOnAnotherThreadFreesOnce) {
  // Repeated 200 times so that the two last releases, the delete here and local's destruction on
  // the other thread, race in varying order; the buffer must be freed exactly once.
  for (int i = 0; i < 200; ++i) {
    auto* a = new XpString(u"handed over");
    XpString b = *a;
    std::thread t([&b] {
      XpString local = std::move(b);
      local.Append(u"x");
    });
    delete a;
    t.join();
  }
}

}  // namespace
