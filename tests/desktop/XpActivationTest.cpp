// Bringing the first copy to the front: through the socket across processes,
// and through the X11 property under a private Xvfb (skipped without it).
#include "desktop/XpActivation.h"

#include "tests/support/XpChildProcess.h"
#include "tests/support/XpTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// No test may reach the user's display.
class XpActivationTest : public testing::Test {
 protected:
  // Both display variables are cleared so nothing here can reach the user's session, and each test
  // gets its own runtime folder, so a socket left by another test or run is never found by
  // ActivateOther.
  void SetUp() override {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("XP_RUNTIME_DIR", xptest::MakeTempDir("activation").c_str(), 1);
  }
  // The handler is dropped after Stop so that a lambda capturing a finished test's locals cannot
  // be called later.
  void TearDown() override {
    XpActivation::Stop();
    XpActivation::SetHandler(nullptr);
  }

  // The helper reports on stdout and runs until its stdin ends, so callers read its "ready" line
  // before activating and close stdin to let it exit.
  static std::unique_ptr<xptest::ChildProcess> StartFirstCopy(const char* how, const char* app) {
    auto child = std::make_unique<xptest::ChildProcess>(
        std::vector<std::string>{XP_ACTIVATION_HELPER, how, app});
    EXPECT_TRUE(child->Started());
    return child;
  }
};

TEST_F(XpActivationTest, SecondCopyReachesTheFirstThroughItsSocket) {
  auto first = StartFirstCopy("serve", "QLNAnnounce");
  // Waiting for "ready" means the child has already marked itself; activating before that could
  // find no listener and return false.
  ASSERT_EQ(first->ReadLine(10000), "ready\n") << first->Stderr();
  EXPECT_TRUE(XpActivation::ActivateOther(u"QLNAnnounce", 5));
  EXPECT_EQ(first->ReadLine(10000), "activated\n");
  // A different application name finds no listener, even while the first copy is serving.
  EXPECT_FALSE(XpActivation::ActivateOther(u"QLNAnnounce2", 0));  // another program
  first->CloseStdin();
  EXPECT_EQ(first->Wait(10000), 0);
  // Once the child has exited, its name no longer answers.
  EXPECT_FALSE(XpActivation::ActivateOther(u"QLNAnnounce", 0));  // gone with it
}

TEST_F(XpActivationTest, ASocketLeftByACopyThatDiedIsTakenOver) {
  auto dead = StartFirstCopy("die", "Announce");
  // The "die" helper marks itself and then kills itself with SIGKILL, so the expected status is
  // 128 plus the signal number, and its socket is left behind.
  EXPECT_EQ(dead->Wait(10000), 128 + SIGKILL);
  // Nobody listens behind the stale socket, so activation reports false.
  EXPECT_FALSE(XpActivation::ActivateOther(u"Announce", 0));
  // The new copy prints "ready" only when Mark succeeded (the helper exits 3 otherwise), which
  // shows the stale socket was taken over.
  auto next = StartFirstCopy("serve", "Announce");
  ASSERT_EQ(next->ReadLine(10000), "ready\n") << next->Stderr();
  // A live copy's socket is left alone: this process cannot take the name.
  EXPECT_FALSE(XpActivation::Mark(0, u"Announce"));
  EXPECT_TRUE(XpActivation::ActivateOther(u"Announce", 5));
  EXPECT_EQ(next->ReadLine(10000), "activated\n");
}

TEST_F(XpActivationTest, NamesThatAreNotFileNamesStillWork) {
  // The name holds a parent-folder step, a slash, a space and a non-ASCII letter, and the two
  // copies must still find each other.
  auto first = StartFirstCopy("serve", "../odd name/ü");
  ASSERT_EQ(first->ReadLine(10000), "ready\n") << first->Stderr();
  EXPECT_TRUE(XpActivation::ActivateOther(u"../odd name/ü", 5));
  EXPECT_EQ(first->ReadLine(10000), "activated\n");
}

// This test uses no fixture, so it sets up the same environment in place; activating its own name
// reaches its own handler.
TEST(XpActivationConcurrencyTest, HandlerGetsTheWindowMarkedLast) {
  unsetenv("DISPLAY");
  setenv("XP_RUNTIME_DIR", xptest::MakeTempDir("activation").c_str(), 1);
  std::atomic<XpWindowHandle> seen{0};
  std::atomic<int> calls{0};
  XpActivation::SetHandler([&](XpWindowHandle window) {
    seen = window;
    ++calls;
  });
  ASSERT_TRUE(XpActivation::Mark(0, u"Self"));
  // Marking again replaces the window, so the single call delivers 0x1234, not 0.
  ASSERT_TRUE(XpActivation::Mark(0x1234, u"Self"));  // a second dialog
  EXPECT_TRUE(XpActivation::ActivateOther(u"Self", 5));
  EXPECT_EQ(seen, 0x1234u);
  EXPECT_EQ(calls, 1);
  XpActivation::Stop();
  XpActivation::SetHandler(nullptr);
  // After Stop there is no listener left for the name.
  EXPECT_FALSE(XpActivation::ActivateOther(u"Self", 0));
}

// ---------------------------------------------------------------------------
// X11, on a private Xvfb without a window manager.

class XpActivationX11Test : public XpActivationTest {
 protected:
  void SetUp() override {
    XpActivationTest::SetUp();
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    // -displayfd 1: Xvfb picks a free display and prints its number when ready.
    xvfb_ = std::make_unique<xptest::ChildProcess>(std::vector<std::string>{
        "/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "320x240x24"});
    std::string number = xvfb_->ReadLine(15000);
    // A line without its newline means a timeout or an early exit; for example, "5\n" becomes
    // display ":5".
    if (number.empty() || number.back() != '\n') GTEST_SKIP() << "Xvfb did not start: " << xvfb_->Stderr();
    display_ = ":" + number.substr(0, number.size() - 1);
    // Children started later, such as the "window" helper, inherit this DISPLAY and connect to
    // this server.
    setenv("DISPLAY", display_.c_str(), 1);
    d_ = XOpenDisplay(display_.c_str());
    ASSERT_NE(d_, nullptr);
  }
  void TearDown() override {
    if (d_ != nullptr) XCloseDisplay(d_);
    XpActivationTest::TearDown();
  }

  // Bottom-to-top index among the root's children; -1 when not there.
  int StackIndex(Window w) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    int index = -1;
    if (XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        if (children[i] == w) index = static_cast<int>(i);
      }
      XFree(children);
    }
    return index;
  }
  Window Focus() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    return focus;
  }

  std::unique_ptr<xptest::ChildProcess> xvfb_;
  std::string display_;
  Display* d_ = nullptr;
};

TEST_F(XpActivationX11Test, RaisesAndFocusesTheMarkedWindowOfAnotherProcess) {
  struct Case {
    const char* what;
    bool firstShares;      // the first copy's socket is in this process's runtime folder
    bool secondHasDisplay;  // the second copy looks for the window itself
  } cases[] = {
      {"socket and window search", true, true},
      {"window search only", false, true},
      {"socket only: the first copy raises itself", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string ownFolder = getenv("XP_RUNTIME_DIR");
    // In the window-search-only case the child gets a separate runtime folder, so it shares no
    // socket with this process; the folder is restored before activating.
    if (!c.firstShares) setenv("XP_RUNTIME_DIR", xptest::MakeTempDir("elsewhere").c_str(), 1);
    auto first = StartFirstCopy("window", "QLNAnnounce");
    setenv("XP_RUNTIME_DIR", ownFolder.c_str(), 1);
    std::string ready = first->ReadLine(10000);
    ASSERT_EQ(ready.substr(0, 6), "ready ") << first->Stderr();
    // The window id is the decimal number after "ready ".
    const Window marked = std::stoul(ready.substr(6));

    // This process's window covers it and has the focus.
    Window mine = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 200, 200, 0, 0, 0);
    XMapRaised(d_, mine);
    XSync(d_, False);
    XSetInputFocus(d_, mine, RevertToParent, CurrentTime);
    XSync(d_, False);
    ASSERT_GT(StackIndex(mine), StackIndex(marked));
    ASSERT_EQ(Focus(), mine);

    // With no DISPLAY the caller cannot search for the window, so only the first copy's own raise
    // through the socket can succeed.
    if (!c.secondHasDisplay) unsetenv("DISPLAY");
    EXPECT_TRUE(XpActivation::ActivateOther(u"QLNAnnounce", 5));
    setenv("DISPLAY", display_.c_str(), 1);
    // Raising and focusing happen in another process, so the state is polled for up to five
    // seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((Focus() != marked || StackIndex(marked) < StackIndex(mine)) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(Focus(), marked);
    EXPECT_GT(StackIndex(marked), StackIndex(mine));

    XDestroyWindow(d_, mine);
    XSync(d_, False);
    // Closing stdin ends the helper, which must exit 0 before the next case starts.
    first->CloseStdin();
    EXPECT_EQ(first->Wait(10000), 0);
  }
}

}  // namespace
