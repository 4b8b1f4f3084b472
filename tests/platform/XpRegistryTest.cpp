/*
 * Tests a registry-like key and value store kept in SQLite hive files, one for the user root and
 * one for the machine root, located through environment variables. The fixture points
 * XP_REGISTRY_DIR at a fresh temporary folder for each test, so every hive starts empty. Many
 * checks write first and read back, which relies on opening with write access creating the key and
 * its parents. Further groups cover hive location rules, hive files that cannot be used, and
 * concurrent writers in threads and in spawned helper processes, one of them killed mid-write.
 */
#include "platform/XpRegistry.h"

#include "tests/support/XpTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <spawn.h>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Handed to posix_spawn so helper processes inherit XP_REGISTRY_DIR as this process set it.
extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kUser = XpRegistryCurrentUser;
constexpr int kMachine = XpRegistryLocalMachine;
constexpr int kRW = XpRegistryRead | XpRegistryWrite;

std::string Utf8(const XpString& s) { return s.ToUtf8(); }

std::vector<std::string> Utf8(const std::vector<XpString>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.ToUtf8());
  return out;
}

// Encodes each code unit little-endian, low byte first, matching how string values are stored. For
// example u"12" with the terminator gives {'1',0,'2',0,0,0}.
Bytes Utf16Bytes(std::u16string_view text, bool terminator = true) {
  Bytes b;
  for (char16_t c : text) {
    b.push_back(static_cast<std::uint8_t>(c & 0xFF));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (terminator) b.insert(b.end(), {0, 0});
  return b;
}

// Reads the whole file as raw bytes; a missing file gives an empty string.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every test gets hives of its own.
class XpRegistryTest : public testing::Test {
 protected:
  // setenv overwrites the process-wide value, so each test and each repeated SetUp call moves to a
  // new, empty hive folder.
  void SetUp() override {
    dir_ = xptest::MakeTempDir("reg");
    setenv("XP_REGISTRY_DIR", dir_.c_str(), 1);
  }
  // Opening with write access creates the key if needed. A failed ASSERT here only returns from
  // this helper, and the calling test keeps running.
  void Set(const XpString& path, const XpString& name, std::uint32_t type, const Bytes& data, int root = kUser) {
    XpRegistry key;
    ASSERT_EQ(key.Open(path, root, kRW), XpOk);
    ASSERT_EQ(key.SetValue(name, type, data), XpOk);
  }
  std::string dir_;
};

// Opening a missing key for reading, or with no access bits, fails and must not create the hive
// file. A write open creates the key and its parents, and GetPath keeps the path as given. Closing
// twice fails the second time.
TEST_F(XpRegistryTest, OpenForReadingNeedsTheKeyOpenForWritingCreatesIt) {
  XpRegistry key;
  EXPECT_EQ(key.Open(u"Software\\A\\B", kUser, XpRegistryRead), XpErrFailed);
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(key.Open(u"Software\\A\\B", kUser, 0), XpErrFailed);
  EXPECT_FALSE(std::ifstream(dir_ + "/user.db").good()) << "reading must not create the hive";

  ASSERT_EQ(key.Open(u"Software/A/B", kUser, kRW), XpOk);
  EXPECT_EQ(Utf8(key.GetPath()), "Software/A/B");
  EXPECT_EQ(key.GetRoot(), kUser);
  EXPECT_EQ(key.GetAccess(), kRW);
  EXPECT_EQ(key.Close(), XpOk);
  EXPECT_EQ(key.Close(), XpErrFailed);

  // Parents were created too; the key now opens for reading.
  for (const char16_t* path : {u"Software", u"Software\\A", u"Software\\A\\B"}) {
    XpRegistry k;
    EXPECT_EQ(k.Open(path, kUser, XpRegistryRead), XpOk) << Utf8(XpString(path));
  }
  // A failed Open leaves an open object closed.
  ASSERT_EQ(key.Open(u"Software", kUser, XpRegistryRead), XpOk);
  EXPECT_EQ(key.Open(u"Software\\Missing", kUser, XpRegistryRead), XpErrFailed);
  EXPECT_FALSE(key.IsOpen());
  // The hives are apart.
  EXPECT_EQ(key.Open(u"Software\\A", kMachine, XpRegistryRead), XpErrFailed);
}

// Paths and value names fold case beyond ASCII: Ä and ä, the final and plain sigma, and the Kelvin
// sign with K. Extra, leading and trailing separators are ignored. The first spelling written is
// the one kept and enumerated.
TEST_F(XpRegistryTest, PathsAndNamesAreCaseInsensitiveAndKeepTheirFirstSpelling) {
  XpRegistry w;
  ASSERT_EQ(w.Open(u"SOFTWARE\\Orvo Corporation\\Quillon\\Ärger\\Σίσυφος", kUser, kRW), XpOk);
  ASSERT_EQ(w.SetInt(u"AutoNotify", 7), XpOk);
  // A different spelling of an existing name overwrites its value but not its stored spelling.
  ASSERT_EQ(w.SetInt(u"autonotify", 8), XpOk);  // same value
  ASSERT_EQ(w.SetString(u"\u212A", u"kelvin"), XpOk);  // KELVIN SIGN folds to k
  w.Close();

  struct Case {
    const char16_t* path;
    const char16_t* name;
  } cases[] = {
      {u"Software\\Orvo Corporation\\Quillon\\Ärger\\Σίσυφος", u"AutoNotify"},
      {u"software/orvo corporation/quillon/äRGER/ΣΊΣΥΦΟΣ", u"AUTONOTIFY"},
      {u"\\Software\\\\Orvo Corporation/Quillon/ärger/σίσυφοσ\\", u"autoNotify"},
      {u"SOFTWARE/ORVO CORPORATION/QUILLON/ÄRGER/σίσυφος", u"AutoNotify"},
  };
  for (const auto& c : cases) {
    XpRegistry r;
    ASSERT_EQ(r.Open(c.path, kUser, XpRegistryRead), XpOk) << Utf8(XpString(c.path));
    EXPECT_EQ(r.GetInt(c.name, -1), 8);
    EXPECT_EQ(Utf8(r.GetString(u"K", u"")), "kelvin");
  }

  XpRegistry r;
  // Opening with write access under another spelling renames nothing, as the enumeration below
  // shows.
  ASSERT_EQ(r.Open(u"software\\orvo corporation\\quillon", kUser, kRW), XpOk);
  // An empty path opens the hive root.
  ASSERT_EQ(r.Open(u"", kUser, XpRegistryRead), XpOk);
  EXPECT_EQ(Utf8(r.EnumKeys()), std::vector<std::string>{"SOFTWARE"});
  ASSERT_EQ(r.Open(u"software\\orvo corporation\\quillon\\ärger\\σίσυφος", kUser, XpRegistryRead), XpOk);
  // "AutoNotify" lists before the Kelvin sign because enumeration sorts by folded name, and "a"
  // comes before "k".
  EXPECT_EQ(Utf8(r.EnumValues()), (std::vector<std::string>{"AutoNotify", "\u212A"}));
}

// Each stored type through each classic read, with the edge cases callers meet.
TEST_F(XpRegistryTest, TypedReadsGiveTheDefaultForAnotherTypeOrEmptyData) {
  // A DWORD of up to four bytes reads little-endian as an int, and a REG_SZ of digits also reads
  // as an int; other types, longer or empty data give the default. GetString reads only REG_SZ,
  // stopping at a NUL and dropping an odd last byte. GetBinary reads only REG_BINARY. GetValue
  // always returns the stored type and bytes.
  struct Case {
    const char* what;
    std::uint32_t type;
    Bytes data;
    int asInt;          // GetInt(default 42)
    const char* asText; // GetString(default "dflt")
    bool exists;
    bool binary;        // GetBinary succeeds
  } cases[] = {
      {"dword", REG_DWORD, {5, 0, 0, 0}, 5, "dflt", true, false},
      {"dword all bits", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, -1, "dflt", true, false},
      {"dword of two bytes", REG_DWORD, {0x34, 0x12}, 0x1234, "dflt", true, false},
      {"dword too long", REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0}, 42, "dflt", true, false},
      {"empty dword", REG_DWORD, {}, 42, "dflt", false, false},
      {"string of digits", REG_SZ, Utf16Bytes(u"12"), 42, "12", true, false},
      {"empty string", REG_SZ, {}, 42, "", false, false},
      {"string without terminator", REG_SZ, Utf16Bytes(u"abc", false), 42, "abc", true, false},
      {"string with odd last byte", REG_SZ, {'a', 0, 'b'}, 42, "ab", true, false},
      {"string with inner NUL", REG_SZ, Utf16Bytes(u"ab\0cd"), 42, "ab", true, false},
      {"expandable string", REG_EXPAND_SZ, Utf16Bytes(u"%HOME%"), 42, "dflt", true, false},
      {"multi string", REG_MULTI_SZ, Utf16Bytes(u"a\0b\0", true), 42, "dflt", true, false},
      {"binary", REG_BINARY, {1, 2, 3}, 42, "dflt", true, true},
      {"empty binary", REG_BINARY, {}, 42, "dflt", false, true},
      {"qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, 42, "dflt", true, false},
      {"none", REG_NONE, {9}, 42, "dflt", true, false},
  };
  XpRegistry key;
  ASSERT_EQ(key.Open(u"Types", kUser, kRW), XpOk);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(key.SetValue(u"v", c.type, c.data), XpOk);
    EXPECT_EQ(key.GetInt(u"v", 42), c.asInt);
    // GetBool follows GetInt: where the int read fell back to 42, GetBool falls back to its own
    // default. Otherwise any non-zero value is true.
    EXPECT_EQ(key.GetBool(u"v", true), c.asInt != 0);
    EXPECT_EQ(key.GetBool(u"v", false), c.asInt != 42 && c.asInt != 0);
    EXPECT_EQ(Utf8(key.GetString(u"v", u"dflt")), c.asText);
    EXPECT_EQ(key.ValueExists(u"v"), c.exists);
    // Size is in and out: on success it becomes the stored length, and otherwise it keeps the
    // buffer size of 8.
    std::uint8_t buffer[8] = {};
    std::uint32_t size = sizeof buffer;
    EXPECT_EQ(key.GetBinary(u"v", buffer, &size), c.binary);
    EXPECT_EQ(size, c.binary ? c.data.size() : sizeof buffer);
    std::uint32_t type = 99;
    Bytes raw;
    ASSERT_EQ(key.GetValue(u"v", &type, &raw), XpOk);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(raw, c.data);
  }
  // Binary that does not fit leaves the size alone.
  ASSERT_EQ(key.SetValue(u"v", REG_BINARY, Bytes(9, 1)), XpOk);
  std::uint8_t small[8];
  std::uint32_t size = sizeof small;
  EXPECT_FALSE(key.GetBinary(u"v", small, &size));
  EXPECT_EQ(size, 8u);
  // Missing values give the defaults.
  EXPECT_EQ(key.GetInt(u"missing", 3), 3);
  EXPECT_EQ(Utf8(key.GetString(u"missing", u"d")), "d");
  EXPECT_FALSE(key.ValueExists(u"missing"));
  // Writes store what the typed reads expect.
  ASSERT_EQ(key.SetString(u"s", u"hé"), XpOk);
  ASSERT_EQ(key.SetBool(u"b", true), XpOk);
  std::uint32_t type;
  Bytes raw;
  ASSERT_EQ(key.GetValue(u"s", &type, &raw), XpOk);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(raw, Utf16Bytes(u"hé"));
  ASSERT_EQ(key.GetValue(u"b", &type, &raw), XpOk);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(raw, (Bytes{1, 0, 0, 0}));
}

// The empty name is the key's default value. The typed string calls turn "/" in a value name into
// "\", so "a/b" is stored and enumerated as "a\b".
TEST_F(XpRegistryTest, EmptyNameIsTheDefaultValueAndSlashesInNamesReadAsBackslashes) {
  XpRegistry key;
  ASSERT_EQ(key.Open(u"K", kUser, kRW), XpOk);
  ASSERT_EQ(key.SetString(u"", u"default"), XpOk);
  ASSERT_EQ(key.SetString(u"a/b", u"slash"), XpOk);
  EXPECT_EQ(Utf8(key.GetString(u"", u"")), "default");
  EXPECT_EQ(Utf8(key.GetString(u"a\\b", u"")), "slash");
  EXPECT_EQ(Utf8(key.EnumValues()), (std::vector<std::string>{"", "a\\b"}));
  // The typed interface takes names as they are.
  ASSERT_EQ(key.SetValue(u"c/d", REG_SZ, Utf16Bytes(u"exact")), XpOk);
  EXPECT_EQ(Utf8(key.GetString(u"c/d", u"none")), "none");
  EXPECT_EQ(key.GetValue(u"c/d", nullptr, nullptr), XpOk);
}

// A list is stored as Name0 to NameN-1 plus NameCount. Writing a shorter list rewrites the count
// and the first items but leaves File2 behind, and reads go only as far as the count.
TEST_F(XpRegistryTest, StringListsKeepItemsBeyondAShorterList) {
  XpRegistry key;
  ASSERT_EQ(key.Open(u"Lists", kUser, kRW), XpOk);
  EXPECT_EQ(Utf8(key.GetStringList(u"File", {u"x", u"y"})), (std::vector<std::string>{"x", "y"}));
  ASSERT_EQ(key.SetStringList(u"File", {u"a", u"b", u"c"}), XpOk);
  ASSERT_EQ(key.SetStringList(u"File", {u"d", u"e"}), XpOk);
  EXPECT_EQ(key.GetInt(u"FileCount", 0), 2);
  EXPECT_EQ(Utf8(key.GetString(u"File2", u"")), "c");
  EXPECT_EQ(Utf8(key.GetStringList(u"File", {})), (std::vector<std::string>{"d", "e"}));
  EXPECT_EQ(Utf8(key.EnumValues()), (std::vector<std::string>{"File0", "File1", "File2", "FileCount"}));
  // Missing items take the defaults, then the empty string.
  ASSERT_EQ(key.SetInt(u"MCount", 3), XpOk);
  ASSERT_EQ(key.SetString(u"M1", u"one"), XpOk);
  // Item 0 is missing and takes default 0, item 1 is stored, and item 2 has no default left, so it
  // reads as empty.
  EXPECT_EQ(Utf8(key.GetStringList(u"M", {u"zero"})), (std::vector<std::string>{"zero", "one", ""}));
  // An empty list is a counter of 0, which ValueExists counts as present.
  ASSERT_EQ(key.SetStringList(u"E", {}), XpOk);
  // A count of 0 yields an empty list, not the defaults.
  EXPECT_TRUE(key.GetStringList(u"E", {u"dflt"}).empty());
}

// Each name is created only through a deeper grandchild, so intermediate keys must appear in
// enumeration. The order compares folded names by code unit: " " sorts before "l", "2" before "e",
// and "ä" after "z".
TEST_F(XpRegistryTest, EnumerationIsInCaseFoldedNameOrder) {
  XpRegistry key;
  ASSERT_EQ(key.Open(u"Order", kUser, kRW), XpOk);
  for (const char16_t* name : {u"gamma", u"Beta", u"ärger", u"alpha", u"Zeta", u"a b", u"a", u"B2"}) {
    XpRegistry child;
    ASSERT_EQ(child.Open(XpString(u"Order\\") + name + u"\\Deeper", kUser, kRW), XpOk);
    ASSERT_EQ(key.SetInt(name, 1), XpOk);
  }
  const std::vector<std::string> expected = {"a", "a b", "alpha", "B2", "Beta", "gamma", "Zeta", "ärger"};
  EXPECT_EQ(Utf8(key.EnumKeys()), expected);
  EXPECT_EQ(Utf8(key.EnumValues()), expected);
}

// Around the folded prefix "a\", " ", "2" and "[" sort just before "\", while "]" and "b" sort
// just after. A subtree deletion that ranges over folded paths must stop exactly at these
// neighbours.
TEST_F(XpRegistryTest, DeleteKeyRemovesTheSubtreeAndNothingBesideIt) {
  // Neighbours whose folded paths sort right around "a\": ' ' '[' ']' 'b'.
  for (const char16_t* path : {u"a\\b\\c", u"a\\x", u"a b", u"a[", u"a]", u"ab", u"A2"}) {
    Set(path, u"v", REG_DWORD, {1, 0, 0, 0});
  }
  // Deletion folds case and accepts either separator, and removes the key with all its
  // descendants.
  EXPECT_EQ(XpRegistry::DeleteKey(u"A/B", kUser), XpOk);
  XpRegistry key;
  EXPECT_EQ(key.Open(u"a\\b\\c", kUser, XpRegistryRead), XpErrFailed);
  EXPECT_EQ(key.Open(u"a\\b", kUser, XpRegistryRead), XpErrFailed);
  ASSERT_EQ(key.Open(u"a\\x", kUser, XpRegistryRead), XpOk);

  EXPECT_EQ(XpRegistry::DeleteKey(u"a", kUser), XpOk);
  ASSERT_EQ(key.Open(u"", kUser, XpRegistryRead), XpOk);
  EXPECT_EQ(Utf8(key.EnumKeys()), (std::vector<std::string>{"a b", "A2", "a[", "a]", "ab"}));
  // Deleting a missing key fails, and the root cannot be deleted.
  EXPECT_EQ(XpRegistry::DeleteKey(u"a", kUser), XpErrFailed) << "already gone";
  EXPECT_EQ(XpRegistry::DeleteKey(u"", kUser), XpErrFailed) << "the root stays";

  // The last component of the path is the value name, matched without case. Deleting it a second
  // time fails because it is gone.
  EXPECT_EQ(XpRegistry::DeleteValue(u"a b/V", kUser), XpOk);
  EXPECT_EQ(XpRegistry::DeleteValue(u"a b\\v", kUser), XpErrFailed);
  ASSERT_EQ(key.Open(u"a b", kUser, XpRegistryRead), XpOk);
  EXPECT_TRUE(key.EnumValues().empty());
}

// A handle refers to the key it opened, not to its path. After deletion, that handle and one on a
// child read defaults, refuse writes and enumerate nothing, even once a new key exists at the same
// path.
TEST_F(XpRegistryTest, KeyDeletedWhileOpenFailsCleanlyAndStaysDeleted) {
  XpRegistry held;
  ASSERT_EQ(held.Open(u"Doomed", kUser, kRW), XpOk);
  ASSERT_EQ(held.SetInt(u"v", 1), XpOk);
  XpRegistry child;
  ASSERT_EQ(child.Open(u"Doomed\\Child", kUser, kRW), XpOk);
  ASSERT_EQ(child.SetInt(u"c", 1), XpOk);

  ASSERT_EQ(XpRegistry::DeleteKey(u"doomed", kUser), XpOk);
  Set(u"Doomed", u"v", REG_DWORD, {2, 0, 0, 0});  // a new key at the same path

  for (XpRegistry* k : {&held, &child}) {
    EXPECT_EQ(k->GetInt(u"v", -5), -5);
    EXPECT_EQ(k->SetInt(u"v", 3), XpErrFailed);
    EXPECT_EQ(k->SetStringList(u"l", {u"a"}), XpErrFailed);
    EXPECT_EQ(k->RemoveValue(u"v"), XpErrFailed);
    EXPECT_TRUE(k->EnumValues().empty());
    EXPECT_TRUE(k->EnumKeys().empty());
  }
  XpRegistry fresh;
  ASSERT_EQ(fresh.Open(u"Doomed", kUser, XpRegistryRead), XpOk);
  EXPECT_EQ(fresh.GetInt(u"v", -5), 2);
  // The child was deleted with its parent and is not recreated with the new key.
  EXPECT_EQ(fresh.Open(u"Doomed\\Child", kUser, XpRegistryRead), XpErrFailed);
}

// Write-only access reads defaults and enumerates nothing, yet writes succeed. Pointers from
// OpenRegistry and OpenRegistrySubKey are handed back through CloseRegistry. A sub-key opened with
// access 0 takes its parent's access, and its path joins the two with "/". A null parent gives
// null.
TEST_F(XpRegistryTest, AccessBitsSubKeysAndFreeFunctions) {
  Set(u"P\\Q", u"v", REG_DWORD, {4, 0, 0, 0});
  XpRegistry writeOnly;
  ASSERT_EQ(writeOnly.Open(u"P\\Q", kUser, XpRegistryWrite), XpOk);
  EXPECT_EQ(writeOnly.GetInt(u"v", -1), -1);
  EXPECT_TRUE(writeOnly.EnumValues().empty());
  EXPECT_EQ(writeOnly.SetInt(u"w", 1), XpOk);

  XpRegistry* parent = OpenRegistry(u"P", kUser, XpRegistryRead);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->SetInt(u"v", 1), XpErrFailed) << "opened for reading";
  XpRegistry* sub = OpenRegistrySubKey(parent, u"Q", 0);  // inherits read access
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(Utf8(sub->GetPath()), "P/Q");
  EXPECT_EQ(sub->GetAccess(), XpRegistryRead);
  EXPECT_EQ(sub->GetInt(u"w", 0), 1);
  EXPECT_EQ(OpenRegistrySubKey(parent, u"Missing", 0), nullptr);
  XpRegistry* created = OpenRegistrySubKey(parent, u"New", kRW);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(CloseRegistry(created), XpOk);  // never used: Close creates it
  EXPECT_EQ(Utf8(parent->EnumKeys()), (std::vector<std::string>{"New", "Q"}));
  EXPECT_EQ(OpenRegistry(u"Missing", kUser, XpRegistryRead), nullptr);
  EXPECT_EQ(OpenRegistrySubKey(nullptr, u"Q", 1), nullptr);
  EXPECT_EQ(CloseRegistry(nullptr), XpOk);
  CloseRegistry(sub);
  CloseRegistry(parent);
}

// A single-component path of 255 code units is accepted and 256 rejected. A value name of 16383 is
// accepted and 16384 rejected. A name with an inner NUL is rejected, and data over 16 MiB
// (16777216 bytes) is rejected.
TEST_F(XpRegistryTest, BadNamesAndOversizedDataAreRejected) {
  XpRegistry key;
  EXPECT_EQ(key.Open(XpString(std::u16string(256, u'k').c_str()), kUser, kRW), XpErrFailed);
  ASSERT_EQ(key.Open(XpString(std::u16string(255, u'k').c_str()), kUser, kRW), XpOk);
  EXPECT_EQ(key.SetInt(XpString(std::u16string(16384, u'n').c_str()), 1), XpErrFailed);
  // The explicit length keeps the NUL inside the name instead of ending it there.
  EXPECT_EQ(key.SetInt(XpString(u"a\0b", 3), 1), XpErrFailed);
  EXPECT_EQ(key.SetValue(u"big", REG_BINARY, Bytes((16u << 20) + 1)), XpErrFailed);
  EXPECT_EQ(key.SetInt(XpString(std::u16string(16383, u'n').c_str()), 1), XpOk);
}

TEST_F(XpRegistryTest, ApplyChangesIsAllOrNothingAndReadTreeWalksDepthFirst) {
  using K = XpRegistryChange::Kind;
  // Fields are kind, key path, value name, type and data. SetValue on "T\b" and CreateKey on
  // "T\A\Deep" create any missing parents.
  std::vector<XpRegistryChange> changes = {
      {K::SetValue, u"T\\b", u"x", REG_SZ, Utf16Bytes(u"1")},
      {K::CreateKey, u"T\\A\\Deep", {}, REG_NONE, {}},
      {K::SetValue, u"T", u"", REG_DWORD, {1, 0, 0, 0}},
      {K::SetValue, u"T", XpString(std::u16string(16384, u'n').c_str()), REG_NONE, {}},  // bad
  };
  // The last change has an over-long name, so the batch fails and not even key T is left behind.
  EXPECT_EQ(XpRegistry::ApplyChanges(kUser, changes), XpErrFailed);
  XpRegistry key;
  EXPECT_EQ(key.Open(u"T", kUser, XpRegistryRead), XpErrFailed) << "nothing applied";

  changes.pop_back();
  // Deleting a value or key under a missing path does not make the batch fail.
  changes.push_back({K::DeleteValue, u"Nowhere", u"v", REG_NONE, {}});
  changes.push_back({K::DeleteKey, u"Nowhere", {}, REG_NONE, {}});
  ASSERT_EQ(XpRegistry::ApplyChanges(kUser, changes), XpOk);
  std::vector<XpRegistryKeyDump> tree;
  // ReadTree lists each key before its children, siblings in folded order, with paths in stored
  // spelling joined by backslashes.
  ASSERT_EQ(XpRegistry::ReadTree(u"t", kUser, &tree), XpOk);
  std::vector<std::string> paths;
  for (const auto& k : tree) paths.push_back(Utf8(k.path));
  EXPECT_EQ(paths, (std::vector<std::string>{"T", "T\\A", "T\\A\\Deep", "T\\b"}));
  ASSERT_EQ(tree[0].values.size(), 1u);
  EXPECT_EQ(tree[0].values[0].type, REG_DWORD);
  EXPECT_EQ(XpRegistry::ReadTree(u"Nowhere", kUser, &tree), XpErrFailed);
}

// A non-empty XP_REGISTRY_DIR holds both hives directly. Otherwise the user hive lies in a fixed
// subfolder of XDG_CONFIG_HOME, or of HOME/.config when that variable is unset or relative, and
// the machine hive in a fixed folder under /var/lib.
TEST(XpRegistryHivePathTest, FollowsTheEnvironment) {
  struct Case {
    const char* registryDir;
    const char* configHome;
    int root;
    std::string expected;
  } cases[] = {
      {"/r", "/c", kUser, "/r/user.db"},
      {"/r", "/c", kMachine, "/r/machine.db"},
      {"", "/c", kUser, "/c/orvo/registry/user.db"},
      {nullptr, "relative", kUser, "/h/.config/orvo/registry/user.db"},
      {nullptr, nullptr, kUser, "/h/.config/orvo/registry/user.db"},
      {nullptr, "/c", kMachine, "/var/lib/orvo/registry/machine.db"},
  };
  // The originals are restored after the loop. The loop uses only EXPECT, which never leaves the
  // test early, so the restore always runs.
  std::string savedDir = std::getenv("XP_REGISTRY_DIR"), savedConfig = std::getenv("XDG_CONFIG_HOME"),
              savedHome = std::getenv("HOME");
  for (const auto& c : cases) {
    c.registryDir ? setenv("XP_REGISTRY_DIR", c.registryDir, 1) : unsetenv("XP_REGISTRY_DIR");
    c.configHome ? setenv("XDG_CONFIG_HOME", c.configHome, 1) : unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/h", 1);
    EXPECT_EQ(XpRegistry::HivePath(c.root), c.expected);
  }
  setenv("XP_REGISTRY_DIR", savedDir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  setenv("HOME", savedHome.c_str(), 1);
}

// A hive that cannot be used reads as empty, refuses writes, says so once on
// stderr and is never changed.
class XpRegistryBrokenHiveTest : public XpRegistryTest {
 protected:
  // Runs reads and writes against the user hive; returns what went to stderr.
  std::string Exercise() {
    // Runs several reads, writes, a delete and a batch on one broken hive, so the callers can
    // check that stderr got exactly one line for all of them.
    testing::internal::CaptureStderr();
    XpRegistry key;
    EXPECT_EQ(key.Open(u"Software", kUser, XpRegistryRead), XpErrFailed);
    EXPECT_EQ(key.Open(u"Software", kUser, kRW), XpErrFailed);
    EXPECT_EQ(key.GetInt(u"v", 9), 9);
    EXPECT_EQ(XpRegistry::DeleteKey(u"Software", kUser), XpErrFailed);
    EXPECT_EQ(XpRegistry::ApplyChanges(kUser, {{XpRegistryChange::Kind::CreateKey, u"K", {}, 0, {}}}),
              XpErrFailed);
    EXPECT_EQ(key.Open(u"Software", kUser, kRW), XpErrFailed);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(XpRegistryBrokenHiveTest, CorruptOrForeignFilesAreReportedOnceAndLeftAlone) {
  // The file is the SQLite header text followed by filler, 4096 bytes in all.
  std::string sqliteHeaderThenJunk = std::string("SQLite format 3\0", 16) + std::string(4080, '\x5A');
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"text file", std::string("this is not a database\n") + std::string(5000, 'x'), "corrupt"},
      {"damaged header", sqliteHeaderThenJunk, "corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();  // a fresh folder, so a fresh hive
    WriteFileBytes(dir_ + "/user.db", c.bytes);
    std::string err = Exercise();
    EXPECT_NE(err.find(dir_ + "/user.db"), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    // Several operations failed, but the report must appear only once.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(ReadFileBytes(dir_ + "/user.db") == c.bytes) << "the file was changed";
  }

  // Someone else's database is not ours to change.
  SetUp();
  // A valid SQLite database without the registry's tables must be rejected as foreign and left
  // unchanged.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/user.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE photos(id INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::string before = ReadFileBytes(dir_ + "/user.db");
  std::string err = Exercise();
  EXPECT_NE(err.find("not a registry hive"), std::string::npos) << err;
  EXPECT_TRUE(ReadFileBytes(dir_ + "/user.db") == before) << "the file was changed";
}

TEST_F(XpRegistryBrokenHiveTest, UnopenableHivesAreReported) {
  // A folder where the file should be.
  ASSERT_EQ(::mkdir((dir_ + "/user.db").c_str(), 0700), 0);
  std::string err = Exercise();
  EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;

  // A hive folder that cannot be created (a file is in the way).
  std::string blocked = xptest::MakeTempDir("blocked");
  WriteFileBytes(blocked + "/file", "x");
  // XP_REGISTRY_DIR lies below a regular file, so its folder cannot be made. Only a write open is
  // tried, since reading does not create the hive.
  setenv("XP_REGISTRY_DIR", (blocked + "/file/sub").c_str(), 1);
  testing::internal::CaptureStderr();
  XpRegistry key;
  EXPECT_EQ(key.Open(u"Software", kUser, kRW), XpErrFailed);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot create"), std::string::npos) << err;
}

TEST_F(XpRegistryBrokenHiveTest, ReadOnlyHiveIsReadableButNotWritable) {
  // Permission bits do not restrict root, so the write check would not hold.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
  // Written through another folder, so this process holds no connection to the copy.
  std::string src = xptest::MakeTempDir("ro");
  setenv("XP_REGISTRY_DIR", src.c_str(), 1);
  Set(u"Software", u"v", REG_DWORD, {6, 0, 0, 0});
  std::string copy = xptest::MakeTempDir("ro");
  // The write-ahead log and shared-memory files are copied with the main file, since SQLite may
  // still keep recent writes in the log.
  for (const char* f : {"/user.db", "/user.db-wal", "/user.db-shm"}) {
    WriteFileBytes(copy + f, ReadFileBytes(src + f));
    ::chmod((copy + f).c_str(), 0444);
  }
  setenv("XP_REGISTRY_DIR", copy.c_str(), 1);
  testing::internal::CaptureStderr();
  XpRegistry key;
  ASSERT_EQ(key.Open(u"Software", kUser, XpRegistryRead), XpOk);
  EXPECT_EQ(key.GetInt(u"v", 0), 6);
  EXPECT_EQ(key.Open(u"Software", kUser, kRW), XpErrFailed);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no permission"), std::string::npos);
  ::chmod((copy + "/user.db").c_str(), 0);
}

// ---- Several threads and processes at once.

class XpRegistryConcurrencyTest : public XpRegistryTest {
 protected:
  // Starts the helper; returns its pid. stdout goes to `outFd` when >= 0.
  pid_t Spawn(const std::vector<std::string>& args, int outFd = -1) {
    // posix_spawn needs mutable char pointers, so the arguments are copied into strings that
    // outlive the call. The helper's path comes from the XP_REGISTRY_HELPER build definition.
    std::vector<char*> argv;
    std::string helper = XP_REGISTRY_HELPER;
    argv.push_back(helper.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The chosen descriptor becomes the child's stdout, so the parent can read what the helper
    // prints.
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return pid;
  }
  // Gives the exit status, 128 plus the signal number for a killed child, or -1 if waitpid fails.
  static int ExitCode(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// Each thread writes names with its own prefix, so every one of the 4 × 25 = 100 writes must
// survive as a distinct value. Every iteration also opens the key for reading under another
// spelling.
TEST_F(XpRegistryConcurrencyTest, ThreadsWithTheirOwnKeysLoseNoWrite) {
  constexpr int kThreads = 4, kWrites = 25;
  std::vector<std::thread> threads;
  // Atomic because all threads increment it.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      XpString prefix = XpString::FromUtf8("t" + std::to_string(t) + "_");
      for (int i = 0; i < kWrites; ++i) {
        XpRegistry key;  // open, write, close, as the settings store does
        if (key.Open(u"Shared", kUser, kRW) != XpOk ||
            key.SetInt(prefix + XpString::FromUtf8(std::to_string(i)), i) != XpOk) {
          ++failures;
        }
        XpRegistry reader;
        if (reader.Open(u"shared", kUser, XpRegistryRead) != XpOk) ++failures;
        reader.EnumValues();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  XpRegistry key;
  ASSERT_EQ(key.Open(u"Shared", kUser, XpRegistryRead), XpOk);
  EXPECT_EQ(key.EnumValues().size(), static_cast<std::size_t>(kThreads * kWrites));
}

TEST_F(XpRegistryConcurrencyTest, ProcessesWritingAtOnceLoseNothing) {
  constexpr int kProcesses = 3, kWrites = 40;
  std::vector<pid_t> pids;
  // Each helper writes 40 values named with its prefix followed by the index and holding that
  // index. That is why p2_39 must read 39, and the total is (3 + 1) × 40 = 160.
  for (int p = 0; p < kProcesses; ++p) pids.push_back(Spawn({"write", std::to_string(kWrites), "p" + std::to_string(p) + "_"}));
  // This process writes to the same hive meanwhile.
  for (int i = 0; i < kWrites; ++i) Set(u"Software\\Orvo Corporation\\RegistryTest", XpString::FromUtf8("me" + std::to_string(i)), REG_DWORD, {1, 0, 0, 0});
  for (pid_t pid : pids) EXPECT_EQ(ExitCode(pid), 0) << "a child saw a failed write";
  XpRegistry key;
  ASSERT_EQ(key.Open(u"Software\\Orvo Corporation\\RegistryTest", kUser, XpRegistryRead), XpOk);
  EXPECT_EQ(key.EnumValues().size(), static_cast<std::size_t>((kProcesses + 1) * kWrites));
  EXPECT_EQ(key.GetInt(u"p2_39", -1), 39);
}

// A writer killed at random moments leaves each value old or new, and every
// write it had reported done is there.
TEST_F(XpRegistryConcurrencyTest, WriterKilledMidWriteLeavesAConsistentHive) {
  // A fixed seed makes the wait counts and kill delays the same on every run.
  std::mt19937 rng(12345);
  int lastSeen = 0;
  for (int round = 0; round < 6; ++round) {
    int fds[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the child. The read end then sees end of
    // file once the killed child's stdout and the parent's write end are both closed.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    pid_t pid = Spawn({"churn"}, fds[1]);
    ::close(fds[1]);
    FILE* out = ::fdopen(fds[0], "r");
    // Starts from the last round's stored value, because a child may die before printing anything.
    int acknowledged = lastSeen, n = 0;
    // Waits for one to four acknowledged numbers, then kills after a random delay of 0 to 2999
    // microseconds.
    int wanted = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < wanted && std::fscanf(out, "%d", &n) == 1; ++i) acknowledged = n;
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    while (std::fscanf(out, "%d", &n) == 1) acknowledged = n;  // printed before the kill
    std::fclose(out);

    XpRegistry key;
    ASSERT_EQ(key.Open(u"Software\\Orvo Corporation\\RegistryTest", kUser, XpRegistryRead), XpOk);
    // The stored counter is the last acknowledged one, or one more if a write committed before its
    // number was printed.
    int stored = key.GetInt(u"n", -1);
    EXPECT_GE(stored, acknowledged) << "an acknowledged write was lost";
    EXPECT_LE(stored, acknowledged + 1);
    auto list = key.GetStringList(u"list", {});
    ASSERT_EQ(list.size(), 3u);
    // The three list items are written together, so they must all be equal and hold the counter or
    // the counter plus one.
    EXPECT_TRUE(list[0] == list[1] && list[1] == list[2]) << "a list was written half";
    int listValue = std::atoi(Utf8(list[0]).c_str());
    EXPECT_TRUE(listValue == stored || listValue == stored + 1);
    std::uint32_t type;
    Bytes block;
    ASSERT_EQ(key.GetValue(u"block", &type, &block), XpOk);
    ASSERT_EQ(block.size(), 64u * 1024);
    // Every byte of the 64 KiB block must equal the first, or the value was stored partly.
    EXPECT_EQ(std::count(block.begin(), block.end(), block[0]), static_cast<long>(block.size()))
        << "a value was written half";
    // The next round's acknowledged count starts from what was actually stored.
    lastSeen = stored;
  }
  sqlite3* db = nullptr;
  // After all kills, SQLite's own integrity check must report the file sound. It is opened
  // read-only so the check changes nothing.
  ASSERT_EQ(sqlite3_open_v2((dir_ + "/user.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
}

}  // namespace
