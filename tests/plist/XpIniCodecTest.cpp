// The XML form of property lists: reading, writing, round trips and hostile
// documents.
#include "plist/XpIniCodec.h"

#include "platform/XpClipboard.h"
#include "tests/plist/XpIniTestUtil.h"
#include "tests/support/XpTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale.h>
#include <cstring>
#include <random>
#include <sys/stat.h>

namespace {

// Dictionaries are released through their own Release rather than deleted, so Root frees each
// test's tree by that call when it leaves scope.
struct DictDeleter {
  void operator()(XpIniDict* d) const { d->Release(); }
};
using Root = std::unique_ptr<XpIniDict, DictDeleter>;

Root NewRoot() { return Root(XpIniDict::Create()); }

XpString U(const std::string& utf8) { return XpString::FromUtf8(utf8); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The exact header the writer emits, so that expected output can be built from it.
constexpr char kHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><plist version=\"1.0\">";

// Loads `<plist><dict>body</dict></plist>`.
XpResult LoadDict(XpIniDict& dict, const std::string& body) {
  // Wraps a body in the header and one dict, and loads it through LoadFromText, the route that
  // uses the XML library.
  return dict.LoadFromText(U(std::string(kHead) + "<dict>" + body + "</dict></plist>"));
}

XpString SaveText(const XpIniDict& dict) {
  XpString text;
  // A failed save is recorded, and whatever text holds is still returned, so the comparison that
  // follows also reports.
  EXPECT_EQ(dict.SaveToText(&text), XpOk);
  return text;
}

TEST(XpIniCodecTest, ReadsKeysWithTheirValues) {
  // Each case gives the body, the expected result and the dump. The dump lists dict keys in code
  // unit order, so " k " precedes "a". Integers saturate at the 64-bit range. Data is read in
  // pairs of hex digits, and a non-hex character gives its low four bits, so zz yields aa.
  struct Case {
    const char* name;
    std::string body;
    XpResult result;
    const char16_t* dump;
  } cases[] = {
      {"duplicate key: the first wins", "<key>a</key><integer>5</integer><key>a</key><integer>6</integer>", XpOk,
       u"{a:5}"},
      {"key without value", "<key>a</key>", XpOk, u"{}"},
      {"value where a key belongs", "<string>x</string>", XpErrIniStructure, u"{}"},
      {"empty key", "<key>a</key><true/><key></key><true/><key>b</key><true/>", XpErrIniStructure, u"{a:true}"},
      {"key with / goes inside", "<key>a</key><dict/><key>a/b</key><string>x</string>", XpOk, u"{a:{b:\"x\"}}"},
      {"key with / without container", "<key>a/b</key><string>x</string><key>c</key><true/>", XpOk,
       u"{c:true}"},
      {"integers like atoll",
       "<key>a</key><integer></integer><key>b</key><integer>12abc</integer><key>c</key><integer> -7</integer>"
       "<key>d</key><integer>99999999999999999999</integer><key>e</key><integer>-99999999999999999999</integer>",
       XpOk, u"{a:0,b:12,c:-7,d:9223372036854775807,e:-9223372036854775808}"},
      {"reals like strtod",
       "<key>a</key><real>abc</real><key>b</key><real> 1e3x</real><key>c</key><real>-2.5</real>"
       "<key>d</key><real>0x10</real>",
       XpOk, u"{a:0.0,b:1000.0,c:-2.5,d:16.0}"},
      {"data: pairs, odd digit ignored, other characters by their low bits",
       "<key>a</key><data>0aFf1</data><key>b</key><data>A</data><key>c</key><data>zz</data>"
       "<key>d</key><data>\xC4\x81" "1</data><key>e</key><data> 1</data>",
       XpOk, u"{a:<0aff>,b:<>,c:<aa>,d:<11>,e:<01>}"},
      {"dates with any separator",
       "<key>a</key><date>2008:05:01T12:00:00Z</date><key>b</key><date>2008-5-1 9:03:07</date>"
       "<key>c</key><date></date><key>d</key><date>2008:13:01T00:00:00Z</date><key>e</key><date>2008</date>",
       XpOk,
       u"{a:date(2008-05-01 12:00:00),b:date(2008-05-01 09:03:07),c:date(invalid),d:date(invalid),"
       u"e:date(invalid)}"},
      {"bools ignore their text", "<key>t</key><true>no</true><key>f</key><false>yes</false>", XpOk,
       u"{f:false,t:true}"},
      {"array: keys, text and unknown elements append nothing",
       "<key>a</key><array><key>k</key><string>s</string>text<foo/><!--c--><integer>1</integer></array>", XpOk,
       u"{a:[\"s\",1]}"},
      {"a bad nested dict stops there, the outer one goes on",
       "<key>a</key><dict><key>x</key><true/><string>bad</string><key>y</key><true/></dict>"
       "<key>b</key><true/>",
       XpOk, u"{a:{x:true},b:true}"},
      {"unknown value elements are skipped", "<key>a</key><foo/><key>b</key><true/>", XpOk, u"{b:true}"},
      {"a key in value position is taken as the value",
       "<key>a</key><key>b</key><true/><key>c</key><true/>", XpErrIniStructure, u"{}"},
      {"comments are skipped between keys and values",
       "<!--1--><key>a</key><!--2--><string>x</string><!--3--><key>b</key><!--4-->", XpOk, u"{a:\"x\"}"},
      {"text is the first plain text child",
       "<key>a</key><string><![CDATA[cdata]]></string><key>b</key><string>x<!--c-->y</string>"
       "<key>c</key><string>&lt;&amp;&#x263A;</string>",
       XpOk, u"{a:\"\",b:\"x\",c:\"<&\u263A\"}"},
      {"white space of a text is kept, between elements dropped",
       "\n  <key>a</key>\n  <string> </string>\n  <key> k </key><string>\n x \n</string>\n", XpOk,
       u"{ k :\"\n x \n\",a:\" \"}"},
      {"processing instruction where a key belongs", "<key>a</key><true/><?pi x?><key>b</key><true/>",
       XpErrIniStructure, u"{a:true}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Root root = NewRoot();
    // Both the result and the tree are checked, since a load that stops at a structural fault
    // keeps the entries read before it, as in the empty key case.
    EXPECT_EQ(LoadDict(*root, c.body), c.result);
    EXPECT_EQ(xptest::DumpIni(*root), c.dump);
  }
}

// Only a lowercase <plist> root is accepted; children before its first dict are skipped, and a
// plist with no dict is a structure error.
TEST(XpIniCodecTest, ReadsOnlyTheFirstDictUnderPlist) {
  struct Case {
    std::string text;
    XpResult result;
    const char16_t* dump;
  } cases[] = {
      {"<plist><!--c--><string>x</string><dict><key>a</key><true/></dict><dict><key>b</key><true/></dict></plist>",
       XpOk, u"{a:true}"},
      {"<plist version='9'><dict/></plist>", XpOk, u"{}"},
      {"<plist><string>x</string></plist>", XpErrIniStructure, u"{}"},
      {"<Plist><dict/></Plist>", XpErrIniStructure, u"{}"},
      {"<dict><key>a</key><true/></dict>", XpErrIniStructure, u"{}"},
      {"<plist><dict><key>a</key><true/></dict>", XpErrIniParse, u"{}"},  // truncated
      {"<plist><dict></plist>", XpErrIniParse, u"{}"},
      {"<!-- only a comment -->", XpErrIniParse, u"{}"},
      {"", XpErrIniParse, u"{}"},
      {"not xml at all", XpErrIniParse, u"{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Root root = NewRoot();
    ASSERT_EQ(root->AddBool(u"old", true), XpOk);  // every load clears first
    EXPECT_EQ(root->LoadFromText(U(c.text)), c.result);
    EXPECT_EQ(xptest::DumpIni(*root), c.dump);
  }
}

TEST(XpIniCodecTest, WritesKeysInOrderWithoutIndentation) {
  Root root = NewRoot();
  // An empty dict is written as a self-closing element, with no white space anywhere.
  EXPECT_EQ(SaveText(*root),
            u"<?xml version=\"1.0\" encoding=\"utf-8\"?><plist version=\"1.0\"><dict/></plist>");

  XpIniElement* node = nullptr;
  ASSERT_EQ(root->AddBool(u"a", false), XpOk);
  ASSERT_EQ(root->AddBool(u"B", true), XpOk);
  // Add with an empty value and an out pointer lets the test set the value on the new node.
  ASSERT_EQ(root->Add(u"r", XpIniTypeReal, {}, &node), XpOk);
  node->SetReal(1.5);
  ASSERT_EQ(root->Add(u"d", XpIniTypeDate, {}, &node), XpOk);
  node->SetDate(XpDateTime(2008, 5, 1, 9, 3, 7));
  // A date node whose date is never set is written as an empty element.
  ASSERT_EQ(root->Add(u"n", XpIniTypeDate), XpOk);
  ASSERT_EQ(root->Add(u"i", XpIniTypeInt, -12), XpOk);
  ASSERT_EQ(root->AddString(u"s", u"<a&b>"), XpOk);
  ASSERT_EQ(root->Add(u"l", XpIniTypeArray), XpOk);
  // An index of -1 in a path appends to the array l.
  ASSERT_EQ(root->Add(u"l/-1", XpIniTypeDict), XpOk);
  const std::uint8_t bytes[] = {0x00, 0xAB, 0x7f};
  XpMemoryFile source(const_cast<std::uint8_t*>(bytes), 3, false);
  ASSERT_EQ(root->Add(u"x", XpIniTypeData, {}, &node), XpOk);
  // Offset 0 and length -1 take the whole source, all three bytes.
  ASSERT_EQ(node->SetData(&source, 0, -1), XpOk);

  // Keys come out sorted by code unit, so B precedes a; reals get 15 fraction digits, and <, & and
  // > in text become references.
  EXPECT_EQ(SaveText(*root),
            u"<?xml version=\"1.0\" encoding=\"utf-8\"?><plist version=\"1.0\"><dict>"
            u"<key>B</key><true/><key>a</key><false/><key>d</key><date>2008:05:01T09:03:07Z</date>"
            u"<key>i</key><integer>-12</integer><key>l</key><array><dict/></array>"
            u"<key>n</key><date></date><key>r</key><real>1.500000000000000</real>"
            u"<key>s</key><string>&lt;a&amp;b&gt;</string><key>x</key><data>00ab7f</data></dict></plist>");
}

TEST(XpIniCodecTest, RealsIgnoreTheLocale) {
  // A locale whose decimal separator differs from C's.
  locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
  if (german == static_cast<locale_t>(nullptr)) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  // uselocale changes only this thread's locale; the locale is restored before any expectation, so
  // a failure cannot leave it in place.
  locale_t previous = uselocale(german);
  Root root = NewRoot();
  ASSERT_EQ(LoadDict(*root, "<key>r</key><real>2.25</real>"), XpOk);
  XpString text = SaveText(*root);
  uselocale(previous);
  freelocale(german);
  EXPECT_EQ(xptest::DumpIni(*root), u"{r:2.25}");
  // The written real keeps its dot despite the locale.
  EXPECT_NE(text.ToUtf8().find("<real>2.250000000000000</real>"), std::string::npos);
}

// A random tree of every type, with texts that need escaping.
void Generate(std::mt19937& rng, XpIniElement& container, int depth) {
  // Texts that are empty or only a space, need escaping, hold control characters, non-BMP
  // characters or a CDATA end, or contain a slash, which in a key addresses a child.
  static const char16_t* const kTexts[] = {u"",  u" ",   u"plain", u"<&>\"'", u"tab\there\nline",
                                          u"\u00e9\u263A\U0001F600", u"\x01\x1f", u"]]>", u"::/ref"};
  int count = static_cast<int>(rng() % 6);
  for (int i = 0; i < count; ++i) {
    // Below depth 4 the type is drawn from 8 values, from depth 4 on from 6.
    int type = static_cast<int>(rng() % (depth < 4 ? 8 : 6));
    // One of 50 letters is appended, so keys can repeat; any Add that fails is skipped by the
    // check below.
    XpString key = XpString(kTexts[rng() % std::size(kTexts)]) + char16_t(u'A' + rng() % 50);
    XpIniElement* node = nullptr;
    XpIniValue value(static_cast<std::int64_t>(rng()) * (rng() % 2 ? 1 : -1) << (rng() % 32));
    if (type == XpIniTypeString) value = XpIniValue(XpString(kTexts[rng() % std::size(kTexts)]));
    XpResult r = container.GetType() == XpIniTypeDict ? container.Add(key, type, value, &node)
                                                      : container.InsertAt(-1, type, value, &node);
    if (r != XpOk) continue;
    switch (type) {
      case XpIniTypeReal:
        // Values that "%.15f" holds exactly.
        node->SetReal(static_cast<double>(static_cast<std::int32_t>(rng())) / 1024.0);
        break;
      case XpIniTypeDate:
        // One date in four is left unset, to cover the empty form.
        if (rng() % 4) {
          node->SetDate(XpDateTime(1900 + static_cast<int>(rng() % 300), 1 + static_cast<int>(rng() % 12),
                                   1 + static_cast<int>(rng() % 28), static_cast<int>(rng() % 24),
                                   static_cast<int>(rng() % 60), static_cast<int>(rng() % 60)));
        }
        break;
      case XpIniTypeData: {
        std::vector<std::uint8_t> bytes(rng() % 40);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        XpMemoryFile source(bytes.data(), bytes.size(), false);
        // Empty data is left unset.
        if (!bytes.empty()) {
          ASSERT_EQ(node->SetData(&source, 0, -1), XpOk);
        }
        break;
      }
      case XpIniTypeArray:
      // Containers are filled one level deeper.
      case XpIniTypeDict: Generate(rng, *node, depth + 1); break;
      default: break;
    }
  }
}

TEST(XpIniCodecTest, GeneratedTreesSurviveWriteThenRead) {
  std::string dir = xptest::MakeTempDir("roundtrip");
  // Sixty fixed seeds keep the trees reproducible, and SCOPED_TRACE names the seed that fails.
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Root original = NewRoot();
    Generate(rng, *original, 1);
    // The dump of the built tree is the reference that both reads must match.
    XpString expected = xptest::DumpIni(*original);

    XpString text = SaveText(*original);
    Root fromText = NewRoot();
    ASSERT_EQ(fromText->LoadFromText(text), XpOk);
    EXPECT_EQ(xptest::DumpIni(*fromText), expected);

    // The same tree also goes through a file, the route LoadFromFile takes.
    XpString path = U(dir + "/tree.plist");
    ASSERT_EQ(original->SaveToFile(path), XpOk);
    Root fromFile = NewRoot();
    ASSERT_EQ(fromFile->LoadFromFile(path), XpOk);
    EXPECT_EQ(xptest::DumpIni(*fromFile), expected);
    // What we write once, we write the same way again.
    EXPECT_EQ(SaveText(*fromFile), text);
  }
}

// Files in the plain form are read straight from their bytes; everything
// else goes through the XML library's tree. Both routes must give the same
// tree and result. LoadFromText always takes the second.
TEST(XpIniCodecTest, PlainFilesReadAsTheGeneralWayReadsThem) {
  auto nested = [](int levels, const char* open, const char* close) {
    // Builds a dict whose first key nests levels-1 copies of open, so levels counts the outer
    // dict.
    std::string s = "<dict><key>k</key>";
    for (int i = 1; i < levels; ++i) s += open;
    for (int i = 1; i < levels; ++i) s += close;
    return s + "</dict>";
  };
  const std::string cases[] = {
      // The plain form, as we write it and with white space between elements.
      "<dict/>",
      "<dict><key>a</key><string>x</string><key>b</key><integer>-7</integer></dict>",
      "<dict>\n  <key>a</key>\n  <array>\n    <true/>\n    <false></false>\n  </array>\n</dict>\n",
      "<dict><key>&lt;k&gt; &amp; &quot;q&quot; &apos;a&apos;</key><string>&amp;&lt;&gt;</string></dict>",
      "<dict><key>e</key><string></string><key>f</key><string/><key>g</key><string> </string></dict>",
      "<dict><key>i</key><integer/><key>j</key><integer> 12abc</integer><key>k</key><integer>-99999999999999999999</integer></dict>",
      "<dict><key>a</key><real>1.500000000000000</real><key>b</key><real>-0.000000000000000</real>"
      "<key>c</key><real>4194303.999023437500000</real><key>d</key><real>1e3</real><key>e</key><real>0x10</real>"
      "<key>f</key><real> 2.5</real><key>g</key><real>1e400</real><key>h</key><real>abc</real><key>i</key><real/></dict>",
      "<dict><key>a</key><date>2008:05:01T12:00:00Z</date><key>b</key><date>2008-5-1 9:03:07</date>"
      "<key>c</key><date/><key>d</key><date>2008:13:01T00:00:00Z</date><key>e</key><date>2008:05:01T12:00:00</date>"
      "<key>f</key><date>2008:05:01T12:00:001</date><key>g</key><date>2008:05:01\xC2\xB7" "12:00:00</date></dict>",
      "<dict><key>a</key><data>0aFf1</data><key>b</key><data>A</data><key>c</key><data/>"
      "<key>d</key><data>\xC4\x81" "1</data><key>e</key><data> 1</data></dict>",
      // Keys out of order, duplicated, or holding "/".
      "<dict><key>z</key><true/><key>a</key><integer>1</integer><key>m</key><true/><key>a</key><integer>2</integer>"
      "<key>z</key><false/></dict>",
      "<dict><key>a</key><dict/><key>a/b</key><string>x</string><key>c/d</key><true/><key>a/b</key><true/></dict>",
      "<dict><key>a</key><dict><key>x</key><true/></dict><key>a</key><dict><key>y</key><true/></dict></dict>",
      // Outside the plain form: comments, CDATA, references, CR, processing
      // instructions, bad pairs and bad XML.
      "<dict><!--c--><key>a</key><true/></dict>",
      "<dict><key>a</key><string>x<![CDATA[y]]>z</string></dict>",
      "<dict><key>a</key><string>&#65;&#x42;</string><key>b</key><string>a&amp b</string></dict>",
      "<dict><key>a</key><string>one\r\ntwo\rthree</string></dict>",
      "<dict><key>a</key><true/><?pi x?><key>b</key><true/></dict>",
      "<dict><key>a</key><key>b</key><true/></dict>",
      "<dict><key>a</key><foo/><key>b</key><true/></dict>",
      "<dict><key></key><true/></dict>",
      "<dict><key>a</key></dict>",
      "<dict>text<key>a</key><true/></dict>",
      "<dict><key>a</key><array><key>k</key><string>s</string>t<integer>1</integer></array></dict>",
      "<dict><key>a</key><true /></dict>",
      "<dict><key>a</key><true/></dict><dict/>",
      "<dict><key>a</key><string>x</dict>",
      "<dict><key>a</key><string>x</string>",
      nested(XpIniMaxDepth, "<dict><key>k</key>", "</dict>"),
      nested(XpIniMaxDepth + 1, "<dict><key>k</key>", "</dict>"),
      nested(XpIniMaxDepth + 1, "<array>", "</array>"),
  };
  for (const std::string& body : cases) {
    // Each body runs under the writer's header, a bare <plist>, and a header with an uppercase
    // encoding name and newlines.
    for (const char* head : {kHead, "<plist>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"}) {
      std::string doc = head + body + "</plist>";
      SCOPED_TRACE(doc.substr(0, 300));
      Root general = NewRoot();
      // LoadFromText gives the expected result and tree, and XpIniLoadFromBytes must match both,
      // whether the load succeeds or fails.
      XpResult expected = general->LoadFromText(U(doc));
      Root plain = NewRoot();
      EXPECT_EQ(XpIniLoadFromBytes(*plain, doc.data(), doc.size()), expected);
      EXPECT_EQ(xptest::DumpIni(*plain), xptest::DumpIni(*general));
    }
  }

  // Whole generated trees, as written.
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    Root original = NewRoot();
    Generate(rng, *original, 1);
    std::string bytes;
    // XpIniSaveToUtf8 gives the bytes a file would hold, the input the plain reader is fed.
    ASSERT_EQ(XpIniSaveToUtf8(*original, &bytes), XpOk);
    Root plain = NewRoot();
    ASSERT_EQ(XpIniLoadFromBytes(*plain, bytes.data(), bytes.size()), XpOk);
    EXPECT_EQ(xptest::DumpIni(*plain), xptest::DumpIni(*original)) << seed;
  }
}

TEST(XpIniCodecTest, RealsReadExactlyAsStrtodReadsThem) {
  const char* const texts[] = {"0.1", "0.3", "1.000000000000000", "-2.500000000000000", "4194303.999023437500000",
                               "123456789012345.6", "9007199254740993", "0.000000000000000000000123",
                               "1234567890123456789012345", "17976931348623157e292", "2.2250738585072011e-308",
                               "4.9e-324", "1e-400", "1e400", "-0.0", ".5", "5.", "1e", "1.5e+3x", "0x1p4", " 7",
                               "+7", "-inf", "nan", "00000000000000000000000.1", "0.10000000000000000555111512312578"};
  // Expected values come from strtod_l in the C locale, so the process locale has no effect on
  // them.
  locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    double expected = strtod_l(text, nullptr, c);
    std::string body = std::string("<key>r</key><real>") + text + "</real>";
    for (bool plain : {true, false}) {
      Root root = NewRoot();
      std::string doc = std::string(kHead) + "<dict>" + body + "</dict></plist>";
      ASSERT_EQ(plain ? XpIniLoadFromBytes(*root, doc.data(), doc.size()) : root->LoadFromText(U(doc)), XpOk);
      // Starts at 1, not 0, so a stored +0.0 is seen to be written.
      double value = 1;
      ASSERT_EQ(root->GetElement(u"r")->GetReal(&value), XpOk);
      // Only a value other than 0 is stored; the node starts at +0.0.
      double stored = expected != 0 ? expected : 0.0;
      // memcmp compares bits, so -0.0 and +0.0 differ and a result one rounding step off is
      // caught; for the text "-0.0" the expected bits are +0.0's. Any NaN matches any NaN.
      EXPECT_EQ(std::memcmp(&value, &stored, sizeof value) == 0 || (value != value && stored != stored), true)
          << (plain ? "plain: " : "general: ") << value << " vs " << stored;
    }
  }
  freelocale(c);
}

TEST(XpIniCodecTest, TextsAreEscapedAsTheXmlLibraryEscapesThem) {
  struct Case {
    std::u16string text;
    std::string written;
  } cases[] = {
      {u"<a&b>", "&lt;a&amp;b&gt;"},
      {u"\"quotes\" 'and' ]]>", "\"quotes\" 'and' ]]&gt;"},
      {u"tab\there\nline\rend", "tab\there\nline\rend"},
      {u"\x01\x08\x0b\x1f\x7f", "&#01;&#08;&#11;&#31;\x7f"},
      {std::u16string(u"cut\0here", 8), "cut"},
      {u"\u00e9\u263A\U0001F600", "\xC3\xA9\xE2\x98\xBA\xF0\x9F\x98\x80"},
      {u"lone \xD800 and \xDC00.", "lone \xEF\xBF\xBD and \xEF\xBF\xBD."},
      {std::u16string(5000, u'<'), [] {
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "&lt;";
         return s;
       }()},
  };
  // <, & and > become references while quotes stay, so ]]> becomes ]]&gt;. Tab, newline and CR
  // stay raw, other controls below 0x20 become two-digit character references, 0x7f stays raw, and
  // an embedded NUL ends the text. The run of 5000 < needs four output bytes per unit.
  for (const Case& c : cases) {
    SCOPED_TRACE(XpString(c.text).ToUtf8().substr(0, 40));
    Root root = NewRoot();
    // Key and value carry the same text, so both are escaped the same way; the leading k keeps the
    // key from being empty.
    ASSERT_EQ(root->AddString(XpString(u"k") + XpString(c.text), XpString(c.text)), XpOk);
    std::string bytes;
    ASSERT_EQ(XpIniSaveToUtf8(*root, &bytes), XpOk);
    EXPECT_EQ(bytes, std::string(kHead) + "<dict><key>k" + c.written + "</key><string>" + c.written +
                         "</string></dict></plist>");
  }
}

// Loaded nodes share their dictionary's memory: editing, removing, nested
// loads and reloading must each leave every node valid (AddressSanitizer
// watches).
TEST(XpIniCodecTest, LoadedTreesCanBeEditedAndReloaded) {
  std::string doc = std::string(kHead) +
                    "<dict><key>a</key><dict><key>x</key><string>text</string><key>y</key><data>00ff</data></dict>"
                    "<key>b</key><array><integer>1</integer><dict><key>z</key><true/></dict></array></dict></plist>";
  Root root = NewRoot();
  ASSERT_EQ(XpIniLoadFromBytes(*root, doc.data(), doc.size()), XpOk);
  // Removing x from a loaded dict must leave its sibling y intact.
  ASSERT_EQ(root->Remove(u"a/x"), XpOk);
  // A data node refuses a string value.
  ASSERT_EQ(root->GetElement(u"a/y")->SetString(u"no"), XpErrIniNotSupported);
  const std::uint8_t bytes[] = {1, 2, 3};
  XpMemoryFile source(const_cast<std::uint8_t*>(bytes), 3, false);
  ASSERT_EQ(root->GetElement(u"a/y")->SetData(&source, 0, -1), XpOk);
  ASSERT_EQ(root->AddString(u"a/w", u"added"), XpOk);
  // RemoveAt is refused on a dict, whose entries are addressed by key.
  ASSERT_EQ(root->RemoveAt(0), XpErrIniNotSupported);
  // b starts as [1, {z:true}]; removing index 0 and appending an empty dict gives [{z:true}, {}],
  // so b/0 below is the z dict, which the nested load replaces with {n:5}.
  ASSERT_EQ(root->Remove(u"b/0"), XpOk);
  ASSERT_EQ(root->Add(u"b/-1", XpIniTypeDict), XpOk);
  auto* inner = static_cast<XpIniDict*>(root->GetElement(u"b/0"));
  ASSERT_EQ(inner->LoadFromText(U(std::string(kHead) + "<dict><key>n</key><integer>5</integer></dict></plist>")),
            XpOk);
  EXPECT_EQ(xptest::DumpIni(*root), u"{a:{w:\"added\",y:<010203>},b:[{n:5},{}]}");
  // A reload replaces everything, a second one reuses the memory.
  ASSERT_EQ(XpIniLoadFromBytes(*root, doc.data(), doc.size()), XpOk);
  ASSERT_EQ(XpIniLoadFromBytes(*root, doc.data(), doc.size()), XpOk);
  EXPECT_EQ(xptest::DumpIni(*root), u"{a:{x:\"text\",y:<00ff>},b:[1,{z:true}]}");
  // After Clear the dict is still usable for new entries.
  root->Clear();
  EXPECT_EQ(root->GetCount(), 0);
  ASSERT_EQ(root->AddBool(u"after", true), XpOk);
}

// Equal texts in a file may share storage: each value must still change
// alone, and texts taken out must outlive the tree, read either way.
TEST(XpIniCodecTest, RepeatedTextsStayIndependentValues) {
  std::string longText(60, 'L');
  std::string decoded = "0123456789 &amp; 0123456789";
  std::string longDecoded = std::string(200, 'D') + "&lt;";
  // A decoded text, a longer one that moves the decoding buffer, the first
  // again.
  std::string body = "<key>k</key><array><string>same</string><string>same</string><string>a &amp; b</string>"
                     "<string>a &amp; b</string><string>" + longText + "</string><string>" + longText +
                     "</string><string>" + decoded + "</string><string>" + longDecoded + "</string><string>" +
                     decoded + "</string></array><key>same</key><string>same</string>";
  std::string plain = std::string(kHead) + "<dict>" + body + "</dict></plist>";
  // The same checks run on a tree from the plain reader and on one from LoadFromText.
  for (bool viaText : {false, true}) {
    SCOPED_TRACE(viaText ? "general way" : "plain form");
    Root root = NewRoot();
    ASSERT_EQ(viaText ? LoadDict(*root, body) : XpIniLoadFromBytes(*root, plain.data(), plain.size()), XpOk);
    // Items 0, 2 and 4, the first of each equal pair, are changed; their twins 1, 3 and 5 must
    // keep their text.
    for (int i : {0, 2, 4}) ASSERT_EQ(root->GetElement(u"k")->GetAt(i)->SetString(u"changed"), XpOk);
    XpString kept;
    // kept and key are taken out before the tree is reloaded and cleared, and must read the same
    // afterwards.
    ASSERT_EQ(root->GetElement(u"k/1")->GetString(&kept), XpOk);
    XpString key = root->GetEntries().front().first;
    EXPECT_EQ(xptest::DumpIni(*root), U("{k:[\"changed\",\"same\",\"changed\",\"a & b\",\"changed\",\"" + longText +
                                        "\",\"0123456789 & 0123456789\",\"" +
                                        std::string(200, 'D') + "<\",\"0123456789 & 0123456789\"],same:\"same\"}"));
    ASSERT_EQ(XpIniLoadFromBytes(*root, plain.data(), plain.size()), XpOk);
    root->Clear();
    EXPECT_EQ(kept, u"same");
    EXPECT_EQ(key, u"k");
  }
}

TEST(XpIniCodecTest, NestingBeyondTheBoundIsRefusedNotRecursed) {
  auto nested = [](int levels, const char* open, const char* close) {
    std::string s = std::string(kHead) + "<dict>";
    // levels counts the outer dict, so nested(XpIniMaxDepth) is just within the bound.
    for (int i = 1; i < levels; ++i) s += std::string("<key>k</key>") + open;
    for (int i = 1; i < levels; ++i) s += close;
    return s + "</dict></plist>";
  };
  for (const char* kind : {"dict", "array"}) {
    SCOPED_TRACE(kind);
    bool isDict = std::string(kind) == "dict";
    const char* open = isDict ? "<dict>" : "<array><array>";
    const char* close = isDict ? "</dict>" : "</array></array>";
    if (!isDict) {
      // Arrays hold no keys: one array per level after the first key.
      auto arrays = [](int levels) {
        std::string s = std::string(kHead) + "<dict><key>k</key>";
        for (int i = 1; i < levels; ++i) s += "<array>";
        for (int i = 1; i < levels; ++i) s += "</array>";
        return s + "</dict></plist>";
      };
      Root root = NewRoot();
      EXPECT_EQ(root->LoadFromText(U(arrays(XpIniMaxDepth))), XpOk);
      EXPECT_EQ(root->LoadFromText(U(arrays(XpIniMaxDepth + 1))), XpErrIniStructure);
      // A reader that recursed once per level could exhaust the stack on 50000 levels; the load
      // must be refused instead.
      EXPECT_EQ(root->LoadFromText(U(arrays(50000))), XpErrIniStructure);
      continue;
    }
    Root root = NewRoot();
    EXPECT_EQ(root->LoadFromText(U(nested(XpIniMaxDepth, open, close))), XpOk);
    EXPECT_EQ(root->LoadFromText(U(nested(XpIniMaxDepth + 1, open, close))), XpErrIniStructure);
    EXPECT_EQ(root->LoadFromText(U(nested(50000, open, close))), XpErrIniStructure);
  }

  // A tree built deeper than we could read back is not written.
  Root root = NewRoot();
  XpIniElement* node = root.get();
  // Adds XpIniMaxDepth-1 dicts below the root, reaching the readable bound, and moves node down
  // each time.
  for (int i = 1; i < XpIniMaxDepth; ++i) ASSERT_EQ(node->Add(u"k", XpIniTypeDict, {}, &node), XpOk);
  XpString text;
  EXPECT_EQ(root->SaveToText(&text), XpOk);
  ASSERT_EQ(node->Add(u"k", XpIniTypeArray), XpOk);
  // One array more goes past the bound, so the save is refused.
  EXPECT_EQ(root->SaveToText(&text), XpErrIniStructure);
}

TEST(XpIniCodecTest, HostileDocumentsGiveResultsNotCrashes) {
  Root root = NewRoot();
  // Entities are never expanded beyond the predefined ones, nor fetched.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">";
  // Entities b to k each reference the previous one ten times, so k would expand to 10^11
  // characters; ext is an external entity.
  for (char c = 'b'; c <= 'k'; ++c) {
    laughs += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 10; ++i) laughs += std::string("&") + char(c - 1) + ";";
    laughs += "\">";
  }
  laughs += "<!ENTITY ext SYSTEM \"file:///etc/passwd\">]><plist><dict><key>k</key><string>&k;&ext;</string>"
            "</dict></plist>";
  ASSERT_EQ(root->LoadFromText(U(laughs)), XpOk);
  XpString text;
  ASSERT_EQ(root->GetElement(u"k")->GetString(&text), XpOk);
  // Both references come back as their literal text.
  EXPECT_EQ(text, u"&k;&ext;");

  // A huge text value, and every prefix of a small document.
  std::string huge(8 << 20, 'x');
  // 8 MiB of text in one value.
  ASSERT_EQ(LoadDict(*root, "<key>k</key><string>" + huge + "</string>"), XpOk);
  EXPECT_EQ(root->GetElement(u"k")->GetType(), XpIniTypeString);
  std::string doc = std::string(kHead) +
                    "<dict><key>a</key><array><integer>1</integer><data>00ff</data></array>"
                    "<key>b</key><dict><key>c</key><date>2008:05:01T12:00:00Z</date></dict></dict></plist>";
  // Every proper prefix, from empty to one byte short, must fail as a parse or structure error.
  for (std::size_t n = 0; n < doc.size(); ++n) {
    XpResult r = root->LoadFromText(U(doc.substr(0, n)));
    EXPECT_TRUE(r == XpErrIniParse || r == XpErrIniStructure) << n << ": " << std::hex << r;
  }
  // Nested DOCTYPE sections and stray bytes.
  EXPECT_NE(root->LoadFromText(U("<!DOCTYPE a [" + std::string(100000, '<') + "]><plist/>")), XpOk);
  const char junk[] = {'<', 'p', 'l', 'i', 's', 't', '>', '\xff', '\xfe', '\0', 'x'};
  // A NUL and non-UTF-8 bytes right after the root tag.
  EXPECT_NE(XpIniLoadFromBytes(*root, junk, sizeof junk), XpOk);
}

TEST(XpIniCodecTest, FilesReportFileErrors) {
  std::string dir = xptest::MakeTempDir("files");
  Root root = NewRoot();
  // A missing file and a missing folder report different codes, and an empty path counts as a
  // missing file.
  EXPECT_EQ(root->LoadFromFile(U(dir + "/missing.plist")), XpErrFileNotFound);
  EXPECT_EQ(root->LoadFromFile(U(dir + "/no/such/folder.plist")), XpErrFilePathNotFound);
  EXPECT_EQ(root->LoadFromFile(u""), XpErrFileNotFound);
  EXPECT_NE(root->LoadFromFile(U(dir)), XpOk);  // a folder
  WriteFile(dir + "/bad.plist", "<plist><dict>");
  // Truncated XML and an empty file both fail as parse errors.
  EXPECT_EQ(root->LoadFromFile(U(dir + "/bad.plist")), XpErrIniParse);
  WriteFile(dir + "/empty.plist", "");
  EXPECT_EQ(root->LoadFromFile(U(dir + "/empty.plist")), XpErrIniParse);

  // Encodings the file declares or marks.
  WriteFile(dir + "/latin1.plist",
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><dict><key>k</key><string>\xe9</string>"
            "</dict></plist>");
  // The declared ISO-8859-1 encoding is honoured.
  ASSERT_EQ(root->LoadFromFile(U(dir + "/latin1.plist")), XpOk);
  EXPECT_EQ(xptest::DumpIni(*root), u"{k:\"\u00e9\"}");
  std::u16string utf16 = u"\uFEFF<plist><dict><key>k</key><string>\u263A</string></dict></plist>";
  // Written in the host's byte order, with the byte order mark telling the reader which one.
  WriteFile(dir + "/utf16.plist", std::string(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2));
  ASSERT_EQ(root->LoadFromFile(U(dir + "/utf16.plist")), XpOk);
  EXPECT_EQ(xptest::DumpIni(*root), u"{k:\"\u263A\"}");

  EXPECT_EQ(root->SaveToFile(U(dir + "/no/such/folder.plist")), XpErrFilePathNotFound);
}

TEST(XpIniCodecTest, FailedSaveLeavesTheTargetAsItWas) {
  std::string dir = xptest::MakeTempDir("save");
  std::string path = dir + "/keep.plist";
  WriteFile(path, "original");
  ::chmod(path.c_str(), 0640);

  // Not representable: nothing is written at all.
  Root root = NewRoot();
  // An empty key can be added but not written, so the save fails before the target is touched.
  ASSERT_EQ(root->AddBool(u"", true), XpOk);
  EXPECT_EQ(root->SaveToFile(U(path)), XpErrIniStructure);
  EXPECT_EQ(ReadFile(path), "original");

  // The rename fails (the target is a folder that is not empty); no
  // temporary file stays behind.
  std::string folder = dir + "/folder";
  std::filesystem::create_directories(folder + "/inside");
  Root good = NewRoot();
  ASSERT_EQ(good->AddBool(u"a", true), XpOk);
  // Saving onto a folder that is not empty fails with XpErrFileAccess.
  EXPECT_EQ(good->SaveToFile(U(folder)), XpErrFileAccess);
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/inside"));

  // A successful save replaces the file whole and keeps its mode.
  ASSERT_EQ(good->SaveToFile(U(path)), XpOk);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mode 0640 set earlier survives the replacement.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadFile(path), std::string(kHead) + "<dict><key>a</key><true/></dict></plist>");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 2);  // keep.plist and folder
}

class FakeClipboard final : public XpClipboard {
 public:
  XpResult GetText(unsigned format, XpString* text) override {
    // Fails for any format other than the last one set, or when no text is stored.
    if (format != format_ || text_.IsEmpty()) return XpErrFailed;
    *text = text_;
    return XpOk;
  }
  XpResult SetText(unsigned format, const XpString& text) override {
    format_ = format;
    text_ = text;
    return XpOk;
  }
  unsigned format_ = 0;
  XpString text_;
};

TEST(XpIniCodecTest, ClipboardWithAndWithoutADesktop) {
  unsigned format = XpRegisterClipboardFormat(u"Property List");
  // Registering the same name again returns the same format number.
  EXPECT_EQ(XpRegisterClipboardFormat(u"Property List"), format);
  EXPECT_EQ(XpClipboardFormatName(format), u"Property List");

  Root root = NewRoot();
  ASSERT_EQ(root->AddInt(u"n", 7), XpOk);
  // No clipboard here: both calls fail and the dictionary stays.
  EXPECT_EQ(root->SaveToClipboard(format), XpErrFailed);
  EXPECT_EQ(root->LoadFromClipboard(format), XpErrFailed);
  EXPECT_EQ(xptest::DumpIni(*root), u"{n:7}");

  FakeClipboard clipboard;
  // Installs the fake as the process clipboard until it is reset to null below.
  XpSetClipboard(&clipboard);
  EXPECT_EQ(root->SaveToClipboard(format), XpOk);
  Root copy = NewRoot();
  // A different format number finds nothing.
  EXPECT_EQ(copy->LoadFromClipboard(format + 1), XpErrFailed);
  EXPECT_EQ(copy->LoadFromClipboard(format), XpOk);
  XpSetClipboard(nullptr);
  EXPECT_EQ(xptest::DumpIni(*copy), u"{n:7}");
}

}  // namespace
