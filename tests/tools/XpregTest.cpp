// The xpreg tool as installers and admins run it: a child process per call.
#include "platform/XpRegistry.h"

#include "tests/support/XpTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The spawned tool inherits this environment, so the XP_REGISTRY_DIR that SetUp sets reaches the
// child.
extern char** environ;

namespace {

// Reads a whole file as raw bytes; a file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What one tool run left behind: code stays -1 when the spawn fails or when the child ends by a
// signal instead of exiting.
struct ToolRun {
  int code = -1;
  std::string out, err;
};

class XpregTest : public testing::Test {
 protected:
  // Each test gets its own temporary registry directory through XP_REGISTRY_DIR, so the hives
  // start empty and tests cannot see each other's keys.
  void SetUp() override {
    dir_ = xptest::MakeTempDir("xpreg");
    setenv("XP_REGISTRY_DIR", dir_.c_str(), 1);
  }

  // Arguments are taken by value because argv needs mutable char pointers into strings that live
  // until the spawn returns. stdout and stderr go to files in dir_ that are truncated on each run,
  // so out and err hold only this run's output.
  ToolRun Xpreg(std::vector<std::string> args) {
    std::string tool = XPREG_PATH;
    std::vector<char*> argv{tool.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string out = dir_ + "/out", err = dir_ + "/err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    ToolRun r;
    // waitpid blocks until the tool ends; the output files are read afterwards whether or not the
    // spawn succeeded.
    if (posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
  }

  std::string dir_;
};

TEST_F(XpregTest, AddThenQueryEachType) {
  // Each case adds value V with a type and raw --data text, then checks the query line. Type names
  // match in any case, integers print as lowercase hex, binary prints as uppercase hex pairs with
  // the separators dropped, and a multi-string loses its final \0 marker.
  struct Case {
    const char* type;
    const char* data;
    const char* shown;
  } cases[] = {
      {"REG_SZ", "héllo", "REG_SZ    héllo"},
      {"REG_EXPAND_SZ", "%HOME%/x", "REG_EXPAND_SZ    %HOME%/x"},
      {"REG_MULTI_SZ", "a\\0\\0b c\\0", "REG_MULTI_SZ    a\\0\\0b c"},
      {"REG_DWORD", "4294967295", "REG_DWORD    0xffffffff"},
      {"REG_DWORD", "0x1F", "REG_DWORD    0x1f"},
      {"reg_qword", "0x1122334455667788", "REG_QWORD    0x1122334455667788"},
      {"REG_BINARY", "0a, 1B ff", "REG_BINARY    0A1BFF"},
      {"REG_NONE", "", "REG_NONE    "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The add uses a backslash path and the query a slash path in another case, so both separators
    // and case-insensitive key and value names are exercised; the query shows the name as stored,
    // "V".
    ToolRun add = Xpreg({"add", "Software\\T", "V", "--type", c.type, "--data", c.data});
    ASSERT_EQ(add.code, 0) << add.err;
    ToolRun q = Xpreg({"query", "software/t", "v"});
    EXPECT_EQ(q.code, 0) << q.err;
    EXPECT_EQ(q.out, std::string("    V    ") + c.shown + "\n");
  }
  // Typed reads in the library agree with what the tool stored.
  ASSERT_EQ(Xpreg({"add", "HKCU\\Software\\T", "N", "--type", "REG_DWORD", "--data", "7"}).code, 0);
  XpRegistry key;
  ASSERT_EQ(key.Open(u"Software\\T", XpRegistryCurrentUser, XpRegistryRead), XpOk);
  EXPECT_EQ(key.GetInt(u"N", 0), 7);
}

TEST_F(XpregTest, QueryListsValuesThenSubkeysAndDeleteRemoves) {
  // Three spellings of the machine root are used (--machine, HKEY_LOCAL_MACHINE with slashes, and
  // HKLM), and all must land in one key.
  ASSERT_EQ(Xpreg({"add", "--machine", "Software\\Orvo Corporation\\Quillon\\Beta"}).code, 0);
  ASSERT_EQ(Xpreg({"add", "HKEY_LOCAL_MACHINE/software/orvo corporation/quillon/alpha"}).code, 0);
  // An empty value name sets the default value, which a query lists as "(Default)".
  ASSERT_EQ(Xpreg({"add", "HKLM\\Software\\Orvo Corporation\\Quillon", "", "--data", "dflt"}).code, 0);
  ASSERT_EQ(Xpreg({"add", "--machine", "Software\\Orvo Corporation\\Quillon", "Region", "--data", "JP"}).code, 0);
  ToolRun q = Xpreg({"query", "--machine", "SOFTWARE\\ORVO CORPORATION\\QUILLON"});
  EXPECT_EQ(q.code, 0);
  // Values come first, then a blank line, then the subkeys by full path. Subkeys are ordered
  // without regard to case (alpha before Beta), and each path keeps the case it was created with.
  EXPECT_EQ(q.out,
            "HKEY_LOCAL_MACHINE\\Software\\Orvo Corporation\\Quillon\n"
            "    (Default)    REG_SZ    dflt\n"
            "    Region    REG_SZ    JP\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\Software\\Orvo Corporation\\Quillon\\alpha\n"
            "HKEY_LOCAL_MACHINE\\Software\\Orvo Corporation\\Quillon\\Beta\n");
  EXPECT_EQ(Xpreg({"query", "Software\\Orvo Corporation"}).code, 1) << "the user hive has no such key";

  // Value names match without case; deleting a value that is already deleted exits 1.
  EXPECT_EQ(Xpreg({"delete", "--machine", "Software\\Orvo Corporation\\Quillon", "region"}).code, 0);
  EXPECT_EQ(Xpreg({"delete", "--machine", "Software\\Orvo Corporation\\Quillon", "Region"}).code, 1);
  EXPECT_EQ(Xpreg({"query", "--machine", "Software\\Orvo Corporation\\Quillon", "Region"}).code, 1);
  // Deleting a key removes its whole subtree, so Beta below it is gone too.
  EXPECT_EQ(Xpreg({"delete", "--machine", "Software\\Orvo Corporation"}).code, 0);
  EXPECT_EQ(Xpreg({"query", "--machine", "Software\\Orvo Corporation\\Quillon\\Beta"}).code, 1);
  EXPECT_EQ(Xpreg({"delete", "--machine", "Software\\Orvo Corporation"}).code, 1);
}

TEST_F(XpregTest, UsageErrorsExitWithTwo) {
  // Unknown commands, missing arguments and unknown types or options are all usage errors. So is
  // --data that does not fit the type: a DWORD above 4294967295, a negative one, or an odd count
  // of binary digits.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"query"},
      {"add", "K", "V", "--type", "REG_WHATEVER"},
      {"add", "K", "V", "--type", "REG_DWORD", "--data", "4294967296"},
      {"add", "K", "V", "--type", "REG_DWORD", "--data", "-1"},
      {"add", "K", "V", "--type", "REG_BINARY", "--data", "abc"},
      {"add", "K", "--data", "x"},
      {"add", "K", "V", "--data"},
      {"query", "K", "--bogus"},
      {"export", "K"},
      {"import"},
  };
  for (const auto& args : cases) {
    ToolRun r = Xpreg(args);
    // Streams the command word so that a failing case can be told apart from the others.
    EXPECT_EQ(r.code, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
  ToolRun help = Xpreg({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
  ToolRun version = Xpreg({"--version"});
  EXPECT_EQ(version.code, 0);
  // rfind with position 0 can only match at the start, so this checks that the output begins with
  // "xpreg ".
  EXPECT_EQ(version.out.rfind("xpreg ", 0), 0u);
}

TEST_F(XpregTest, ExportImportExportGivesTheSameBytes) {
  std::string data = XP_TOOLS_TEST_DATA;
  // The fixtures cover a UTF-16 file with a byte-order mark, the older REGEDIT4 header, and lines
  // continued with a backslash.
  for (const char* f : {"/utf16-bom.reg", "/regedit4.reg", "/continued.reg"}) {
    ToolRun r = Xpreg({"import", data + f});
    ASSERT_EQ(r.code, 0) << f << ": " << r.err;
  }
  ASSERT_EQ(Xpreg({"add", "--machine", "Software\\M", "x", "--type", "REG_BINARY", "--data", "00ff"}).code, 0);
  ToolRun first = Xpreg({"export", "Software", dir_ + "/one.reg"});
  ASSERT_EQ(first.code, 0) << first.err;
  std::string one = ReadAll(dir_ + "/one.reg");
  // The multi-string must come out as hex(7) bytes, and the non-ASCII text as a quoted string.
  EXPECT_NE(one.find("[HKEY_CURRENT_USER\\Software\\Old]\n\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"),
            std::string::npos)
      << one;
  EXPECT_NE(one.find("\"Region\"=\"Überall\""), std::string::npos);

  // Into an empty pair of hives, and out again.
  setenv("XP_REGISTRY_DIR", xptest::MakeTempDir("xpreg2").c_str(), 1);
  // dir_ still names the first directory, so the exported file is read from there while the import
  // goes into the fresh hives.
  ASSERT_EQ(Xpreg({"import", dir_ + "/one.reg"}).code, 0);
  ASSERT_EQ(Xpreg({"export", "SOFTWARE", dir_ + "/two.reg"}).code, 0);
  // Exporting what was imported must give identical bytes, so export followed by import is a fixed
  // point.
  EXPECT_EQ(ReadAll(dir_ + "/two.reg"), one);
  // "-" as the file name writes the export to stdout.
  ToolRun stdoutExport = Xpreg({"export", "software", "-"});
  EXPECT_EQ(stdoutExport.out, one);
  EXPECT_EQ(Xpreg({"export", "Nowhere", dir_ + "/three.reg"}).code, 1);
}

TEST_F(XpregTest, MalformedImportAppliesNothing) {
  std::string path = dir_ + "/bad.reg";
  std::ofstream(path) << "Windows Registry Editor Version 5.00\n\n"
                         "[HKEY_CURRENT_USER\\Software\\Good]\n"
                         "\"A\"=dword:00000001\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\Good]\n"
                         "\"B\"=dword:1x\n";
  ToolRun r = Xpreg({"import", path});
  // Exit 3 means the import failed, and the message names the file and the line.
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find(path + ":6: a dword needs"), std::string::npos) << r.err;
  // The valid user-hive section must not exist either, so the whole file is parsed before any
  // change is applied.
  EXPECT_EQ(Xpreg({"query", "Software\\Good"}).code, 1) << "the good part was applied";
  // A file that cannot be read also exits 3.
  EXPECT_EQ(Xpreg({"import", dir_ + "/missing.reg"}).code, 3);
}

}  // namespace
