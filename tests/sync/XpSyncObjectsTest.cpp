/*
 * Exercises the in-process sync objects: the recursive critical section, the scoped XpSingleLock,
 * manual events, counting semaphores, and XpMultiLockOne, which waits for the first of several
 * XpComboSyncObject instances. Test-only subclasses reach into the base class. NeverReady uses
 * Guarded, Notify and Wait to wake waiters without ever letting them through. HookedSignal injects
 * a release just before a multi-lock sleeps. RecordingObject counts Unlock calls behind a fixed
 * lock result. Every stress wait has a time-out, counted in seconds, so a lost wake-up shows as a
 * failure and not as a hang.
 */
#include "sync/XpSyncObjects.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A subclass as a higher layer would write one: its waiters are woken by
// Poke() but never let through.
class NeverReady : public XpComboSyncObject {
 public:
  // Unlock is routed to Poke, so any release only wakes waiters.
  XpResult Unlock() noexcept override { return Poke(); }
  XpResult Poke() noexcept {
    // Notifying while guarded keeps the wake-up from slipping in between a waiter's check and its
    // sleep.
    Guarded hold(*this);
    Notify();
    return XpOk;
  }
  XpResult LockUntil(const XpDeadline& deadline) noexcept override {
    Guarded hold(*this);
    XpResult result = XpOk;
    while (result == XpOk) result = Wait(deadline);
    return result;
  }
};

// Runs `hook` once, just before the first sleep on the signal.
class HookedSignal : public XpSemaphore {
 public:
  std::function<void()> hook;
  XpResult LockUntil(const XpDeadline& deadline) noexcept override {
    // std::exchange clears the hook before calling it, so it runs only on the first LockUntil.
    if (hook) std::exchange(hook, nullptr)();
    return XpSemaphore::LockUntil(deadline);
  }
};

class RecordingObject : public XpSyncObject {
 public:
  explicit RecordingObject(XpResult lockResult) : lockResult_(lockResult) {}
  // Lock and TryLock both give the fixed result, so XpSingleLock can be checked for each outcome.
  XpResult Lock() noexcept override { return lockResult_; }
  XpResult Unlock() noexcept override {
    ++unlocks;
    return XpOk;
  }
  XpResult TryLock() noexcept override { return lockResult_; }
  int unlocks = 0;

 private:
  XpResult lockResult_;
};

// Units a semaphore holds, taken out by polling (bounded).
int DrainUnits(XpSemaphore& semaphore) {
  int units = 0;
  while (units < 1000 && semaphore.TryLock() == XpOk) ++units;
  return units;
}

// A real handler is needed: the default action would end the process, and SIG_IGN would not
// interrupt the sleep.
void IgnoreSignal(int) {}

// SIGUSR1 with a handler and without SA_RESTART, so that it interrupts
// blocking system calls with EINTR.
void InstallInterruptingSignal() {
  struct sigaction action {};
  action.sa_handler = &IgnoreSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
}

// ---------------------------------------------------------------------------

TEST(XpCriticalSection, IsRecursiveAndDoesNotOfferTryLock) {
  XpCriticalSection section;
  EXPECT_EQ(section.Lock(), XpOk);
  EXPECT_EQ(section.Lock(), XpOk);
  // The section is held twice and still reports TryLock as unsupported.
  EXPECT_EQ(section.TryLock(), XpErrNotSupported);
  EXPECT_EQ(section.Unlock(), XpOk);
  EXPECT_EQ(section.Unlock(), XpOk);

  // Fully released: another thread gets in.
  std::thread other([&] {
    XpSingleLock lock(&section);
    EXPECT_EQ(lock.Result(), XpOk);
  });
  other.join();
}

TEST(XpCriticalSection, ExcludesOtherThreads) {
  XpCriticalSection section;
  long counter = 0;  // deliberately not atomic
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      XpSingleLock lock(&section);
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  // Two threads × 20000 increments, none of them lost.
  EXPECT_EQ(counter, 40000);
}

TEST(XpSingleLock, UnlocksOnlyWhatItLocked) {
  const struct {
    XpResult lockResult;
    int unlocks;
  } cases[] = {{XpOk, 1}, {XpErrTimeout, 0}, {XpErrSync, 0}};
  for (const auto& c : cases) {
    RecordingObject object(c.lockResult);
    {
      XpSingleLock lock(&object);
      EXPECT_EQ(lock.Result(), c.lockResult);
    }
    EXPECT_EQ(object.unlocks, c.unlocks) << "lock result " << c.lockResult;
  }

  // With no object, nothing is locked and the result is XpOk.
  XpSingleLock none(nullptr);
  EXPECT_EQ(none.Result(), XpOk);
}

TEST(XpSingleLock, HoldsTheObjectForItsScope) {
  XpSemaphore semaphore(1, 1);
  {
    XpSingleLock lock(&semaphore);
    ASSERT_EQ(lock.Result(), XpOk);
    EXPECT_EQ(semaphore.TryLock(), XpErrTimeout);
  }
  EXPECT_EQ(semaphore.TryLock(), XpOk);
}

TEST(XpManualEvent, TryLockFollowsSetAndReset) {
  XpManualEvent event;
  EXPECT_EQ(event.TryLock(), XpErrTimeout);
  EXPECT_EQ(event.Set(), XpOk);
  // A manual event stays set, however many times it passes a thread.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(event.TryLock(), XpOk);  // not consumed
  event.Reset();
  EXPECT_EQ(event.TryLock(), XpErrTimeout);

  XpManualEvent initiallySet(true);
  EXPECT_EQ(initiallySet.TryLock(), XpOk);
}

TEST(XpManualEvent, SetReleasesEveryWaiter) {
  XpManualEvent event;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (event.Lock() == XpOk) ++released;
    });
  }
  // No Set has happened yet, so released is 0 whether or not the waiters are asleep by now.
  std::this_thread::sleep_for(milliseconds(20));  // let them fall asleep
  EXPECT_EQ(released.load(), 0);
  EXPECT_EQ(event.Set(), XpOk);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 3);
}

TEST(XpSemaphore, ReleasesBeyondTheMaximumAreDropped) {
  const struct {
    std::uint32_t initial, maximum;
    int releases, units;
  } cases[] = {
      {0, 1, 3, 1},
      {0, 3, 5, 3},
      {0, XpSemaphore::kNoMaximum, 5, 5},
      {4, 2, 3, 4},  // already above the maximum: kept, not raised
      {0, 0, 2, 0},
  };
  // Releases stop adding units at the maximum: {0,3,5,3} keeps 3 of 5; {4,2,3,4} keeps the initial
  // 4 above the maximum 2 and drops all 3 releases; {0,0,2,0} admits no unit at all.
  for (const auto& c : cases) {
    XpSemaphore semaphore(c.initial, c.maximum);
    for (int i = 0; i < c.releases; ++i) EXPECT_EQ(semaphore.Unlock(), XpOk);
    EXPECT_EQ(DrainUnits(semaphore), c.units)
        << "initial " << c.initial << " maximum " << c.maximum << " releases " << c.releases;
  }
}

TEST(XpSemaphore, TimedLockGivesUpAfterItsTimeOut) {
  XpSemaphore semaphore;
  EXPECT_EQ(semaphore.TryLock(), XpErrTimeout);
  // Lock(0) only polls, like TryLock.
  EXPECT_EQ(semaphore.Lock(0), XpErrTimeout);

  const auto start = Clock::now();
  // The time-out is in seconds, so Lock(2) must block about 2 s; the bound of 1950 ms leaves room
  // for clock granularity.
  EXPECT_EQ(semaphore.Lock(2), XpErrTimeout);
  EXPECT_GE(Clock::now() - start, milliseconds(1950));
}

TEST(XpSemaphore, BlockedLockTakesAReleasedUnit) {
  XpSemaphore semaphore;
  XpResult result = XpErrFailed;
  std::thread waiter([&] { result = semaphore.Lock(); });
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(semaphore.Unlock(), XpOk);
  waiter.join();
  EXPECT_EQ(result, XpOk);
  // The waiter consumed the one released unit.
  EXPECT_EQ(semaphore.TryLock(), XpErrTimeout);  // the unit was taken
}

TEST(XpComboSyncObject, SleepSurvivesSignalInterruptions) {
  // The handler applies process-wide; pthread_kill aims each signal at the waiter thread.
  InstallInterruptingSignal();
  XpSemaphore semaphore;
  XpResult result = XpErrFailed;
  // Five signals 10 ms apart fall well inside the 5 s budget; the waiter must resume sleeping
  // after each interruption and still take the unit.
  std::thread waiter([&] { result = semaphore.Lock(5); });
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    pthread_kill(waiter.native_handle(), SIGUSR1);
  }
  EXPECT_EQ(semaphore.Unlock(), XpOk);
  waiter.join();
  EXPECT_EQ(result, XpOk);
}

// Woken over and over without being let through, a waiter must still give up
// when its time-out has passed, not a full time-out after the last wake-up.
TEST(XpComboSyncObject, WakeUpsDoNotExtendTheTimeOut) {
  // Separate objects let the single waiter and the multi waiter be poked independently.
  NeverReady single, first, second;
  std::atomic<int> finished{0};
  XpResult singleResult = XpOk;
  XpResult multiResult = XpOk;
  int multiIndex = 0;
  std::thread singleWaiter([&] {
    singleResult = single.Lock(1);
    ++finished;
  });
  std::thread multiWaiter([&] {
    // Waits on first and second, with no signal of its own and a 1 s time-out.
    XpMultiLockOne lock(false, &first, &second, nullptr, 1);
    multiResult = lock.Result();
    multiIndex = lock.AcquiredIndex();
    ++finished;
  });
  const auto start = Clock::now();
  // Pokes every 2 ms; both waiters should give up about 1 s after start, and the 10 s bound stops
  // the loop if one never does.
  while (finished.load() < 2 && Clock::now() - start < std::chrono::seconds(10)) {
    (void)single.Poke();
    (void)first.Poke();
    (void)second.Poke();
    std::this_thread::sleep_for(milliseconds(2));
  }
  EXPECT_EQ(finished.load(), 2) << "a waiter kept restarting its time-out";
  singleWaiter.join();
  multiWaiter.join();
  EXPECT_EQ(singleResult, XpErrTimeout);
  EXPECT_EQ(multiResult, XpErrTimeout);
  // -1 means nothing was acquired.
  EXPECT_EQ(multiIndex, -1);
}

// ---------------------------------------------------------------------------
// No wake-up is lost: every round blocks on the other thread, so a single
// lost wake-up shows as a time-out.

TEST(XpSyncStress, SemaphorePingPong) {
  XpSemaphore ping, pong;
  constexpr int kRounds = 20000;
  std::thread partner([&] {
    for (int i = 0; i < kRounds; ++i) {
      // An ASSERT in the thread only leaves the lambda; the main loop then fails on its own 10 s
      // time-out.
      ASSERT_EQ(ping.Lock(10), XpOk) << "round " << i;
      pong.Unlock();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    // Each round releases first and then blocks on the partner's answer.
    ping.Unlock();
    ASSERT_EQ(pong.Lock(10), XpOk) << "round " << i;
  }
  partner.join();
}

TEST(XpSyncStress, ManualEventSetResetLock) {
  XpManualEvent there, back;
  constexpr int kRounds = 10000;
  std::thread partner([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_EQ(there.Lock(10), XpOk) << "round " << i;
      // Resetting before answering means the next round's Lock must wait for a fresh Set instead
      // of passing on this one; the main loop resets back for the same reason.
      there.Reset();
      back.Set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    there.Set();
    ASSERT_EQ(back.Lock(10), XpOk) << "round " << i;
    back.Reset();
  }
  partner.join();
}

TEST(XpSyncStress, SemaphoreWithManyProducersAndConsumers) {
  XpSemaphore semaphore;
  constexpr int kPerProducer = 5000;
  constexpr int kTotal = 2 * kPerProducer;
  std::atomic<int> claimed{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < 3; ++c) {
    threads.emplace_back([&] {
      // Each claim is backed by exactly one release, so every Lock succeeds.
      while (claimed.fetch_add(1) < kTotal) {
        if (semaphore.Lock(10) != XpOk) ++failures;
      }
    });
  }
  for (int p = 0; p < 2; ++p) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerProducer; ++i) semaphore.Unlock();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // All 10000 units were consumed, none left over.
  EXPECT_EQ(semaphore.TryLock(), XpErrTimeout);
}

// ---------------------------------------------------------------------------

TEST(XpMultiLockOne, TakesTheFirstObjectAvailable) {
  const struct {
    std::uint32_t first, second;
    bool autoUnlock, ownSignal;
    int index;
    XpResult result;
    int firstLeft, secondLeft;  // units after the lock is destroyed
  } cases[] = {
      {1, 1, false, false, 0, XpOk, 0, 1},
      {0, 1, false, true, 1, XpOk, 0, 0},
      {0, 1, true, false, 1, XpOk, 0, 1},
      {2, 0, true, true, 0, XpOk, 2, 0},
      {0, 0, true, true, -1, XpErrTimeout, 0, 0},
  };
  // {0,1,false,...} takes second's unit and keeps it, leaving 0; with autoUnlock, as in
  // {0,1,true,...}, the destructor gives it back, leaving 1; {0,0,...} times out with index -1.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "counts " << c.first << "," << c.second << " autoUnlock "
                                    << c.autoUnlock << " own signal " << c.ownSignal);
    XpSemaphore first(c.first), second(c.second), signal;
    {
      // A time-out of 0 tries each object once without sleeping.
      XpMultiLockOne lock(c.autoUnlock, &first, &second, c.ownSignal ? &signal : nullptr, 0);
      EXPECT_EQ(lock.Result(), c.result);
      EXPECT_EQ(lock.AcquiredIndex(), c.index);
      XpComboSyncObject* const expected =
          c.index == 0 ? &first : c.index == 1 ? static_cast<XpComboSyncObject*>(&second) : nullptr;
      EXPECT_EQ(lock.Acquired(), expected);
    }
    EXPECT_EQ(DrainUnits(first), c.firstLeft);
    EXPECT_EQ(DrainUnits(second), c.secondLeft);
  }
}

TEST(XpMultiLockOne, IsWokenByTheSecondObject) {
  XpSemaphore first, second;
  int index = -2;
  XpResult result = XpErrFailed;
  std::thread waiter([&] {
    // The time-out is 10 s, ample for the release 20 ms later.
    XpMultiLockOne lock(false, &first, &second, nullptr, 10);
    index = lock.AcquiredIndex();
    result = lock.Result();
  });
  std::this_thread::sleep_for(milliseconds(20));
  second.Unlock();
  waiter.join();
  EXPECT_EQ(result, XpOk);
  EXPECT_EQ(index, 1);
  // The waiter and its internal signal are gone; notifying must not reach
  // them (the address sanitizer reports it if it does).
  first.Unlock();
  second.Unlock();
  // Neither release was taken by the finished lock, so each semaphore holds one unit.
  EXPECT_EQ(DrainUnits(first), 1);
  EXPECT_EQ(DrainUnits(second), 1);
}

TEST(XpMultiLockOne, ReleaseBetweenTryAndSleepIsNotLost) {
  XpSemaphore first, second;
  HookedSignal signal;
  // The hook runs inside the signal's LockUntil, after both objects were tried and before the
  // sleep; this release must still wake the lock.
  signal.hook = [&] { first.Unlock(); };
  XpMultiLockOne lock(false, &first, &second, &signal, 5);
  EXPECT_EQ(lock.Result(), XpOk);
  EXPECT_EQ(lock.AcquiredIndex(), 0);
  // autoUnlock is false, so the unit the lock took stays taken.
  EXPECT_EQ(DrainUnits(first), 0);
}

TEST(XpMultiLockOne, WaitsOverASpanOfObjects) {
  XpManualEvent event;
  XpSemaphore empty, full(1);
  // Indexes count array positions, the null entry included, so full is at index 3.
  XpComboSyncObject* const objects[] = {&event, nullptr, &empty, &full};
  {
    // With time-out 0 only full has a unit, and without autoUnlock that unit stays taken.
    XpMultiLockOne lock(false, objects, nullptr, 0);
    EXPECT_EQ(lock.AcquiredIndex(), 3);
  }

  int index = -2;
  std::thread waiter([&] {
    // full is now empty, so the waiter sleeps up to 10 s until the event is set and reports index
    // 0.
    XpMultiLockOne lock(true, objects, nullptr, 10);
    index = lock.AcquiredIndex();
  });
  std::this_thread::sleep_for(milliseconds(20));
  event.Set();
  waiter.join();
  EXPECT_EQ(index, 0);
  EXPECT_EQ(event.TryLock(), XpOk);  // an event is not consumed
}

}  // namespace
