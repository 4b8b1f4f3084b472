// Named mutexes: existence, ownership, abandonment, in one process and
// across processes (the helper executable reports by its exit code).
#include "sync/XpNamedMutex.h"

#include "tests/support/XpChildProcess.h"
#include "tests/support/XpTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every test gets runtime folders of its own.
class XpNamedMutexTest : public testing::Test {
 protected:
  // A runtime folder of its own per test keeps names from meeting leftovers of other tests; helper
  // children inherit it through the environment.
  void SetUp() override { setenv("XP_RUNTIME_DIR", xptest::MakeTempDir("mutex").c_str(), 1); }

  // Returns Create's existed flag; a failed Create counts as a test failure tagged with the name.
  static bool Existed(const std::string& name, XpNamedMutex& handle) {
    bool existed = true;
    EXPECT_EQ(handle.Create(name, &existed), XpOk) << name;
    return existed;
  }
  static XpNamedMutexState State(const std::string& name) {
    XpNamedMutexState state = XpNamedMutexState::kAbsent;
    EXPECT_EQ(XpNamedMutex::Query(name, &state), XpOk);
    return state;
  }
};

TEST_F(XpNamedMutexTest, ExistsOnlyWhileSomeHandleIsOpen) {
  XpNamedMutex a, b, c;
  // a creates the mutex; b then opens the existing one.
  EXPECT_FALSE(Existed("/opt/quillon/announce", a));
  EXPECT_TRUE(Existed("/opt/quillon/announce", b));
  a.Close();
  EXPECT_TRUE(Existed("/opt/quillon/announce", c));  // b still open
  b.Close();
  c.Close();
  // The files are still on disk; nobody has a handle, so it is new again.
  EXPECT_FALSE(Existed("/opt/quillon/announce", a));
}

TEST_F(XpNamedMutexTest, NamesMapToDistinctMutexes) {
  // Names that differ only after a 300-character common head must still map to different mutexes.
  const std::string longHead(300, 'x');
  struct Case {
    std::string first, second;
    bool same;
  } cases[] = {
      {"a/b", "a%2Fb", false},  // the encoding must not merge names
      {"a.b", "a%2Eb", false},
      {"ABC", "abc", false},  // names are case-sensitive
      {"X", "Global\\X", false},
      {"X", "Local\\X", true},
      {"global\\X", "Global\\X", false},  // the prefix is case-sensitive
      {longHead + "1", longHead + "2", false},
      {"ünïcødé/名前", "ünïcødé/名前", true},
  };
  // Both handles go away at the end of each iteration; this matters because "X" is the first name
  // of two cases and must be new both times.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first.substr(0, 20) + " | " + c.second.substr(0, 20));
    XpNamedMutex first, second;
    EXPECT_FALSE(Existed(c.first, first));
    // The second name reports existing only when it maps to the same mutex as the first.
    EXPECT_EQ(Existed(c.second, second), c.same);
  }
}

TEST_F(XpNamedMutexTest, EmptyNamesAndClosedHandlesAreRefused) {
  // A name that is only a prefix counts as empty.
  for (const char* name : {"", "Global\\", "Local\\"}) {
    XpNamedMutex m;
    EXPECT_EQ(m.Create(name), XpErrFailed) << name;
    EXPECT_FALSE(m.IsOpen());
  }
  XpNamedMutex closed;
  EXPECT_EQ(closed.Wait(0), XpErrInvalidHandle);
  EXPECT_EQ(closed.Release(), XpErrInvalidHandle);
  XpNamedMutexState state;
  EXPECT_EQ(XpNamedMutex::Query("", &state), XpErrFailed);
}

TEST_F(XpNamedMutexTest, OwnerWaitsAgainAndReleasesAsOften) {
  XpNamedMutex m;
  ASSERT_EQ(m.Create("recursive"), XpOk);
  ASSERT_EQ(m.Wait(0), XpOk);
  // The recursion count is now 2; -1 waits without a time limit.
  ASSERT_EQ(m.Wait(-1), XpOk);  // must not deadlock on its own lock
  auto otherThreadGetsIt = [] {
    XpNamedMutex other;
    EXPECT_EQ(other.Create("recursive"), XpOk);
    XpResult r = other.Wait(0);
    if (r == XpOk) {
      EXPECT_EQ(other.Release(), XpOk);
    }
    return r == XpOk;
  };
  // After one release the count is 1, so the other thread's Wait(0) must fail.
  ASSERT_EQ(m.Release(), XpOk);
  bool got = true;
  // Joining at once means got is read only after the thread has finished.
  std::thread([&] { got = otherThreadGetsIt(); }).join();
  EXPECT_FALSE(got);  // one level still held
  ASSERT_EQ(m.Release(), XpOk);
  std::thread([&] { got = otherThreadGetsIt(); }).join();
  EXPECT_TRUE(got);
  EXPECT_EQ(m.Release(), XpErrNotOwner);  // nothing left to release
}

TEST_F(XpNamedMutexTest, OnlyTheOwningThreadReleases) {
  XpNamedMutex a, b;
  ASSERT_EQ(a.Create("owner"), XpOk);
  ASSERT_EQ(b.Create("owner"), XpOk);
  ASSERT_EQ(a.Wait(0), XpOk);
  XpResult fromOtherThread = XpOk;
  // Even the handle that took ownership is refused when Release comes from another thread.
  std::thread([&] { fromOtherThread = a.Release(); }).join();
  EXPECT_EQ(fromOtherThread, XpErrNotOwner);
  // Handles of one process share the object: release through the other one.
  EXPECT_EQ(b.Release(), XpOk);
  // b's release already brought the count to zero.
  EXPECT_EQ(a.Release(), XpErrNotOwner);
}

TEST_F(XpNamedMutexTest, OwnerGoingAwayAbandons) {
  struct Case {
    const char* what;
    bool byThreadExit;
  } cases[] = {{"owning thread ends", true}, {"last handle closed while owned", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own name, so the abandoned mark of the first case cannot affect the
    // second.
    const std::string name = std::string("abandon-") + (c.byThreadExit ? "thread" : "close");
    XpNamedMutex keeper;  // keeps the object alive across the thread's end
    ASSERT_EQ(keeper.Create(name), XpOk);
    if (c.byThreadExit) {
      std::thread([&] {
        XpNamedMutex m;
        ASSERT_EQ(m.Create(name), XpOk);
        ASSERT_EQ(m.Wait(0), XpOk);
        m.Close();  // keeper's handle stays: ownership ends with the thread
      }).join();
    } else {
      // Here keeper closes first so that m holds the last handle; closing m while it owns the
      // mutex abandons it, and the test expects that mark to survive until keeper reopens it.
      keeper.Close();
      XpNamedMutex m;
      ASSERT_EQ(m.Create(name), XpOk);
      ASSERT_EQ(m.Wait(0), XpOk);
      m.Close();
      ASSERT_EQ(keeper.Create(name), XpOk);
    }
    EXPECT_EQ(keeper.Wait(0), XpErrAbandoned);  // owned, with the warning
    // An abandoned ownership is still real ownership and releases normally.
    EXPECT_EQ(keeper.Release(), XpOk);
    EXPECT_EQ(keeper.Wait(0), XpOk);  // a clean release clears it
    EXPECT_EQ(keeper.Release(), XpOk);
  }
}

TEST_F(XpNamedMutexTest, TimedWaitGivesUpOrGetsTheRelease) {
  XpNamedMutex holder;
  ASSERT_EQ(holder.Create("timed"), XpOk);
  // 0 at start, 1 once the owner holds the mutex, 2 once the waiter has seen its two time-outs.
  std::atomic<int> phase{0};
  std::thread owner([&] {
    ASSERT_EQ(holder.Wait(0), XpOk);
    phase = 1;
    while (phase != 2) std::this_thread::yield();
    // The 30 ms keep the mutex held while the waiter starts Wait(10000), so its success comes from
    // this release and not from a free mutex.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(holder.Release(), XpOk);
  });
  while (phase != 1) std::this_thread::yield();
  XpNamedMutex waiter;
  ASSERT_EQ(waiter.Create("timed"), XpOk);
  EXPECT_EQ(waiter.Wait(0), XpErrTimeout);
  // Fails because the owner holds on until phase 2.
  EXPECT_EQ(waiter.Wait(20), XpErrTimeout);
  phase = 2;
  EXPECT_EQ(waiter.Wait(10000), XpOk);
  EXPECT_EQ(waiter.Release(), XpOk);
  owner.join();
}

TEST_F(XpNamedMutexTest, QueryReportsWithoutChangingState) {
  EXPECT_EQ(State("query"), XpNamedMutexState::kAbsent);
  // The prefixed name is queried separately; neither exists yet.
  EXPECT_EQ(State("Global\\query"), XpNamedMutexState::kAbsent);
  XpNamedMutex m;
  ASSERT_EQ(m.Create("query"), XpOk);
  EXPECT_EQ(State("query"), XpNamedMutexState::kFree);
  ASSERT_EQ(m.Wait(0), XpOk);
  EXPECT_EQ(State("query"), XpNamedMutexState::kHeld);
  ASSERT_EQ(m.Release(), XpOk);
  m.Close();
  // Absent again once the last handle is closed, which also shows that the earlier queries created
  // nothing.
  EXPECT_EQ(State("query"), XpNamedMutexState::kAbsent);
}

TEST(XpNamedMutexConcurrencyTest, ThreadsExcludeEachOther) {
  setenv("XP_RUNTIME_DIR", xptest::MakeTempDir("mutex").c_str(), 1);
  constexpr int kThreads = 4, kRounds = 200;
  int counter = 0;  // plain int: the mutex is the only protection
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      XpNamedMutex m;
      // All four threads open the same name, each through its own handle.
      if (m.Create("Global\\counter") != XpOk) ++failures;
      for (int i = 0; i < kRounds; ++i) {
        // Alternates unbounded waits and 10 s waits to cover both paths.
        if (m.Wait(i % 2 == 0 ? -1 : 10000) != XpOk) {
          ++failures;
          continue;
        }
        // Read, yield, write widens the race window, so any lapse in exclusion loses increments
        // and the total falls short of 4 × 200 = 800.
        int seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
        if (m.Release() != XpOk) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(counter, kThreads * kRounds);
}

// ---------------------------------------------------------------------------
// Across processes.

class XpNamedMutexProcessTest : public XpNamedMutexTest {
 protected:
  static int Helper(const std::vector<std::string>& args) {
    // RunChild bounds the helper by its default time-out and returns the helper's exit code, or
    // -1.
    std::vector<std::string> argv{XP_NAMED_MUTEX_HELPER};
    argv.insert(argv.end(), args.begin(), args.end());
    return xptest::RunChild(argv);
  }
};

TEST_F(XpNamedMutexProcessTest, ParentHoldsChildWaitsInVain) {
  // Plain, machine-wide and path-like names containing a space must all be shared across
  // processes.
  for (std::string name : {"plain", "Global\\machine-wide", "/usr/bin/quillon announce"}) {
    SCOPED_TRACE(name);
    XpNamedMutex m;
    ASSERT_EQ(m.Create(name), XpOk);
    EXPECT_EQ(Helper({"create", name}), 11);  // it exists for the child
    ASSERT_EQ(m.Wait(0), XpOk);
    // The helper's codes: 1 timed out, 0 owned and released cleanly, 4 owned but abandoned, 10
    // created, 11 existed.
    EXPECT_EQ(Helper({"try", name, "0"}), 1);
    EXPECT_EQ(Helper({"try", name, "50"}), 1);
    ASSERT_EQ(m.Release(), XpOk);
    EXPECT_EQ(Helper({"try", name, "0"}), 0);
    m.Close();
    EXPECT_EQ(Helper({"create", name}), 10);  // gone with the last handle
  }
}

TEST_F(XpNamedMutexProcessTest, ChildGetsItWhenParentReleasesDuringItsWait) {
  XpNamedMutex m;
  ASSERT_EQ(m.Create("handover"), XpOk);
  ASSERT_EQ(m.Wait(0), XpOk);
  // The child waits up to 20 s; the 50 ms sleep gives it time to be blocked in that wait before
  // the parent releases.
  xptest::ChildProcess child({XP_NAMED_MUTEX_HELPER, "try", "handover", "20000"});
  ASSERT_TRUE(child.Started());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(m.Release(), XpOk);
  EXPECT_EQ(child.Wait(20000), 0);
}

TEST_F(XpNamedMutexProcessTest, OwnerKilledLeavesItAbandoned) {
  XpNamedMutex m;
  ASSERT_EQ(m.Create("killed"), XpOk);
  // The helper takes the mutex and kills itself with SIGKILL while owning it; Wait reports 128
  // plus that signal's number.
  EXPECT_EQ(Helper({"die", "killed"}), 128 + 9);
  EXPECT_EQ(m.Wait(0), XpErrAbandoned);
  EXPECT_EQ(m.Release(), XpOk);
  EXPECT_EQ(Helper({"try", "killed", "0"}), 0);  // cleanly released now
  // ... and the other way round: the child takes over the parent's debris.
  ASSERT_EQ(m.Wait(0), XpOk);
  m.Close();  // abandons
  // The parent closed its last handle while owning the mutex, so the child gets it with the
  // abandoned mark and exits 4.
  EXPECT_EQ(Helper({"try", "killed", "0"}), 4);
}

TEST_F(XpNamedMutexProcessTest, OfManySimultaneousCreatorsExactlyOneCreates) {
  constexpr int kChildren = 20;
  std::vector<std::unique_ptr<xptest::ChildProcess>> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(std::make_unique<xptest::ChildProcess>(
        std::vector<std::string>{XP_NAMED_MUTEX_HELPER, "race", "Global\\race"}));
    ASSERT_TRUE(children.back()->Started());
  }
  // All children are started before any gets its go byte, so their Create calls fall as close
  // together as possible.
  for (auto& c : children) ASSERT_TRUE(c->WriteStdin("g"));
  int created = 0, existed = 0;
  for (auto& c : children) {
    // Each child answers one byte, 'c' or 'e'; an empty or different reply counts as neither and
    // spoils the totals.
    std::string report = c->ReadStdout(1, 20000);
    created += report == "c";
    existed += report == "e";
  }
  // Closing stdin ends each child's read loop; the children held their handles until now, so every
  // later creator saw the mutex existing.
  for (auto& c : children) c->CloseStdin();
  // On a failure, the child's stderr is printed with it.
  for (auto& c : children) EXPECT_EQ(c->Wait(20000), 0) << c->Stderr();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(existed, kChildren - 1);
}

}  // namespace
