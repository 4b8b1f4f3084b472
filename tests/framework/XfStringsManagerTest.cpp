// The strings catalogue: lookups, references, fallbacks, formatting, error
// texts and the application-wide list.
#include "framework/XfStringsManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>

// Lets gtest print XpString values as quoted UTF-8 text in failure messages instead of raw bytes.
inline void PrintTo(const XpString& s, std::ostream* os) { *os << '"' << s.ToUtf8() << '"'; }

namespace {

using Catalogue = XfStringsCatalogueList::Catalogue;

// A catalogue from the pairs of a root dict.
Catalogue MakeCatalogue(const std::string& body) {
  // Wraps the pairs in a root dict of a plist document. A parse failure fails the calling test and
  // reports the body, but the catalogue is still returned.
  Catalogue c(new XfStringsManager());
  std::string doc = "<plist><dict>" + body + "</dict></plist>";
  EXPECT_EQ(c->GetRoot()->LoadFromText(XpString::FromUtf8(doc)), XpOk) << body;
  return c;
}

std::string Pair(const std::string& key, const std::string& value) {
  return "<key>" + key + "</key><string>" + value + "</string>";
}

// Nests pairs under a key, so that paths such as "Errors/Ini/4" can be built.
std::string Dict(const std::string& key, const std::string& pairs) {
  return "<key>" + key + "</key><dict>" + pairs + "</dict>";
}

// Makes `list` current for the life of the object.
class CurrentList {
 public:
  // Installs the list as the process-wide current catalogues. The destructor sets it back to null,
  // so later tests start with no list; the test at the start of the application lookups relies on
  // that.
  CurrentList() { XfSetCurrentCatalogues(&list); }
  ~CurrentList() { XfSetCurrentCatalogues(nullptr); }
  XfStringsCatalogueList list;
};

const Catalogue& Sample() {
  // Built once, as a function static, and shared by the tests. It holds plain texts, relative and
  // absolute references, a reference loop, error categories and a lens table.
  static const Catalogue c = MakeCatalogue(
      Pair("Top", "top text") + Pair("TopRef", "::Top") +
      Dict("Strings", Pair("Name", "strings") + Pair("App", "Quillon") + Pair("Rel", "::App") +
                          Pair("Abs", "::/Messages/Hello") + Pair("Empty", "") + Dict("NoName", Pair("x", "y"))) +
      Dict("Messages", Pair("Hello", "::/Strings/Rel") + Pair("Fmt", "%s has %d photos") + Pair("Bad", "%d") +
                           Pair("Long", std::string(1100, 'x') + "%s")) +
      Dict("Loop", Pair("A", "::/Loop/B") + Pair("B", "::A")) +
      Dict("Errors", Dict("Generic", Pair("Other", "generic other") + Pair("Ref", "::/Top")) +
                         Dict("Ini", Pair("Other", "ini other %d") + Pair("4", "ini four %d") +
                                         Pair("5", "::4")) +
                         Dict("DocumentRead", Pair("0", "document read")) +
                         Dict("File", Pair("3", "::/Strings/App"))) +
      Dict("LensTable", Pair("30", "thirty") + Pair("-30", "minus thirty") + Pair("255", "last") +
                            Pair("Other", "unknown lens")));
  return c;
}

TEST(XfStringsManagerTest, TextsNamesAndReferences) {
  const XfStringsManager& c = *Sample();
  struct Case {
    const char16_t* key;
    const char16_t* text;
  } cases[] = {
      {u"Top", u"top text"},
      {u"Strings", u"strings"},            // a dictionary stands for its Name
      {u"Strings/NoName", u""},            // ... and is empty without one
      {u"Strings/Rel", u"Quillon"},        // ::k looks in the same dictionary
      {u"TopRef", u"::Top"},               // no dictionary to look in: unchanged
      {u"Strings/Abs", u"Quillon"},        // ::/path, followed further
      {u"Messages/Hello", u"Quillon"},
      {u"Loop/A", u""},                    // a loop ends at the depth bound
      {u"strings/App", u""},               // case-sensitive
      {u"Strings/App/x", u""},
      {u"Missing", u""},
      {u"LensTable/30", u"thirty"},
  };
  // Each key goes through GetText. SCOPED_TRACE names the key in any failure.
  for (const Case& k : cases) {
    SCOPED_TRACE(XpString(k.key).ToUtf8());
    EXPECT_EQ(c.GetText(k.key), k.text);
  }
  // HasKey reports that a key exists, even when its text is empty or it names a dictionary without
  // a Name entry.
  EXPECT_TRUE(c.HasKey(u"Strings/Empty"));
  EXPECT_TRUE(c.HasKey(u"Strings/NoName"));
  EXPECT_FALSE(c.HasKey(u"Strings/Missing"));
}

TEST(XfStringsManagerTest, ReferenceChainsAreBounded) {
  // Link i refers to link i+1; the last link holds the text.
  auto chain = [](int links) {
    std::string body;
    for (int i = 0; i < links; ++i) body += Pair("L" + std::to_string(i), "::/L" + std::to_string(i + 1));
    return MakeCatalogue(body + Pair("L" + std::to_string(links), "end"));
  };
  // With XfMaxReferenceDepth links the text is reached. One more link goes past the bound, and the
  // lookup gives an empty text.
  EXPECT_EQ(chain(XfMaxReferenceDepth)->GetText(u"L0"), u"end");
  EXPECT_EQ(chain(XfMaxReferenceDepth + 1)->GetText(u"L0"), u"");
}

TEST(XfStringsManagerTest, DictionaryLookupsFallBackToOther) {
  const XfStringsManager& c = *Sample();
  // "Missing" has no entry, so the dictionary's Other text is used.
  EXPECT_EQ(c.GetDictText(u"Errors/Generic", u"Missing"), u"generic other");
  // A found entry is itself followed: "::/Top" resolves to the root's Top text.
  EXPECT_EQ(c.GetDictText(u"Errors/Generic", u"Ref"), u"top text");
  // "::4" resolves inside Errors/Ini. The "%d" stays in the text because GetDictText does not
  // format.
  EXPECT_EQ(c.GetDictText(u"Errors/Ini", u"5"), u"ini four %d");
  EXPECT_EQ(c.GetDictText(u"Top", u"x"), u"");           // not a dictionary
  EXPECT_EQ(c.GetDictText(u"Strings", u"NoName"), u"");  // a dictionary is not a text, no Other
  EXPECT_EQ(c.GetDictText(u"Missing", u"x"), u"");
}

TEST(XfStringsManagerTest, FormatTextCutsAndRefusesBadArguments) {
  // XfFormatText looks up through the current list, so the list must be installed and filled
  // before it is called.
  CurrentList current;
  current.list.Append(Sample());
  const XfStringsManager& c = *Sample();
  XpFormatArg args[] = {XpFormatArg(u"Quillon"), XpFormatArg(12)};
  EXPECT_EQ(c.FormatText(u"Messages/Fmt", args), u"Quillon has 12 photos");
  EXPECT_EQ(XfFormatText(u"Messages/Fmt", u"Quillon", 12), u"Quillon has 12 photos");
  // A missing key gives an empty result, not an error text.
  EXPECT_EQ(XfFormatText(u"Missing", u"Quillon", 12), u"");
  // An argument of the wrong kind, or too few arguments, gives an empty result rather than partial
  // text.
  EXPECT_EQ(XfFormatText(u"Messages/Bad", u"text"), u"");  // a text for %d
  EXPECT_EQ(XfFormatText(u"Messages/Fmt", u"Quillon"), u"");  // an argument missing
  // The Long text is 1100 'x' followed by "%s". The result is cut to XfMaxFormattedLength, which
  // the next check puts at 1023, so only the first 1023 'x' survive and "tail" never appears.
  XpString cut = XfFormatText(u"Messages/Long", u"tail");
  EXPECT_EQ(cut.Length(), static_cast<std::size_t>(XfMaxFormattedLength));
  EXPECT_EQ(cut, XpString(std::u16string(1023, u'x').c_str()));
}

// As the table's own notes show, 0x8504 reads as category 5 (Ini), entry 4. Likewise 0x9000 reads
// as category 16 and 0xC000 as category 64. A category with no name of its own, or with no entry,
// falls back to the Generic Other text.
TEST(XfStringsManagerTest, ErrorTextsByCategory) {
  CurrentList current;
  current.list.Append(Sample());
  struct Case {
    XpResult code;
    const char16_t* text;
  } cases[] = {
      {0x8504, u"ini four 7"},        // Errors/Ini/4
      {0x8503, u"ini other 7"},       // no Errors/Ini/3: Errors/Ini/Other
      {0x8505, u"ini four 7"},        // ::4
      {0x8300, u"generic other"},     // category 3 has no name
      {0x9000, u"generic other"},     // neither has 16
      {0xC000, u"document read"},     // category 64 reads as DocumentRead
      {0x8103, u"Quillon"},           // ::/ inside a formatted text
      {0x8104, u""},                  // no text and no Other
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    // The texts of categories 0 and 3 take no argument.
    if (XpResultCategory(k.code) == 5) {
      // The Ini texts hold "%d", so the argument 7 fills it: "ini four %d" becomes "ini four 7".
      EXPECT_EQ(XfGetErrorText(k.code, 7), k.text);
    } else {
      EXPECT_EQ(XfGetErrorText(k.code), k.text);
    }
  }
}

TEST(XfStringsManagerTest, ApplicationLookupsAskEveryCatalogueInOrder) {
  // No list is current yet, so every application-wide lookup gives an empty text.
  EXPECT_EQ(XfGetText(u"Top"), u"");  // no list yet
  CurrentList current;
  current.list.Append(MakeCatalogue(Pair("Both", "first") + Pair("EmptyFirst", "")));
  current.list.Append(MakeCatalogue(Pair("Both", "second") + Pair("EmptyFirst", "second") + Pair("Only2", "two") +
                                    Dict("LensTable", Pair("30", "thirty") + Pair("-30", "minus thirty") +
                                                          Pair("255", "last") + Pair("Other", "unknown"))));
  // The first catalogue that has the key wins.
  EXPECT_EQ(XfGetText(u"Both"), u"first");
  // An empty text counts as not found, so the second catalogue is asked.
  EXPECT_EQ(XfGetText(u"EmptyFirst"), u"second");
  EXPECT_EQ(XfGetText(u"Only2"), u"two");
  EXPECT_EQ(XfGetDictText(u"LensTable", u"nothing"), u"unknown");
  // Lens numbers above 255 (and below 0) are divided by 10.
  EXPECT_EQ(XfGetLensName(30), u"thirty");
  // The divisions drop the remainder: 300 becomes 30, 2559 becomes 255, and -305 becomes -30.
  EXPECT_EQ(XfGetLensName(300), u"thirty");
  EXPECT_EQ(XfGetLensName(255), u"last");
  EXPECT_EQ(XfGetLensName(2559), u"last");
  EXPECT_EQ(XfGetLensName(-305), u"minus thirty");
}

TEST(XfStringsManagerTest, LoadFilesKeepsOneEmptyCatalogueAfterAFailure) {
  XfStringsCatalogueList list;
  list.Append(Sample());
  // If one file fails to load, the whole list is replaced by a single empty catalogue. This throws
  // away both the appended Sample and the file that did load, and the error is returned.
  EXPECT_EQ(list.LoadFiles({XpString(XP_STRINGS_FILE), XpString(u"/nonexistent/strings.xml")}), XpErrFilePathNotFound);
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.At(0)->GetRoot()->GetCount(), 0);
  // A successful load gives one catalogue per file in place of the old contents.
  ASSERT_EQ(list.LoadFiles({XpString(XP_STRINGS_FILE)}), XpOk);
  EXPECT_EQ(list.At(0)->GetText(u"Strings/ApplicationName"), u"Quillon Announce");
  // Loading no files empties the list.
  ASSERT_EQ(list.LoadFiles({}), XpOk);
  EXPECT_EQ(list.Count(), 0u);
}

TEST(XfStringsManagerTest, TheShippedStringsFileFormatsItsPlaceholders) {
  CurrentList current;
  ASSERT_EQ(current.list.LoadFiles({XpString(XP_STRINGS_FILE)}), XpOk);
  XpString name = XfGetText(u"Strings/ApplicationName");
  // The installer text must start with the application name, so the placeholder is filled from the
  // first argument.
  XpString text = XfFormatText(u"Errors/Generic/MutexInstaller", name);
  EXPECT_EQ(text.ToView().substr(0, name.Length()), name.ToView());
  EXPECT_FALSE(XfGetErrorText(XpErrIniParse).IsEmpty());
  // XpErrFile has no entry of its own in the shipped file, so it falls back to its category's
  // Other text.
  EXPECT_EQ(XfGetErrorText(XpErrFile), XfGetText(u"Errors/File/Other"));
  EXPECT_EQ(XfGetErrorText(XpErrIniNoParser), XfGetText(u"Errors/Ini/5"));
}

// A second thread clears and refills the list 200 times while this thread looks up the key. Each
// lookup must see either no text, while the list is briefly empty, or the whole text, never
// anything else.
TEST(XfStringsManagerConcurrencyTest, LookupsWhileTheListIsReplaced) {
  CurrentList current;
  current.list.Append(MakeCatalogue(Pair("Key", "text")));
  std::atomic<bool> stop{false};
  std::thread replacer([&] {
    for (int i = 0; i < 200; ++i) {
      current.list.Clear();
      current.list.Append(MakeCatalogue(Pair("Key", "text")));
    }
    stop = true;
  });
  int found = 0;
  while (!stop) {
    XpString text = XfGetText(u"Key");
    ASSERT_TRUE(text.IsEmpty() || text == u"text");
    found += text.IsEmpty() ? 0 : 1;
  }
  replacer.join();
  // Once the replacer has finished, the list holds one catalogue again, and the lookup finds the
  // text.
  EXPECT_EQ(XfGetText(u"Key"), u"text");
}

}  // namespace
