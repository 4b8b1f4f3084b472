// The xpmutex tool as installers and scripts run it: a child process per call,
// against mutexes this test process holds.
#include "sync/XpNamedMutex.h"

#include "tests/support/XpChildProcess.h"
#include "tests/support/XpTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

class XpmutexTest : public testing::Test {
 protected:
  // Each test gets a fresh runtime directory, so mutexes left by one test are not seen by the
  // next.
  void SetUp() override {
    dir_ = xptest::MakeTempDir("xpmutex");
    setenv("XP_RUNTIME_DIR", dir_.c_str(), 1);
  }

  int Run(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
    args.insert(args.begin(), XPMUTEX_PATH);
    return xptest::RunChild(args, out, err);
  }

  // Reads the mutex's state without taking it. The default kAbsent stands if Query fails, and that
  // failure is reported.
  static XpNamedMutexState State(const std::string& name) {
    XpNamedMutexState state = XpNamedMutexState::kAbsent;
    EXPECT_EQ(XpNamedMutex::Query(name, &state), XpOk);
    return state;
  }

  std::string dir_;
};

TEST_F(XpmutexTest, RejectsMalformedCommandLines) {
  const std::vector<std::string> cases[] = {
      {},
      {"frobnicate"},
      {"probe"},
      {"probe", "a", "b"},
      {"hold"},
      {"hold", "--timeout"},
      {"hold", "--timeout", "soon", "N"},
      {"hold", "--timeout", "-1", "N"},
      {"hold", "N", "true"},  // COMMAND must follow --
      {"hold", "N", "--"},
  };
  for (const auto& args : cases) {
    std::string err;
    // Every malformed line must exit 2 and print usage to stderr. The timeout must be a
    // non-negative number, and a COMMAND must follow "--" and not be empty.
    EXPECT_EQ(Run(args, nullptr, &err), 2) << testing::PrintToString(args);
    EXPECT_NE(err.find("usage:"), std::string::npos);
  }
  std::string out;
  EXPECT_EQ(Run({"--help"}, &out), 0);
  EXPECT_NE(out.find("xpmutex probe NAME"), std::string::npos);
  EXPECT_EQ(Run({"--version"}, &out), 0);
  EXPECT_EQ(out, "xpmutex " + std::string(XP_VERSION_TEXT) + "\n");
}

TEST_F(XpmutexTest, ProbeTellsHeldFreeAndAbsent) {
  const std::string name = "Global\\OrvoZentavueViewerMutex";
  std::string out;
  // probe exit codes: 0 held, 1 free, 3 absent, each also printed as a word.
  EXPECT_EQ(Run({"probe", name}, &out), 3);
  EXPECT_EQ(out, "absent\n");
  XpNamedMutex m;
  ASSERT_EQ(m.Create(name), XpOk);
  EXPECT_EQ(Run({"probe", name}, &out), 1);
  EXPECT_EQ(out, "free\n");
  // Wait(0) takes ownership without blocking.
  ASSERT_EQ(m.Wait(0), XpOk);
  EXPECT_EQ(Run({"probe", name}, &out), 0);
  EXPECT_EQ(out, "held\n");
  ASSERT_EQ(m.Release(), XpOk);
}

TEST_F(XpmutexTest, HoldRunsTheCommandWhileOwningAndPassesItsStatusOn) {
  const std::string name = "/opt/quillon/setup";
  std::string out;
  // The command sees the mutex held: a nested probe reports it.
  EXPECT_EQ(Run({"hold", name, "--", XPMUTEX_PATH, "probe", name}, &out), 0);
  EXPECT_EQ(out, "held\n");
  // No shell: the metacharacters reach the program untouched.
  EXPECT_EQ(Run({"hold", name, "--", "printf", "%s|", "a b", "$HOME;", "`x`"}, &out), 0);
  EXPECT_EQ(out, "a b|$HOME;|`x`|");
  // The command's exit status is passed on. Death by a signal gives 128 plus the signal number, as
  // a shell would report it, and a program that cannot start gives 127.
  EXPECT_EQ(Run({"hold", name, "--", "sh", "-c", "exit 7"}), 7);
  EXPECT_EQ(Run({"hold", name, "--", "sh", "-c", "kill -TERM $$"}), 128 + SIGTERM);
  std::string err;
  EXPECT_EQ(Run({"hold", name, "--", "/nonexistent/program"}, nullptr, &err), 127);
  EXPECT_NE(err.find("cannot run"), std::string::npos);
  // Released cleanly every time, and nobody keeps it open.
  EXPECT_EQ(State(name), XpNamedMutexState::kAbsent);
}

TEST_F(XpmutexTest, HoldTimesOutWithoutRunningTheCommand) {
  XpNamedMutex m;
  ASSERT_EQ(m.Create("busy"), XpOk);
  ASSERT_EQ(m.Wait(0), XpOk);
  const std::string marker = dir_ + "/ran";
  for (const char* timeout : {"0", "0.05"}) {
    std::string err;
    // This process holds the mutex, so the tool must give up both at once ("0") and after a
    // fractional wait ("0.05"), exiting 1. The marker file never appearing proves the command did
    // not run.
    EXPECT_EQ(Run({"hold", "--timeout", timeout, "busy", "--", "touch", marker}, nullptr, &err), 1);
    EXPECT_NE(err.find("timed out"), std::string::npos);
  }
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);
  ASSERT_EQ(m.Release(), XpOk);
}

TEST_F(XpmutexTest, HoldTakesOverAnAbandonedMutexAndReleasesItCleanly) {
  XpNamedMutex m;
  ASSERT_EQ(m.Create("debris"), XpOk);
  ASSERT_EQ(m.Wait(0), XpOk);
  // Closing while it is owned abandons the mutex. Reopening keeps the mutex in existence, so the
  // tool finds it abandoned, warns on stderr, and still runs the command.
  m.Close();  // owner gone without releasing
  ASSERT_EQ(m.Create("debris"), XpOk);
  std::string err;
  EXPECT_EQ(Run({"hold", "--timeout", "5", "debris", "--", "true"}, nullptr, &err), 0);
  EXPECT_NE(err.find("abandoned"), std::string::npos);
  // This process can then take the mutex, so the tool released it.
  EXPECT_EQ(m.Wait(0), XpOk);
  EXPECT_EQ(m.Release(), XpOk);
}

TEST_F(XpmutexTest, HoldWithoutCommandOwnsUntilSignalled) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    xptest::ChildProcess hold({XPMUTEX_PATH, "hold", "Global\\installer"});
    ASSERT_TRUE(hold.Started());
    // The child takes the mutex some time after it starts, so this polls for up to 10 s.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (State("Global\\installer") != XpNamedMutexState::kHeld &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(State("Global\\installer"), XpNamedMutexState::kHeld);
    hold.Signal(signal);
    // SIGTERM and SIGINT each end hold with exit status 0.
    EXPECT_EQ(hold.Wait(10000), 0);
    XpNamedMutex m;
    ASSERT_EQ(m.Create("Global\\installer"), XpOk);
    EXPECT_EQ(m.Wait(0), XpOk);  // released, not abandoned
    EXPECT_EQ(m.Release(), XpOk);
  }
}

}  // namespace
