/*
 * Tests reference counting in XpSharedPtr: a shared object is destroyed exactly once, when its
 * last owner lets go, including after an upcast and under copies on several threads. Tracked
 * counts destructions through an atomic the test owns, so each test can check the count after its
 * scope ends.
 */
#include "platform/XpSharedPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Tracked {
  explicit Tracked(std::atomic<int>* deaths) : deaths_(deaths) {}
  virtual ~Tracked() { deaths_->fetch_add(1); }
  std::atomic<int>* deaths_;
};
struct Derived : Tracked {
  using Tracked::Tracked;
  int extra = 7;
};

TEST(XpSharedPtrTest, LastOwnerDeletesOnce) {
  std::atomic<int> deaths{0};
  {
    XpSharedPtr<Tracked> a(new Tracked(&deaths));
    XpSharedPtr<Tracked> b = a;
    // Copying shares one counter, so both pointers see the same count and compare equal.
    EXPECT_EQ(a.UseCount(), 2);
    EXPECT_EQ(a, b);
    a.Reset();
    EXPECT_TRUE(a.IsNull());
    EXPECT_EQ(deaths.load(), 0);
    b = b;  // self-assignment keeps the object
    EXPECT_EQ(b.UseCount(), 1);
  }
  EXPECT_EQ(deaths.load(), 1);
}

TEST(XpSharedPtrTest, EmptyPointersOwnACounter) {
  XpSharedPtr<Tracked> empty;
  EXPECT_FALSE(empty);
  // Even a default-constructed pointer has its own counter at 1, and copies of it raise that count
  // like any other.
  EXPECT_EQ(empty.UseCount(), 1);
  XpSharedPtr<Tracked> copy = empty;
  EXPECT_EQ(empty.UseCount(), 2);
}

TEST(XpSharedPtrTest, UpcastDeletesAsCreatedType) {
  std::atomic<int> deaths{0};
  {
    XpSharedPtr<Derived> d(new Derived(&deaths));
    XpSharedPtr<Tracked> base = d;
    EXPECT_EQ(base.UseCount(), 2);
    d.Reset();
    EXPECT_EQ(static_cast<Derived*>(base.Get())->extra, 7);
  }
  EXPECT_EQ(deaths.load(), 1);
}

TEST(XpSharedPtrConcurrencyTest, CopiesOnManyThreads) {
  std::atomic<int> deaths{0};
  {
    XpSharedPtr<Tracked> p(new Tracked(&deaths));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // Each thread captures its own copy of p, and its loop repeatedly copies and assigns while
      // other threads do the same.
      threads.emplace_back([p] {
        for (int i = 0; i < 10000; ++i) {
          XpSharedPtr<Tracked> q = p;
          XpSharedPtr<Tracked> r;
          r = q;
        }
      });
    }
    for (auto& th : threads) th.join();
    // After join, every thread's captured copy is gone, so only p remains.
    EXPECT_EQ(p.UseCount(), 1);
  }
  EXPECT_EQ(deaths.load(), 1);
}

}  // namespace
