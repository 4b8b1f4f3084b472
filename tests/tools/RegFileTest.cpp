/*
 * Tests the .reg text reader and writer. ParseRegFile turns file bytes into sections, each with a
 * root key, a path, a delete flag and values whose data holds raw registry bytes: UTF-16LE with a
 * terminator for strings, little-endian for numbers. It fails with a "file:line: reason" message.
 * FormatRegFile writes sections back as text, and parsing that text must give the same data.
 * ChangesForRoot turns a parsed file into an ordered list of registry changes for one root.
 */
#include "tools/xpreg/RegFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(XP_TOOLS_TEST_DATA) + "/" + name, std::ios::binary);
  // A missing fixture reads as an empty string, which the parser rejects as not a registry file,
  // so the test fails instead of crashing.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Bytes Utf16(std::u16string_view text) {
  Bytes b;
  // Each code unit is written low byte first, then two zero bytes end the string, matching REG_SZ
  // data. Example: u"a" gives {0x61, 0, 0, 0}.
  for (char16_t c : text) b.insert(b.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
  b.insert(b.end(), {0, 0});
  return b;
}

xpreg::RegFile Parse(const std::string& bytes) {
  xpreg::RegFile f;
  std::string error;
  // EXPECT, because gtest's ASSERT cannot be used in a function that returns a value. On failure
  // the partial RegFile is returned, and the callers' size checks then fail.
  EXPECT_TRUE(xpreg::ParseRegFile(bytes, "f.reg", &f, &error)) << error;
  return f;
}

TEST(RegFileTest, ReadsUtf16WithBomAndCrLf) {
  auto f = Parse(Fixture("utf16-bom.reg"));
  ASSERT_EQ(f.sections.size(), 1u);
  const auto& s = f.sections[0];
  EXPECT_EQ(s.root, XpRegistryCurrentUser);
  EXPECT_EQ(s.path.ToUtf8(), "Software\\Orvo Corporation\\Quillon");
  ASSERT_EQ(s.values.size(), 4u);
  EXPECT_EQ(s.values[0].data, Utf16(u"Überall"));
  EXPECT_TRUE(s.values[1].name.IsEmpty());
  EXPECT_EQ(s.values[2].type, REG_DWORD);
  // A dword is four little-endian bytes: 10 becomes {10, 0, 0, 0}.
  EXPECT_EQ(s.values[2].data, (Bytes{10, 0, 0, 0}));
  EXPECT_EQ(s.values[3].type, REG_MULTI_SZ);
  // REG_MULTI_SZ is each string in UTF-16 with its terminator, followed by one more empty
  // terminator.
  EXPECT_EQ(s.values[3].data, (Bytes{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
}

TEST(RegFileTest, Regedit4TextInHexIsWidened) {
  auto f = Parse(Fixture("regedit4.reg"));
  ASSERT_EQ(f.sections.size(), 1u);
  const auto& v = f.sections[0].values;
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].type, REG_EXPAND_SZ);
  // The regedit4 file stores string data as single-byte hex, and the parser widens it to UTF-16.
  EXPECT_EQ(v[0].data, Utf16(u"%HOME%"));
  EXPECT_EQ(v[1].data, (Bytes{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
  EXPECT_EQ(v[2].data, Utf16(u"plain"));
}

TEST(RegFileTest, ContinuationsEscapesAndDeletions) {
  auto f = Parse(Fixture("continued.reg"));
  ASSERT_EQ(f.sections.size(), 2u);
  const auto& v = f.sections[0].values;
  ASSERT_EQ(v.size(), 5u);
  Bytes blob(32);
  for (int i = 0; i < 32; ++i) blob[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(v[1].data, blob);
  EXPECT_EQ(v[2].type, REG_QWORD);
  EXPECT_EQ(v[3].name.ToUtf8(), "Quote \"and\" backslash \\");
  EXPECT_EQ(v[3].data, Utf16(u"C:\\Program Files\\\"Q\""));
  EXPECT_TRUE(v[4].remove);
  EXPECT_TRUE(f.sections[1].remove);
  // line is the 1-based line of the section's header.
  EXPECT_EQ(f.sections[1].line, 12);

  auto changes = xpreg::ChangesForRoot(f, XpRegistryCurrentUser);
  // Seven changes from the two current-user sections: the first creates the key, the sixth deletes
  // the removed value, and the last deletes the second section's key.
  ASSERT_EQ(changes.size(), 7u);
  EXPECT_EQ(changes[0].kind, XpRegistryChange::Kind::CreateKey);
  EXPECT_EQ(changes[5].kind, XpRegistryChange::Kind::DeleteValue);
  EXPECT_EQ(changes[6].kind, XpRegistryChange::Kind::DeleteKey);
  EXPECT_TRUE(xpreg::ChangesForRoot(f, XpRegistryLocalMachine).empty());
}

TEST(RegFileTest, FormatThenParseThenFormatIsStable) {
  xpreg::RegFile f;
  xpreg::RegFileSection s;
  s.root = XpRegistryLocalMachine;
  s.path = u"Software\\Ünïcode \"q\"";
  // Each entry must read back with the same name, type and bytes. This includes data that quoted
  // or dword: text cannot hold, such as a missing terminator, a line break, a lone surrogate or a
  // two-byte dword.
  s.values = {
      {u"", false, REG_SZ, Utf16(u"default")},
      {u"a\\b\"c", false, REG_SZ, Utf16(u"x\\\"y")},
      {u"dw", false, REG_DWORD, {0x0a, 0, 0, 0x80}},
      {u"short dword", false, REG_DWORD, {1, 2}},             // not four bytes: hex(4)
      {u"no terminator", false, REG_SZ, {'a', 0, 'b', 0}},    // would not read back as text
      {u"line break", false, REG_SZ, Utf16(u"a\nb")},
      {u"lone surrogate", false, REG_SZ, Utf16(u"\xD800")},
      {u"empty string", false, REG_SZ, {}},
      {u"empty binary", false, REG_BINARY, {}},
      {u"odd type", false, 0x20000, {1}},
      {u"long", false, REG_BINARY, Bytes(200, 0xab)},
      {u"emoji \U0001F600", false, REG_SZ, Utf16(u"\U0001F600")},
  };
  f.sections.push_back(s);
  // Fields in order: root, path, remove, line, values. The empty path is the root key itself,
  // written as [HKEY_CURRENT_USER].
  f.sections.push_back({XpRegistryCurrentUser, u"", false, 0, {{u"root value", false, REG_QWORD, Bytes(8, 1)}}});
  std::string text = xpreg::FormatRegFile(f);
  auto back = Parse(text);
  ASSERT_EQ(back.sections.size(), 2u);
  ASSERT_EQ(back.sections[0].values.size(), s.values.size());
  for (std::size_t i = 0; i < s.values.size(); ++i) {
    SCOPED_TRACE(s.values[i].name.ToUtf8());
    EXPECT_EQ(back.sections[0].values[i].name, s.values[i].name);
    EXPECT_EQ(back.sections[0].values[i].type, s.values[i].type);
    EXPECT_EQ(back.sections[0].values[i].data, s.values[i].data);
  }
  // Formatting the parsed result must give the same text again, so the output is deterministic and
  // loses nothing.
  EXPECT_EQ(xpreg::FormatRegFile(back), text);
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    // Every line must fit in 80 characters, so long data such as the 200-byte blob is wrapped with
    // continuation lines.
    EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
  }
  // The bytes {0x0a, 0, 0, 0x80} read little-endian give 0x8000000a, printed as eight lowercase
  // digits. REG_QWORD, type 11, appears as hex(b).
  EXPECT_NE(text.find("\"dw\"=dword:8000000a\n"), std::string::npos);
  EXPECT_NE(text.find("[HKEY_CURRENT_USER]\n\"root value\"=hex(b):"), std::string::npos);
}

TEST(RegFileTest, MalformedFilesNameTheLineAndTheReason) {
  // A valid header, so each case fails at the line it targets.
  const std::string h = "Windows Registry Editor Version 5.00\n";
  struct Case {
    std::string text;
    int line;
    const char* reason;
  } cases[] = {
      {"Windows Registry Editor Version 4.00\n", 1, "not a registry file"},
      {"", 1, "not a registry file"},
      {h + "\"v\"=\"x\"\n", 2, "before the first [key]"},
      {h + "[HKEY_CLASSES_ROOT\\x]\n", 2, "unknown root key"},
      {h + "[HKEY_CURRENT_USER\\x\n", 2, "must end with"},
      {h + "[-HKEY_CURRENT_USER]\n", 2, "root key cannot be deleted"},
      {h + "[HKEY_CURRENT_USER\\x]\n\n\"v\"=dword:123456789\n", 4, "1 to 8 hex digits"},
      {h + "[HKEY_CURRENT_USER\\x]\n\"v\"=dword:12g4\n", 3, "1 to 8 hex digits"},
      {h + "[HKEY_CURRENT_USER\\x]\n\"v\"=hex:0,01\n", 3, "two hex digits"},
      {h + "[HKEY_CURRENT_USER\\x]\n\"v\"=hex:01 02\n", 3, "separated by commas"},
      {h + "[HKEY_CURRENT_USER\\x]\n\"v\"=hex:01,\n", 3, "after the last hex byte"},
      {h + "[HKEY_CURRENT_USER\\x]\n\"v\"=hex(zz):01\n", 3, "hex type number"},
      {h + "[HKEY_CURRENT_USER\\x]\n\"v\"=\"open\n", 3, "missing closing quote"},
      {h + "[HKEY_CURRENT_USER\\x]\n\"v\"=\"a\\nb\"\n", 3, "unknown escape"},
      {h + "[HKEY_CURRENT_USER\\x]\n\"v\"=\"a\" junk\n", 3, "after the closing quote"},
      {h + "[HKEY_CURRENT_USER\\x]\n\"v\" \"a\"\n", 3, "expected \"=\""},
      {h + "[HKEY_CURRENT_USER\\x]\nv=\"a\"\n", 3, "quoted value name"},
      {h + "[HKEY_CURRENT_USER\\x]\n\"\"=\"a\"\n", 3, "empty value name"},
      {h + "[HKEY_CURRENT_USER\\x]\n\"v\"=qword:1\n", 3, "unknown data"},
      {h + "[-HKEY_CURRENT_USER\\x]\n\"v\"=\"a\"\n", 3, "being deleted"},
      {h + "[HKEY_CURRENT_USER\\x]\n\"v\"=\"caf\xC3\"\n", 3, "invalid UTF-8"},
      {h + "[HKEY_CURRENT_USER\\x]\n\"v\"=hex:01,\\\n  02,zz\n", 3, "two hex digits"},
      {std::string("\xFF\xFE\x57", 3), 1, "odd number of bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    xpreg::RegFile f;
    std::string error;
    EXPECT_FALSE(xpreg::ParseRegFile(c.text, "bad.reg", &f, &error));
    // rfind(prefix, 0) == 0 checks that the message starts with "bad.reg:LINE: ". An error on a
    // continued line is reported at the line where the value began, and a three-byte file fails
    // because the byte count is odd.
    EXPECT_EQ(error.rfind("bad.reg:" + std::to_string(c.line) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
