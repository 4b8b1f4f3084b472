// The xplist tool as translators and scripts run it: a child process per call.
#include "tests/support/XpChildProcess.h"
#include "tests/support/XpTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// Exit code and captured stdout and stderr of one tool run.
struct ToolRun {
  int code;
  std::string out, err;
};

ToolRun Xplist(std::vector<std::string> args) {
  // The tool's path becomes argv[0]. Each call starts a fresh process, so only files carry state
  // from one call to the next.
  args.insert(args.begin(), XPLIST_PATH);
  ToolRun r;
  r.code = xptest::RunChild(args, &r.out, &r.err);
  return r;
}

const std::string kSample = std::string(XP_TOOLS_TEST_DATA) + "/sample.plist";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(XplistTest, TheShippedStringsFilePassesCheckStrings) {
  ToolRun r = Xplist({"check-strings", XP_STRINGS_PATH});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "ok\n");
}

TEST(XplistTest, CheckStringsListsMissingAndEmptyKeys) {
  std::string dir = xptest::MakeTempDir("xplist");
  // LangCode is empty and only one Strings key is present. check-strings must exit 1 and print one
  // tab-separated line per empty or missing key, but nothing for the key that is present.
  std::ofstream(dir + "/few.xml") << "<plist><dict><key>LangCode</key><string></string><key>Strings</key><dict>"
                                     "<key>ApplicationName</key><string>Q</string></dict></dict></plist>";
  ToolRun r = Xplist({"check-strings", dir + "/few.xml"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("empty\tLangCode\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("missing\tStrings/ApplicationKey\n"), std::string::npos);
  EXPECT_NE(r.out.find("missing\tErrors/Ini/3\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Strings/ApplicationName"), std::string::npos);
}

TEST(XplistTest, LintNamesTheResult) {
  std::string dir = xptest::MakeTempDir("xplist");
  std::ofstream(dir + "/bad.plist") << "<plist><dict>";
  std::ofstream(dir + "/shape.plist") << "<dict/>";
  struct Case {
    std::string file;
    int code;
    std::string out;
  } cases[] = {
      {kSample, 0, "ok\n"},
      {dir + "/bad.plist", 1, "XpErrIniParse (0x8503)\n"},
      {dir + "/shape.plist", 1, "XpErrIniStructure (0x8504)\n"},
      {dir + "/missing.plist", 1, "XpErrFileNotFound (0x8105)\n"},
  };
  // lint prints the error's name and hex code and exits 1, for a file that won't parse, a file
  // without a plist root, and a missing file.
  for (const Case& c : cases) {
    ToolRun r = Xplist({"lint", c.file});
    EXPECT_EQ(r.code, c.code) << c.file;
    EXPECT_EQ(r.out, c.out) << c.file;
  }
}

TEST(XplistTest, ConvertWritesTheCompactFormAndGetReadsIt) {
  std::string dir = xptest::MakeTempDir("xplist");
  std::string out = dir + "/out.plist";
  ASSERT_EQ(Xplist({"convert", kSample, out}).code, 0);
  // The compact form has no whitespace between elements, keys appear in byte order (B before a),
  // and reals are written with fifteen decimals.
  EXPECT_EQ(ReadAll(out),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><plist version=\"1.0\"><dict><key>B</key><dict>"
            "<key>Name</key><string>::/a</string><key>count</key><integer>-3</integer>"
            "<key>fmt</key><string>%s has %d photos (%.1f%%)</string></dict><key>a</key><string>first</string>"
            "<key>list</key><array><real>1.500000000000000</real><date>2008:05:01T09:03:07Z</date>"
            "<data>00ff</data><true/></array></dict></plist>");

  struct Case {
    const char* path;
    const char* out;
  } cases[] = {
      {"", "dict\t3\n  B\tdict\n  a\tstring\n  list\tarray\n"},
      {"B/count", "integer\t-3\n"},
      {"list", "array\t4\n  0\treal\n  1\tdate\n  2\tdata\n  3\tbool\n"},
      {"list/0", "real\t1.500000000000000\n"},
      {"list/1", "date\t2008:05:01T09:03:07Z\n"},
      {"list/2", "data\t00ff\n"},
      {"list/3", "bool\ttrue\n"},
  };
  for (const Case& c : cases) {
    ToolRun r = Xplist({"get", out, c.path});
    EXPECT_EQ(r.code, 0) << c.path;
    EXPECT_EQ(r.out, c.out) << c.path;
  }
  ToolRun missing = Xplist({"get", out, "B/nothing"});
  // An unknown path exits 1 and writes "no node" to stderr.
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("no node"), std::string::npos);
}

TEST(XplistTest, TextResolvesReferencesAndFormats) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{"B"}, 0, "first\n"},  // a dictionary's Name, a reference
      {{"B/fmt", "Quillon", "12", "99.5"}, 0, "Quillon has 12 photos (99.5%)\n"},
      {{"B/fmt", "Quillon"}, 1, ""},  // arguments missing
      {{"nothing"}, 1, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"text", kSample};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun r = Xplist(args);
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
}

TEST(XplistTest, UsageAndVersion) {
  // Usage errors exit 2: no command, a command without its file, an unknown command. --help and
  // --version exit 0.
  EXPECT_EQ(Xplist({}).code, 2);
  EXPECT_EQ(Xplist({"lint"}).code, 2);
  EXPECT_EQ(Xplist({"frobnicate", "x"}).code, 2);
  ToolRun help = Xplist({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("check-strings FILE"), std::string::npos);
  ToolRun version = Xplist({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "xplist " XP_VERSION_TEXT "\n");
}

}  // namespace
