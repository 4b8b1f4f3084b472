/*
 * Checks the path helpers against tables of expected results. It covers text operations
 * (extension, name, folder, title, split, join, trailing separators, comparison, root),
 * natural-order comparison, special folders resolved from environment variables and a user-dirs
 * file, and existence checks on a real temporary folder. Most text tables are written once in
 * Windows form and replayed in POSIX form through ToPosix, so both styles share one set of
 * expectations. The special-folder fixture writes a config file and points XDG_CONFIG_HOME at it
 * for each test, restoring it in TearDown. The existence fixture builds files, folders and
 * symlinks in a fresh temporary folder.
 */
#include "platform/XpPath.h"

#include "platform/posix/XpPathPosix_p.h"
#include "tests/platform/XpScopedEnv.h"
#include "tests/support/XpTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr XpPathStyle kWin = XpPathStyle::Windows;
constexpr XpPathStyle kPosix = XpPathStyle::Posix;

// Converting to std::string lets gtest print both sides of a failed comparison as readable text.
std::string U8(const XpString& s) { return s.ToUtf8(); }

// The POSIX counterpart of a Windows example: "C:\" becomes "/", every "\"
// becomes "/".
XpString ToPosix(const char16_t* windows) {
  // Only a leading "C:\" is rewritten, three characters into one. For example "C:\a\b" becomes
  // "/a\b" here and "/a/b" after the replace below.
  std::u16string s(windows);
  if (s.starts_with(u"C:\\")) s.replace(0, 3, u"/");
  std::replace(s.begin(), s.end(), u'\\', u'/');
  // Constructed from data and size, so the converted text keeps its exact length.
  return XpString(s.data(), s.size());
}

// Each row runs as written with the Windows style and through ToPosix with
// the POSIX style.
struct OneArg {
  // Windows-form input; the POSIX form is derived from it, never written separately.
  const char16_t* in;
  const char16_t* out;
};

// Calls fn with the row as written and the Windows style, then with both input and expected output
// passed through ToPosix and the POSIX style. For example {"C:\a\b.txt", ".txt"} also checks
// "/a/b.txt" against ".txt".
void CheckBothStyles(const char* what, const std::vector<OneArg>& rows,
                     XpString (*fn)(const XpString&, XpPathStyle)) {
  for (const OneArg& r : rows) {
    // Labels any failure in this iteration with the function name and the input, since one test
    // covers many rows.
    SCOPED_TRACE(std::string(what) + "(" + U8(r.in) + ")");
    EXPECT_EQ(U8(fn(r.in, kWin)), U8(r.out));
    EXPECT_EQ(U8(fn(ToPosix(r.in), kPosix)), U8(ToPosix(r.out)));
  }
}

TEST(XpPathTextTest, ComponentsInBothStyles) {
  // The extension runs from the last dot of the final component. A leading dot counts, so
  // ".profile" is all extension, and a trailing dot gives ".". A dot in a folder name never
  // counts.
  CheckBothStyles("PathExtension",
                  {{u"archive.tar.gz", u".gz"},
                   {u".profile", u".profile"},
                   {u"C:\\dir.old\\file", u""},
                   {u"C:\\a\\b.txt", u".txt"},
                   {u"C:\\a\\b.", u"."},
                   {u"noext", u""},
                   {u"", u""}},
                  &PathExtension);
  // One or more trailing separators are dropped before the last component is taken, so "C:\a\b\\"
  // still gives "b".
  CheckBothStyles("PathFileName",
                  {{u"C:\\a\\b\\", u"b"},
                   {u"C:\\a\\b\\\\", u"b"},
                   {u"C:\\a\\b.txt", u"b.txt"},
                   {u"file", u"file"},
                   {u"", u""}},
                  &PathFileName);
  // Unlike PathFileName, a trailing separator is not dropped here: the last component after it is
  // empty.
  CheckBothStyles("PathLastComponent",
                  {{u"C:\\a\\b\\", u""}, {u"C:\\a\\b", u"b"}, {u"x", u"x"}, {u"", u""}},
                  &PathLastComponent);
  // The folder keeps its trailing separator. A trailing separator on the input is dropped first,
  // so "C:\a\b.txt\" gives "C:\a\". A bare name has no folder.
  CheckBothStyles("PathFolder",
                  {{u"C:\\dir.old\\file", u"C:\\dir.old\\"},
                   {u"C:\\a\\b.txt\\", u"C:\\a\\"},
                   {u"b.txt", u""},
                   {u"C:\\a\\b\\c", u"C:\\a\\b\\"}},
                  &PathFolder);
  // The title is the file name minus its last extension only: "archive.tar.gz" loses ".gz", and
  // ".profile" leaves nothing.
  CheckBothStyles("PathTitle",
                  {{u"C:\\dir.old\\file", u"file"},
                   {u"C:\\a\\b.txt\\", u"b"},
                   {u"C:\\a\\archive.tar.gz", u"archive.tar"},
                   {u".profile", u""}},
                  &PathTitle);
}

// Each output is preset to "x", so an output SplitPath left untouched would show up as a mismatch.
TEST(XpPathTextTest, SplitPathFillsOnlyWhatIsAsked) {
  struct Row {
    const char16_t* path;
    const char16_t *folder, *title, *ext;
  } rows[] = {
      {u"C:\\dir.old\\file", u"C:\\dir.old\\", u"file", u""},
      {u"C:\\a\\b.txt\\", u"C:\\a\\", u"b", u".txt"},
      {u"b.txt", u"", u"b", u".txt"},
  };
  for (const Row& r : rows) {
    for (XpPathStyle style : {kWin, kPosix}) {
      // Title and extension contain no separator, so only the folder expectation needs ToPosix.
      bool win = style == kWin;
      SCOPED_TRACE(U8(r.path) + (win ? " windows" : " posix"));
      XpString folder = u"x", title = u"x", ext = u"x";
      SplitPath(win ? XpString(r.path) : ToPosix(r.path), &folder, &title, &ext, style);
      EXPECT_EQ(U8(folder), U8(win ? XpString(r.folder) : ToPosix(r.folder)));
      EXPECT_EQ(U8(title), U8(r.title));
      EXPECT_EQ(U8(ext), U8(r.ext));
    }
  }
  // Null pointers skip those outputs; the preset "keep" shows the requested one is still
  // overwritten.
  XpString ext = u"keep";
  // No style argument: this call and the ones below use the default style, which these
  // expectations show to be POSIX.
  SplitPath(u"/a/b.c", nullptr, nullptr, &ext);
  EXPECT_EQ(U8(ext), ".c");
  // The root alone keeps its separator; forward slashes mean nothing to the
  // Windows style.
  XpString folder, title;
  SplitPath(u"/", &folder, &title, nullptr);
  EXPECT_EQ(U8(folder), "/");
  EXPECT_EQ(U8(title), "");
  // The other style's separator is an ordinary character, so it stays inside the last component.
  EXPECT_EQ(U8(PathFileName(u"C:\\a/b", kWin)), "a/b");
  EXPECT_EQ(U8(PathFileName(u"/a\\b", kPosix)), "a\\b");
}

// JoinPath puts exactly one separator between the parts. At most one leading separator of the
// second part is dropped, an empty first part gives the second part unchanged, and an empty second
// part gives the first part plus a separator.
TEST(XpPathTextTest, JoinAndTrailingSeparators) {
  struct Row {
    const char16_t *first, *second, *joined;
  } rows[] = {
      {u"", u"x", u"x"},
      {u"C:\\", u"\\x", u"C:\\x"},
      {u"C:\\a", u"b", u"C:\\a\\b"},
      {u"C:\\a", u"", u"C:\\a\\"},
      {u"C:\\a\\", u"\\b", u"C:\\a\\b"},
      {u"C:\\a", u"\\\\b", u"C:\\a\\\\b"},  // only one leading separator goes
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(r.first) + " + " + U8(r.second));
    EXPECT_EQ(U8(JoinPath(r.first, r.second, kWin)), U8(r.joined));
    // No style argument here, so the POSIX forms double as a check of the default style.
    EXPECT_EQ(U8(JoinPath(ToPosix(r.first), ToPosix(r.second))), U8(ToPosix(r.joined)));
  }
  // Both helpers are idempotent: a second call changes nothing.
  XpString p = u"/a/";
  RemoveTrailingBackslash(p);
  EXPECT_EQ(U8(p), "/a");
  RemoveTrailingBackslash(p);
  EXPECT_EQ(U8(p), "/a");
  AddTrailingBackslash(p);
  AddTrailingBackslash(p);
  EXPECT_EQ(U8(p), "/a/");
  XpString w = u"C:\\a";
  AddTrailingBackslash(w, kWin);
  EXPECT_EQ(U8(w), "C:\\a\\");
  RemoveTrailingBackslash(w, kWin);
  EXPECT_EQ(U8(w), "C:\\a");
}

// A path inside another must start on a component boundary: "/a" and "/ab" are disjoint. A
// trailing separator does not matter. Windows style folds case, including non-ASCII letters such
// as Ä and ä. POSIX style compares exactly, so "/A" and "/a" are unrelated.
TEST(XpPathTextTest, ComparePathsCaseByStyle) {
  struct Row {
    const char16_t *a, *b;
    XpPathStyle style;
    int expected;
  } rows[] = {
      {u"C:\\A", u"c:\\a\\b", kWin, kPathInsideFirst},
      {u"C:\\a\\b", u"C:\\A", kWin, kPathInsideSecond},
      {u"C:\\a", u"C:\\ab", kWin, kPathsDisjoint},
      {u"C:\\a\\", u"c:\\A", kWin, kPathsEqual},
      {u"C:\\\u00C4", u"c:\\\u00E4\\x", kWin, kPathInsideFirst},  // folding beyond ASCII
      {u"/a", u"/a/b", kPosix, kPathInsideFirst},
      {u"/a/b", u"/a", kPosix, kPathInsideSecond},
      {u"/a", u"/ab", kPosix, kPathsDisjoint},
      {u"/a/", u"/a", kPosix, kPathsEqual},
      {u"/A", u"/a/b", kPosix, kPathsDisjoint},  // two different folders on Linux
      {u"/A", u"/a", kPosix, kPathsDisjoint},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(r.a) + " vs " + U8(r.b));
    EXPECT_EQ(ComparePaths(r.a, r.b, r.style), r.expected);
  }
}

// A UNC root is "\\server\share", or as much of it as is present, without a trailing separator. A
// drive root needs its backslash: "C:" alone and "C:/" give an empty root. In POSIX style every
// absolute path, including "//srv/x", has root "/".
TEST(XpPathTextTest, PathRoot) {
  struct Row {
    const char16_t* path;
    XpPathStyle style;
    const char16_t* root;
  } rows[] = {
      {u"\\\\srv\\share\\dir", kWin, u"\\\\srv\\share"},
      {u"\\\\srv\\share", kWin, u"\\\\srv\\share"},
      {u"\\\\srv", kWin, u"\\\\srv"},
      {u"\\\\srv\\", kWin, u"\\\\srv"},
      {u"\\\\", kWin, u"\\\\"},
      {u"\\x\\y", kWin, u"\\"},
      {u"C:\\dir\\f", kWin, u"C:\\"},
      {u"dir\\f", kWin, u"dir\\"},
      {u"C:", kWin, u""},
      {u".\\x", kWin, u""},
      {u"C:/dir/f", kWin, u""},
      {u"", kWin, u""},
      {u"/usr/lib", kPosix, u"/"},
      {u"/", kPosix, u"/"},
      {u"//srv/x", kPosix, u"/"},
      {u"rel/x", kPosix, u""},
      {u"./x", kPosix, u""},
      {u"", kPosix, u""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(r.path));
    EXPECT_EQ(U8(PathRoot(r.path, r.style)), U8(r.root));
  }
}

// Comma and semicolon are rejected, while blanks and non-ASCII letters are accepted. The loop
// below checks that every character in InvalidFileNameChars is rejected even in the middle of a
// name.
TEST(XpPathTextTest, FileNameCharactersAndSpace) {
  EXPECT_FALSE(IsValidFileName(u"a,b"));
  EXPECT_FALSE(IsValidFileName(u"a;b"));
  EXPECT_TRUE(IsValidFileName(u"a b.txt"));
  EXPECT_TRUE(IsValidFileName(u"\u00E4-\u6F22.jpg"));
  ASSERT_EQ(InvalidFileNameChars().Length(), 11u);
  for (char16_t c : InvalidFileNameChars().ToView()) {
    EXPECT_FALSE(IsValidFileName(XpString(u"x") + c + u"y")) << static_cast<int>(c);
  }
  // Leading whitespace includes the no-break space U+00A0 and the ideographic space U+3000.
  // Trailing space is kept, and all-blank input becomes empty.
  EXPECT_EQ(U8(TrimLeadingSpace(u" \t\r\n\u00A0\u3000x y ")), "x y ");
  EXPECT_EQ(U8(TrimLeadingSpace(u"   ")), "");
  EXPECT_EQ(U8(TrimLeadingSpace(u"x")), "x");
}

// ---- Natural order ----

int Sign(int v) { return (v > 0) - (v < 0); }

// Digit runs compare by numeric value and letters without case. Ties of equal value go to the text
// with more leading zeros; a remaining tie is decided by ordinal order, where upper case comes
// first. Digit runs longer than any machine integer must still compare by value.
TEST(XpPathNaturalTest, PairsCompareAsDocumented) {
  struct Row {
    const char16_t *a, *b;
    int sign;
  } rows[] = {
      {u"img2", u"img10", -1},
      {u"img10", u"img2", 1},
      {u"IMG2", u"img10", -1},
      {u"x9y", u"x10a", -1},
      {u"abc", u"ABD", -1},
      {u"a", u"a1", -1},
      {u"10", u"9", 1},
      {u"a 2", u"a2", -1},  // blank sorts before the digit run
      {u"a01", u"a1", -1},  // equal value: more leading zeros first
      {u"a1b02", u"a1b2", -1},
      {u"IMG2", u"img2", -1},  // equal but for case: ordinal order decides
      {u"\u00C4b", u"\u00E4a", 1},
      {u"file99999999999999999999", u"file100000000000000000000", -1},  // no overflow
      {u"v1.10", u"v1.9", 1},
      {u"same", u"same", 0},
      {u"", u"", 0},
      {u"", u"0", -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(r.a) + " vs " + U8(r.b));
    EXPECT_EQ(Sign(CompareNatural(r.a, r.b)), r.sign);
    // Each row is also checked with the operands swapped, which must flip the sign.
    EXPECT_EQ(Sign(CompareNatural(r.b, r.a)), -r.sign);
  }
}

// Builds every text of up to three pieces, at most 411 texts. It then checks the comparison on all
// pairs for exact equality, antisymmetry and transitivity, the properties std::sort needs from its
// comparator.
TEST(XpPathNaturalTest, IsAStrictTotalOrder) {
  // Every text of up to three pieces from a set chosen to collide: case,
  // leading zeros, digit runs that merge, blanks and punctuation.
  const char16_t* pieces[] = {u"a", u"A", u"0", u"00", u"1", u"01", u"10", u"b", u" ", u"-"};
  // The set merges concatenations that coincide, such as "0"+"0" and the piece "00", and starts
  // with the empty text.
  std::set<std::u16string> unique = {u""};
  // p is taken by value as std::u16string so that p + q concatenates instead of adding pointers.
  for (std::u16string p : pieces) {
    unique.insert(p);
    for (const char16_t* q : pieces) {
      unique.insert(p + q);
      for (const char16_t* r : {u"a", u"1", u"01"}) unique.insert(p + q + r);
    }
  }
  std::vector<XpString> texts;
  for (const std::u16string& t : unique) texts.emplace_back(t.data(), t.size());
  const std::size_t n = texts.size();
  // Every result is computed once into an n-by-n table, which the sort comparator below reads.
  std::vector<int> cmp(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) cmp[i * n + j] = Sign(CompareNatural(texts[i], texts[j]));
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      // Zero only between identical texts; swapping the operands flips the sign.
      ASSERT_EQ(cmp[i * n + j] == 0, texts[i] == texts[j]) << U8(texts[i]) << " / " << U8(texts[j]);
      ASSERT_EQ(cmp[i * n + j], -cmp[j * n + i]);
    }
  }
  // Transitivity, checked on the sorted order: each element is below every
  // later one, not only its neighbour.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // Sorting is valid only because the loops above already proved the table irreflexive and
  // antisymmetric.
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return cmp[x * n + y] < 0; });
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      ASSERT_LT(cmp[order[i] * n + order[j]], 0) << U8(texts[order[i]]) << " / " << U8(texts[order[j]]);
    }
  }
}

// ---- Special folders ----

std::string ReadLink(const char* path) {
  // readlink does not terminate its output, so the returned length is used. A failure (-1) or an
  // empty result gives an empty string.
  char buffer[4096];
  ssize_t n = readlink(path, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// stat follows symlinks, so a link to a folder counts as a folder. The mode is masked to
// permission bits for callers that check privacy.
bool IsDir(const std::string& path, mode_t* mode = nullptr) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (mode) *mode = st.st_mode & 07777;
  return true;
}

// A user-dirs.dirs as xdg-user-dirs writes it, with the cases a reader must
// handle: a localized folder, an absolute one, a disabled one ("$HOME"), a
// relative one (not allowed: ignored) and an escaped quote.
class XpSpecialFolderTest : public ::testing::Test {
 protected:
  // HOME is read here so that expected paths match whatever home the test runs under. The music
  // folder lies outside home and is never created; only its path is written to the file.
  void SetUp() override {
    home_ = std::getenv("HOME");
    config_ = xptest::MakeTempDir("config");
    music_ = xptest::MakeTempDir("abs") + "/Musik";
    // The Desktop value contains an escaped quote, Videos points at home itself, Music is absolute
    // with a trailing slash, and Documents is relative, which the reader ignores.
    std::ofstream(config_ + "/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                  "XDG_DESKTOP_DIR=\"$HOME/Schreib\\\"tisch\"\n"
                                                  "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                                                  "XDG_VIDEOS_DIR=\"$HOME\"\n"
                                                  "XDG_MUSIC_DIR=\"" + music_ + "/\"\n"
                                                  "XDG_DOCUMENTS_DIR=\"Dokumente\"\n";
    // The variable is set only after the file is complete, through a ScopedEnv held in an optional
    // so TearDown can end it early.
    configEnv_.emplace("XDG_CONFIG_HOME", config_);
  }
  // Resetting restores the previous XDG_CONFIG_HOME before the next test builds its own.
  void TearDown() override { configEnv_.reset(); }

  std::string home_, config_, music_;
  std::optional<xptest::ScopedEnv> configEnv_;
};

// A display name is the last component of the configured folder. Videos points at home, so it
// falls back to its English name. Documents was relative, so it falls back to home/Documents. The
// shared and common folders are fixed paths, and the profile has no display name.
TEST_F(XpSpecialFolderTest, UserFoldersAndTheirNames) {
  struct Row {
    int kind;
    std::string folder, name;
  } rows[] = {
      {kFolderPictures, home_ + "/Bilder", "Bilder"},
      {kFolderVideos, home_, "Videos"},
      {kFolderMusic, music_, "Musik"},
      {kFolderDocuments, home_ + "/Documents", "Documents"},
      {kFolderDesktop, home_ + "/Schreib\"tisch", "Schreib\"tisch"},
      {kFolderSharedPictures, "/srv/orvo/Pictures", "Shared Pictures"},
      {kFolderSharedDocuments, "/srv/orvo/Documents", "Shared Documents"},
      {kFolderCommonAppData, "/var/lib/orvo", ""},
      {kFolderProfile, home_, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    EXPECT_EQ(U8(GetSystemFolder(r.kind, false)), r.folder);
    EXPECT_EQ(U8(GetSystemFolderDisplayName(r.kind)), r.name);
  }
  // Without the file every folder has its English name under home.
  xptest::ScopedEnv noConfig("XDG_CONFIG_HOME", xptest::MakeTempDir("empty-config"));
  EXPECT_EQ(U8(GetSystemFolder(kFolderPictures, false)), home_ + "/Pictures");
  EXPECT_EQ(U8(GetSystemFolderDisplayName(kFolderPictures)), "Pictures");
}

// ParseValue takes a raw line, the key and the home folder, and returns the expanded path or
// empty. Leading blanks are allowed and trailing slashes trimmed. "$HOME" counts only as a whole
// word. Relative or unterminated values, longer keys and comment lines give empty. Backslash
// escapes both "\" and "$".
TEST_F(XpSpecialFolderTest, UserDirsLines) {
  struct Row {
    const char* line;
    const char* expected;
  } rows[] = {
      {"XDG_PICTURES_DIR=\"$HOME/Bilder\"", "/h/Bilder"},
      {"  XDG_PICTURES_DIR=\"/data/pics//\"", "/data/pics"},
      {"XDG_PICTURES_DIR=\"$HOME\"", "/h"},
      {"XDG_PICTURES_DIR=\"$HOMEX/a\"", ""},
      {"XDG_PICTURES_DIR=\"pics\"", ""},
      {"XDG_PICTURES_DIR=\"$HOME/a", ""},  // unterminated
      {"XDG_PICTURES_DIRX=\"/a\"", ""},
      {"# XDG_PICTURES_DIR=\"/a\"", ""},
      {"XDG_PICTURES_DIR=\"/a\\\\b\\$c\"", "/a\\b$c"},
  };
  for (const Row& r : rows) {
    // "/h" stands for home, so the expectations do not depend on the environment.
    EXPECT_EQ(XpUserDirs::ParseValue(r.line, "XDG_PICTURES_DIR", "/h"), r.expected) << r.line;
  }
}

// The program file is the target of /proc/self/exe, and the program folder is its parent with a
// trailing slash. Kinds outside the known set give an empty result.
TEST_F(XpSpecialFolderTest, FixedAndEnvironmentFolders) {
  std::string exe = ReadLink("/proc/self/exe");
  EXPECT_EQ(U8(GetSystemFolder(kFolderProgramFile, false)), exe);
  EXPECT_EQ(U8(GetSystemFolder(kFolderProgram, false)), exe.substr(0, exe.rfind('/') + 1));
  for (int kind : {-1, 15, 99}) EXPECT_TRUE(GetSystemFolder(kind, false).IsEmpty()) << kind;

  std::string tmp = xptest::MakeTempDir("tmpdir");
  {
    // A doubled trailing slash in TMPDIR is normalised to exactly one. Unlike AppData, the temp
    // folder always ends in a separator.
    xptest::ScopedEnv env("TMPDIR", tmp + "//");
    EXPECT_EQ(U8(GetSystemFolder(kFolderTemp, false)), tmp + "/");
  }
  {
    xptest::ScopedEnv env("TMPDIR", nullptr);
    EXPECT_EQ(U8(GetSystemFolder(kFolderTemp, false)), "/tmp/");
  }
  // Compared with whatever XDG_DATA_HOME the test environment provides.
  EXPECT_EQ(U8(GetSystemFolder(kFolderAppData, false)), std::getenv("XDG_DATA_HOME"));
  {
    // A relative value falls back to home/.local/share.
    xptest::ScopedEnv env("XDG_DATA_HOME", "relative/share");  // must be ignored
    EXPECT_EQ(U8(GetSystemFolder(kFolderAppData, false)), home_ + "/.local/share");
  }
  EXPECT_EQ(U8(GetSystemFolder(kFolderProfile, false)), home_);
}

// With create false nothing is made on disk. With create true, missing parents are made and the
// folder gets no group or other permission bits. If creation fails, the result is empty.
TEST_F(XpSpecialFolderTest, CreateMakesPrivateFoldersOrFailsEmpty) {
  std::string data = xptest::MakeTempDir("data");
  xptest::ScopedEnv env("XDG_DATA_HOME", data + "/deep/share");
  EXPECT_FALSE(IsDir(data + "/deep/share"));
  EXPECT_EQ(U8(GetSystemFolder(kFolderAppData, false)), data + "/deep/share");
  EXPECT_FALSE(IsDir(data + "/deep/share"));  // asking does not create

  EXPECT_EQ(U8(GetSystemFolder(kFolderAppData, true)), data + "/deep/share");
  mode_t mode = 0;
  ASSERT_TRUE(IsDir(data + "/deep/share", &mode));
  EXPECT_EQ(mode & 0077, 0u);

  // An empty last part leaves a trailing separator on the created subfolder. A non-empty one, as
  // in the next call, gives none.
  XpString sub = GetAppDataSubfolder(u"Orvo Corporation", u"Quillon", u"", true);
  EXPECT_EQ(U8(sub), data + "/deep/share/Orvo Corporation/Quillon/");
  EXPECT_TRUE(IsDir(U8(sub)));
  EXPECT_EQ(U8(GetAppDataSubfolder(u"a", u"b", u"c", false)), data + "/deep/share/a/b/c");
  EXPECT_FALSE(IsDir(data + "/deep/share/a"));

  // A file where the folder should be: no folder, empty answer.
  std::ofstream(data + "/blocked") << "x";
  // "blocked" is a regular file, so no folder can be made below it. The create request fails empty
  // while the plain lookup still returns the path.
  xptest::ScopedEnv blocked("XDG_DATA_HOME", data + "/blocked/share");
  EXPECT_TRUE(GetSystemFolder(kFolderAppData, true).IsEmpty());
  EXPECT_EQ(U8(GetSystemFolder(kFolderAppData, false)), data + "/blocked/share");
}

// The display table is read once per process: this is its only test.
TEST_F(XpSpecialFolderTest, ToDisplayPathReplacesTheFirstMatchingFolder) {
  // The configured folder prefix is replaced by its display name only on a component boundary, so
  // "Bilder2" is untouched. The folder itself shows as its bare name, and relative paths pass
  // through unchanged.
  struct Row {
    std::string path, shown;
  } rows[] = {
      {home_ + "/Bilder/2008/a.jpg", "Bilder/2008/a.jpg"},
      {home_ + "/Bilder", "Bilder"},
      {home_ + "/Bilder2/a.jpg", home_ + "/Bilder2/a.jpg"},
      {music_ + "/x.mp3", "Musik/x.mp3"},
      {home_ + "/Documents/letter.txt", "Documents/letter.txt"},
      {home_ + "/other/a.jpg", home_ + "/other/a.jpg"},  // videos are home itself: no match
      {"/srv/orvo/Pictures/a.jpg", "Shared Pictures/a.jpg"},
      {"relative/Bilder", "relative/Bilder"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(U8(ToDisplayPath(XpPathFromNative(r.path))), r.shown) << r.path;
  }
}

// ---- Existence tests ----

class XpPathExistsTest : public ::testing::Test {
 protected:
  // Builds a plain file, a hidden file, a file with a literal '*' in its name, two folders, a
  // relative symlink to a.txt and a dangling symlink. A failed ASSERT here stops the test before
  // its body runs.
  void SetUp() override {
    dir_ = xptest::MakeTempDir("exists");
    std::ofstream(dir_ + "/a.txt") << "a";
    std::ofstream(dir_ + "/.hidden.jpg") << "h";
    std::ofstream(dir_ + "/x*y.txt") << "w";
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ + "/folder.d").c_str(), 0700), 0);
    ASSERT_EQ(symlink("a.txt", (dir_ + "/link").c_str()), 0);
    ASSERT_EQ(symlink("missing", (dir_ + "/dangling").c_str()), 0);
  }
  // P("") yields the fixture folder itself.
  XpString P(const std::string& rest) const { return XpPathFromNative(dir_ + rest); }
  std::string dir_;
};

// PathExists follows links and reports the kind through the optional out-parameter. A trailing
// separator is accepted, and empty input is false. FileExists is true for a link to a file and
// false for a folder; FolderExists is the reverse.
TEST_F(XpPathExistsTest, StatSemantics) {
  bool isFolder = true;
  EXPECT_TRUE(PathExists(P("/a.txt"), &isFolder));
  EXPECT_FALSE(isFolder);
  EXPECT_TRUE(PathExists(P("/sub"), &isFolder));
  EXPECT_TRUE(isFolder);
  EXPECT_TRUE(PathExists(P("/sub/")));
  EXPECT_FALSE(PathExists(P("/missing")));
  EXPECT_FALSE(PathExists(P("/dangling")));  // links are followed
  EXPECT_FALSE(PathExists(XpString()));

  EXPECT_TRUE(FileExists(P("/a.txt")));
  EXPECT_TRUE(FileExists(P("/link")));
  EXPECT_FALSE(FileExists(P("/sub")));
  EXPECT_FALSE(FileExists(P("/missing")));
  EXPECT_FALSE(FileExists(XpString()));

  EXPECT_TRUE(FolderExists(P("/sub")));
  EXPECT_TRUE(FolderExists(P("")));
  EXPECT_FALSE(FolderExists(P("/a.txt")));
  EXPECT_FALSE(FolderExists(P("/missing")));

  EXPECT_FALSE(IsNtPlatform());
}

// Patterns support "*", "?" and "[...]" classes, and only non-folder entries can match. Unlike a
// shell glob, "*" also matches a name with a leading dot.
TEST_F(XpPathExistsTest, FileExistsMatchesWildCards) {
  struct Row {
    const char* pattern;
    bool found;
  } rows[] = {
      {"/*.txt", true},      {"/?.txt", true},  {"/*.none", false},
      {"/s?b", false},       // only a directory matches
      {"/folder.*", false},  // likewise
      {"/*.jpg", true},      // "*" also matches a leading dot
      {"/[ab].txt", true},   {"/[cd].txt", false},
  };
  for (const Row& r : rows) EXPECT_EQ(FileExists(P(r.pattern)), r.found) << r.pattern;
}

// Matches an entry named as the title followed by a dot and any extension; the argument's own
// extension is ignored. An entry equal to the bare title does not count, folders do, and "*" in
// the title is taken literally. A missing folder gives false.
TEST_F(XpPathExistsTest, HasFileWithTitle) {
  EXPECT_TRUE(HasFileWithTitle(P("/a.whatever")));
  EXPECT_TRUE(HasFileWithTitle(P("/a")));
  EXPECT_TRUE(HasFileWithTitle(P("/folder")));  // folders count as entries
  EXPECT_FALSE(HasFileWithTitle(P("/b.txt")));
  EXPECT_FALSE(HasFileWithTitle(P("/sub")));     // "sub" has no "sub.*" sibling
  EXPECT_TRUE(HasFileWithTitle(P("/x*y.png")));  // the title's "*" is literal
  EXPECT_FALSE(HasFileWithTitle(P("/x*.png")));
  EXPECT_FALSE(HasFileWithTitle(P("/missing/a.txt")));
}

}  // namespace
