// The suite coordination guards: the instance name, the instance decision,
// the installer and initialisation-tool probes against another process
// (xpmutex holds the mutex there), and reaching the first copy.
#include "app/SfAppMutexChecker.h"

#include "tests/support/XpChildProcess.h"
#include "tests/support/XpTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

class SfAppMutexCheckerTest : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    setenv("XP_RUNTIME_DIR", xptest::MakeTempDir("guards").c_str(), 1);
  }

  static XpNamedMutexState State(const char* name) {
    XpNamedMutexState state = XpNamedMutexState::kAbsent;
    EXPECT_EQ(XpNamedMutex::Query(name, &state), XpOk);
    return state;
  }

  // Another process that owns `name` until the returned child is destroyed.
  static std::unique_ptr<xptest::ChildProcess> HoldElsewhere(const char* name) {
    auto holder = std::make_unique<xptest::ChildProcess>(
        std::vector<std::string>{XPMUTEX_PATH, "hold", name});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (State(name) != XpNamedMutexState::kHeld && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(State(name), XpNamedMutexState::kHeld) << holder->Stderr();
    return holder;
  }
};

TEST_F(SfAppMutexCheckerTest, InstanceNameLowersOnlyAsciiCapitalsAndTurnsBackslashes) {
  const std::u16string longPath = u"/" + std::u16string(300, u'A');
  struct Case {
    XpString path;
    bool global;
    XpString name;
  } cases[] = {
      {u"/Opt/Quillon/QLNAnnounce", false, u"/opt/quillon/qlnannounce"},
      {u"/Opt/Quillon/QLNAnnounce", true, u"Global\\/opt/quillon/qlnannounce"},
      {u"C:\\Program Files\\Orvo\\QLN.EXE", false, u"c:/program files/orvo/qln.exe"},
      {u"/opt/ÉCOLE/Ärger", false, u"/opt/École/Ärger"},  // no case folding beyond A-Z
      {XpString(longPath.data(), longPath.size()), false,
       XpString((u"/" + std::u16string(259, u'a')).c_str())},  // at most 260 characters
      {u"", true, u"Global\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InstanceMutex::NameFor(c.path, c.global).ToUtf8(), c.name.ToUtf8());
  }
}

TEST_F(SfAppMutexCheckerTest, OneInstancePerPathWhateverItsCapitals) {
  InstanceMutex first(u"/Opt/Quillon/QLNAnnounce", false);
  InstanceMutex sameLowered(u"/opt/quillon/qlnannounce", false);
  InstanceMutex otherPath(u"/opt/quillon2/qlnannounce", false);
  InstanceMutex otherNamespace(u"/opt/quillon/qlnannounce", true);
  EXPECT_TRUE(first.createdNew);
  EXPECT_FALSE(sameLowered.createdNew);
  EXPECT_TRUE(otherPath.createdNew);
  EXPECT_TRUE(otherNamespace.createdNew);
  EXPECT_TRUE(first.handle.IsOpen());
  EXPECT_TRUE(sameLowered.handle.IsOpen());  // stays open either way

  // A copy in another process, spelled in capitals, holds it.
  InstanceMutex elsewhere(u"/OPT/QUILLON/QLNANNOUNCE2", false);
  elsewhere.handle.Close();
  auto holder = HoldElsewhere("/opt/quillon/qlnannounce2");
  InstanceMutex second(u"/Opt/Quillon/QLNAnnounce2", false);
  EXPECT_FALSE(second.createdNew);
}

TEST_F(SfAppMutexCheckerTest, OnlyTheFirstCheckerOfThisExecutableIsFirst) {
  auto first = std::make_unique<SfAppMutexChecker>(false);
  EXPECT_TRUE(first->IsFirstInstance());
  {
    SfAppMutexChecker second(false);
    EXPECT_FALSE(second.IsFirstInstance());
  }
  first.reset();  // closes the instance mutex
  SfAppMutexChecker third(false);
  EXPECT_TRUE(third.IsFirstInstance());
  SfAppMutexChecker machineWide(true);  // another namespace, another mutex
  EXPECT_TRUE(machineWide.IsFirstInstance());
}

TEST_F(SfAppMutexCheckerTest, ProbesSayBusyOnlyWhileAnotherProcessOwnsTheMutex) {
  struct Guard {
    const char* name;
    bool (SfAppMutexChecker::*check)();
  } guards[] = {{kSfInstallerMutexName, &SfAppMutexChecker::CheckInstallerMutex},
                {kSfInitToolMutexName, &SfAppMutexChecker::CheckInitToolMutex}};
  for (const auto& g : guards) {
    SCOPED_TRACE(g.name);
    {
      SfAppMutexChecker checker(false);
      EXPECT_TRUE((checker.*g.check)());  // nobody has it
      EXPECT_EQ(State(g.name), XpNamedMutexState::kFree);  // open, never owned
    }
    {
      XpNamedMutex openOnly;  // exists, owned by nobody
      ASSERT_EQ(openOnly.Create(g.name), XpOk);
      SfAppMutexChecker checker(false);
      EXPECT_TRUE((checker.*g.check)());
      EXPECT_EQ(State(g.name), XpNamedMutexState::kFree);  // the probe let go again
    }
    {
      XpNamedMutex keeper;
      ASSERT_EQ(keeper.Create(g.name), XpOk);
      std::thread([&] {  // an owner that went away: abandoned
        XpNamedMutex m;
        ASSERT_EQ(m.Create(g.name), XpOk);
        ASSERT_EQ(m.Wait(0), XpOk);
      }).join();
      SfAppMutexChecker checker(false);
      EXPECT_TRUE((checker.*g.check)());
      EXPECT_EQ(keeper.Wait(0), XpOk);  // taken over and cleanly released
      EXPECT_EQ(keeper.Release(), XpOk);
    }
    {
      auto holder = HoldElsewhere(g.name);
      SfAppMutexChecker checker(false);
      EXPECT_FALSE((checker.*g.check)());
      holder.reset();
      EXPECT_EQ(State(g.name), XpNamedMutexState::kAbsent);  // its handle was closed
    }
  }
}

TEST_F(SfAppMutexCheckerTest, SecondCopyReachesTheMarkedFirst) {
  std::atomic<int> activations{0};
  std::atomic<XpWindowHandle> window{0};
  XpActivation::SetHandler([&](XpWindowHandle w) {
    window = w;
    ++activations;
  });
  SfAppMutexChecker checker(false);
  EXPECT_FALSE(checker.ActivateRunningInstance(0));  // nothing marked yet
  EXPECT_TRUE(checker.MarkInstanceWindow(0x42));
  EXPECT_TRUE(checker.ActivateRunningInstance(5));  // under this executable's name
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(window, 0x42u);
  EXPECT_FALSE(XpActivation::ActivateOther(SfAppMutexChecker::ExecutableName() + u"x", 0));
  XpActivation::Stop();
  XpActivation::SetHandler(nullptr);
}

}  // namespace
