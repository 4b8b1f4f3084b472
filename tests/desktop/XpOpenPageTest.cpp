// Opening a page: the strict allow-list, and the opener started with the
// address as its one argument (XP_OPEN_COMMAND points at a recorder script).
#include "desktop/XpOpenPage.h"

#include "tests/support/XpTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(XpOpenPageTest, AcceptsPlainHttpAndHttpsAddresses) {
  for (const char* address : {
           "http://example.com",
           "https://www.example.com/news/2024/announce.html?lang=en&id=20240131001#top",
           "HTTPS://EXAMPLE.COM/",
           "http://localhost:8080/a%20b",
           "http://[::1]:443/x",
           "http://192.0.2.1/",
           "https://xn--bcher-kva.example/",
           "https://example.com/a?q=$(id);x&'quoted'",  // inert without a shell
       }) {
    EXPECT_TRUE(XpIsOpenablePageAddress(address)) << address;
  }
  EXPECT_TRUE(XpIsOpenablePageAddress("http://e.com/" + std::string(kXpMaxPageAddress - 13, 'a')));
}

TEST(XpOpenPageTest, RefusesEverythingElse) {
  const std::string hostile[] = {
      "",
      "file:///etc/passwd",
      "smb://server/share",
      "javascript:alert(1)",
      "data:text/html,<script>alert(1)</script>",
      "mailto:someone@example.com",
      "ftp://example.com/",
      "-http://example.com",
      "--help",
      "http:example.com",       // no "//"
      "http:///etc/passwd",     // no host
      "https://",
      "http://:80/",
      "http://-oProxyCommand=x/",
      "http://user:secret@example.com/",  // user information
      "http://example.com@evil.example/",
      "http://example.com:99999/",
      "http://example.com:/",
      " http://example.com",
      "http://example.com/a b",
      "http://example.com/\tx",
      "http://example.com/\nx",
      "http://example.com/\r\nSet-Cookie: x",
      std::string("http://example.com/\0x", 21),
      "http://example.com/\x7f",
      "http://exämple.com/",
      "http://example.com/\"quoted\"",
      "http://example.com/<tag>",
      "http://example.com/`id`",
      "http://example.com/a|b",
      "http:\\\\example.com\\",
      "http://example.com/%zz",
      "http://example.com/%4",
      "http://e.com/" + std::string(kXpMaxPageAddress - 12, 'a'),  // one byte too long
  };
  for (const auto& address : hostile) {
    EXPECT_FALSE(XpIsOpenablePageAddress(address)) << testing::PrintToString(address);
  }
}

class XpOpenPageProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = xptest::MakeTempDir("open");
    record_ = dir_ + "/record";
    recorder_ = dir_ + "/recorder";
    // Argument count, then each argument in brackets, then its pid; written
    // to a side file and renamed so the test never reads half a record.
    std::ofstream(recorder_) << "#!/bin/sh\n"
                                "{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; echo $$; }"
                                " > \"$XP_TEST_RECORD.part\"\n"
                                "mv \"$XP_TEST_RECORD.part\" \"$XP_TEST_RECORD\"\n"
                                "exec sleep \"${XP_TEST_LINGER:-0}\"\n";
    ::chmod(recorder_.c_str(), 0700);
    setenv("XP_OPEN_COMMAND", recorder_.c_str(), 1);
    setenv("XP_TEST_RECORD", record_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XP_OPEN_COMMAND");
    unsetenv("XP_TEST_LINGER");
  }

  // The record, once there (at most 10 s).
  std::string Record() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::access(record_.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream in(record_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_, record_, recorder_;
};

TEST_F(XpOpenPageProcessTest, PassesTheAddressAsItsOneArgumentWithoutWaiting) {
  setenv("XP_TEST_LINGER", "30", 1);  // a browser that stays open
  const char16_t address[] = u"https://example.com/a?q=$(id);x&b='c'";
  ASSERT_EQ(XpOpenPage(address), XpOk);
  std::string record = Record();
  std::string expected = "1\n[https://example.com/a?q=$(id);x&b='c']\n";
  ASSERT_EQ(record.substr(0, expected.size()), expected);
  pid_t opener = std::stoi(record.substr(expected.size()));
  // Still running, yet not our child: we neither waited nor left a zombie.
  EXPECT_EQ(::kill(opener, 0), 0);
  EXPECT_EQ(::waitpid(opener, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ::kill(opener, SIGKILL);
}

TEST_F(XpOpenPageProcessTest, RefusedAddressesStartNothing) {
  for (const char16_t* address : {u"file:///etc/passwd", u"javascript:alert(1)", u"http://x/\u00e9",
                                  u"-http://example.com", u"smb://server/share"}) {
    EXPECT_EQ(XpOpenPage(address), XpErrNotAllowed);
  }
  // The recorder runs for the next good address only.
  ASSERT_EQ(XpOpenPage(u"http://example.com/"), XpOk);
  EXPECT_EQ(Record().substr(0, 24), "1\n[http://example.com/]\n");
}

TEST_F(XpOpenPageProcessTest, AnOpenerThatCannotStartFails) {
  for (const std::string& command : {dir_ + "/missing", std::string("no-such-opener-anywhere"), dir_}) {
    setenv("XP_OPEN_COMMAND", command.c_str(), 1);
    EXPECT_EQ(XpOpenPage(u"http://example.com/"), XpErrFailed) << command;
  }
}

}  // namespace
