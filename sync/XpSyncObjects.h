// In-process synchronization objects behind one interface: critical
// sections, manual events, counting semaphores, scoped locks and waits for
// any one of several objects.
//
// Time-outs are whole seconds everywhere:
//   negative (-1)  wait for ever; never yields XpErrTimeout,
//   0              poll: try once, never sleep,
//   N > 0          give up after about N seconds with XpErrTimeout.
// The time-out becomes a deadline once, when the call begins. A waiter that
// is woken without getting what it waits for (another thread took the unit,
// or a broadcast woke everybody) sleeps again only for the time that is left,
// so a waiter that is woken often still gives up on time.
//
// None of these objects is named or shared between processes, so nothing can
// be abandoned and there are no handles or owners to check: XpErrAbandoned,
// XpErrInvalidHandle and XpErrNotOwner never come from here, and XpErrSync
// means the system refused to let a thread sleep. Destroying an object while
// a thread still waits on it is a programmer error.
//
// Allocation failures are not handled: registering a multi-object waiter can
// allocate, and the process ends if that fails.
#pragma once

#include "sync/XpResult.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class XpMultiWaiterBase;
class XpMultiLockOne;

// The moment a wait gives up. Copyable; cheap.
class XpDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // See the time-out rules at the top of this file.
  static XpDeadline AfterSeconds(int timeoutSeconds) noexcept;
  // Negative: never; 0: poll; N: N milliseconds from now (for pollers with
  // intervals below a second).
  static XpDeadline AfterMilliseconds(int timeoutMilliseconds) noexcept;
  static XpDeadline Never() noexcept { return XpDeadline(Kind::kNever, {}); }
  static XpDeadline Poll() noexcept { return XpDeadline(Kind::kPoll, {}); }

  bool IsNever() const noexcept { return kind_ == Kind::kNever; }
  bool IsPoll() const noexcept { return kind_ == Kind::kPoll; }
  // Meaningful only when neither IsNever() nor IsPoll().
  Clock::time_point When() const noexcept { return when_; }

 private:
  enum class Kind { kNever, kPoll, kAt };
  XpDeadline(Kind kind, Clock::time_point when) noexcept : kind_(kind), when_(when) {}

  Kind kind_;
  Clock::time_point when_;
};

// Lock, unlock, try to lock. What "lock" means is the object's own: enter a
// critical section, wait for an event, take a semaphore unit.
class XpSyncObject {
 public:
  XpSyncObject() = default;
  XpSyncObject(const XpSyncObject&) = delete;
  XpSyncObject& operator=(const XpSyncObject&) = delete;

  // Waits without limit. 0 once locked.
  [[nodiscard]] virtual XpResult Lock() noexcept = 0;
  virtual XpResult Unlock() noexcept = 0;
  // Never sleeps. 0 when locked; otherwise why not (time-out, not supported).
  [[nodiscard]] virtual XpResult TryLock() noexcept = 0;
  virtual ~XpSyncObject() = default;
};

// Recursive mutual exclusion: the owning thread may lock it again and must
// unlock it as often. Unlock from a thread that does not own it is a
// programmer error. Lock always returns 0.
class XpCriticalSection final : public XpSyncObject {
 public:
  XpCriticalSection() = default;

  XpResult Lock() noexcept override {
    criticalSection_.lock();
    return XpOk;
  }
  XpResult Unlock() noexcept override {
    criticalSection_.unlock();
    return XpOk;
  }
  // Not offered: always XpErrNotSupported, even when the section is free.
  XpResult TryLock() noexcept override { return XpErrNotSupported; }

 private:
  friend class XpComboSyncObject;  // tries the section while spinning
  std::recursive_mutex criticalSection_;
};

// Base of every waitable object: a guard over the derived object's state, the
// multi-object waiters registered with it, and the wake-up machinery.
//
// A subclass keeps all its state under the guard (hold a Guarded), waits with
// Wait() and calls Notify() after every change that may let a waiter through.
// All public members are thread-safe.
class XpComboSyncObject : public XpSyncObject {
 public:
  XpComboSyncObject() = default;
  ~XpComboSyncObject() override;

  [[nodiscard]] XpResult Lock() noexcept final { return LockUntil(XpDeadline::Never()); }
  [[nodiscard]] XpResult TryLock() noexcept final { return LockUntil(XpDeadline::Poll()); }
  // 0 when locked; XpErrTimeout when the time-out passed first.
  [[nodiscard]] XpResult Lock(int timeoutSeconds) noexcept {
    return LockUntil(XpDeadline::AfterSeconds(timeoutSeconds));
  }
  // What every Lock form ends in; a subclass implements this one. Taking a
  // deadline rather than seconds lets a caller that sleeps several times
  // (XpMultiLockOne) keep one time limit over all of its sleeps.
  [[nodiscard]] virtual XpResult LockUntil(const XpDeadline& deadline) noexcept = 0;

  // Registration of multi-object waiters, which get their signal object
  // unlocked on every Notify(). Adding a waiter that is already there, or
  // removing one that is not, does nothing. The waiter is not owned.
  void AddWaiter(XpMultiWaiterBase* waiter) noexcept;
  void RemoveWaiter(XpMultiWaiterBase* waiter) noexcept;

 protected:
  // Holds the guard for one scope. Wake-ups that Notify() asked for are sent
  // when the scope ends, after the guard is free, so that a woken thread does
  // not run straight into the guard its waker still holds.
  class Guarded {
   public:
    explicit Guarded(XpComboSyncObject& object) noexcept : object_(object) {
      object_.guard_.Lock();
    }
    ~Guarded() { object_.LeaveGuard(); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

   private:
    XpComboSyncObject& object_;
  };

  // Called holding the guard exactly once (one Guarded, not nested). Leaves
  // the guard, sleeps until the next Notify() or the deadline, and takes the
  // guard again before returning. 0: a Notify() happened, re-check the
  // condition; XpErrTimeout: the deadline passed (a poll returns it at once
  // without leaving the guard); XpErrSync: the system refused to wait.
  XpResult Wait(const XpDeadline& deadline) noexcept;

  // Called holding the guard. Wakes every thread in Wait() (a broadcast; each
  // re-checks its condition) and then unlocks the signal object of every
  // registered multi-object waiter, in registration order. A Notify() can
  // never be missed by a waiter that read the state under the guard before it.
  // Lock order: this object's guard, then a signal object's guard.
  void Notify() noexcept;

 private:
  friend class XpMultiLockOne;

  void LeaveGuard() noexcept;
  void EnterGuardSpinning() noexcept;
  // Under one hold of the guard: optionally register `waiter`, try to lock,
  // and unregister again when the lock was taken.
  XpResult TryLockFor(XpMultiWaiterBase* waiter, bool registerFirst) noexcept;

  // Platform part: sleep while wakeSequence_ still equals `seen`, and wake
  // every such sleeper.
  XpResult SleepWhileUnchanged(std::uint32_t seen, const XpDeadline& deadline) noexcept;
  static void WakeSleepers(std::atomic<std::uint32_t>* sequence) noexcept;

  XpCriticalSection guard_;
  std::vector<XpMultiWaiterBase*> waiters_;  // under guard_; capacity is kept
  bool wakePending_ = false;                 // under guard_
  // Changed by every Notify() (under guard_); sleepers wait for it to change.
  std::atomic<std::uint32_t> wakeSequence_{0};
  // Threads asleep in the system (not those still spinning), so that a
  // Notify() with nobody asleep costs no system call.
  std::atomic<std::uint32_t> sleepers_{0};
};

// An event that stays set until Reset(). Lock waits until it is set and
// leaves it set, so every waiter gets through.
class XpManualEvent : public XpComboSyncObject {
 public:
  explicit XpManualEvent(bool initiallySignalled = false) noexcept
      : signalled_(initiallySignalled ? 1 : 0) {}

  // Sets the event and wakes all waiters. Always 0.
  XpResult Set() noexcept;
  XpResult Unlock() noexcept override { return Set(); }
  // Clears the event; wakes nobody.
  void Reset() noexcept;

  // 0 once set (TryLock: only if set now); XpErrTimeout otherwise. A time-out
  // wins over a Set() that lands at the same moment.
  XpResult LockUntil(const XpDeadline& deadline) noexcept override;

 private:
  int signalled_;  // under the guard
};

// A counting semaphore. Lock takes one unit, Unlock releases one.
class XpSemaphore : public XpComboSyncObject {
 public:
  static constexpr std::uint32_t kNoMaximum = 0xFFFFFFFFu;

  // A maximum of kNoMaximum means none; the count is 64-bit then.
  explicit XpSemaphore(std::uint32_t initialCount = 0,
                       std::uint32_t maximum = kNoMaximum) noexcept
      : count_(initialCount), maximum_(maximum) {}

  // Releases one unit. A release that would take the count beyond the
  // maximum (or above 32 bits when there is one) is dropped silently, yet
  // still wakes waiters. Always 0.
  XpResult Unlock() noexcept override;

  // Takes one unit: 0, or XpErrTimeout when none came in time. A time-out
  // wins over a unit released at the same moment.
  XpResult LockUntil(const XpDeadline& deadline) noexcept override;

 private:
  std::uint64_t count_;     // under the guard
  std::uint32_t maximum_;
};

// Locks an object for one scope: Lock() (no time-out) on construction,
// Unlock() on destruction only if that lock succeeded. A null object is
// allowed: nothing happens and Result() is 0.
class XpSingleLock {
 public:
  explicit XpSingleLock(XpSyncObject* object) noexcept;
  virtual ~XpSingleLock();
  XpSingleLock(const XpSingleLock&) = delete;
  XpSingleLock& operator=(const XpSingleLock&) = delete;

  // The lock call's result; 0 = locked.
  [[nodiscard]] XpResult Result() const noexcept { return result_; }

 private:
  XpSyncObject* object_;
  XpResult result_;
};

// A thread waiting on several objects at once. It sleeps on one signal
// object, which every watched object unlocks on each of its Notify() calls
// while the waiter is registered. The signal object must not itself be
// watched by a multi-object waiter.
class XpMultiWaiterBase {
 public:
  virtual ~XpMultiWaiterBase();
  XpMultiWaiterBase(const XpMultiWaiterBase&) = delete;
  XpMultiWaiterBase& operator=(const XpMultiWaiterBase&) = delete;

  XpComboSyncObject* Signal() const noexcept { return signal_; }
  // The outcome of the last wait.
  [[nodiscard]] XpResult Result() const noexcept { return result_; }
  bool AutoUnlock() const noexcept { return autoUnlock_; }

 protected:
  // A null signal means an internal semaphore with count 0 and no maximum,
  // which counts every notification so none is lost. A caller's own signal
  // is not owned and must outlive the wait.
  XpMultiWaiterBase(XpComboSyncObject* signal, bool autoUnlock) noexcept;

  XpComboSyncObject* signal_;
  XpResult result_ = XpErrTimeout;
  bool autoUnlock_;

 private:
  std::optional<XpSemaphore> ownSignal_;
};

// Waits, during construction, until any one of the objects can be locked and
// locks exactly that one. When several can, the lowest index wins. Null
// entries are skipped. The waiter is registered with the objects only while
// it may sleep, never after construction.
//
// With a time-out of 0 the objects are tried once and the signal object is
// not touched.
//
// After construction: Result() is 0 and AcquiredIndex()/Acquired() name the
// object taken, or Result() is the failure (XpErrTimeout when the time-out
// passed) with AcquiredIndex() -1 and Acquired() null. With autoUnlock the
// destructor unlocks the object taken.
class XpMultiLockOne : public XpMultiWaiterBase {
 public:
  XpMultiLockOne(bool autoUnlock, XpComboSyncObject* first, XpComboSyncObject* second,
                 XpComboSyncObject* signal, int timeoutSeconds) noexcept;
  XpMultiLockOne(bool autoUnlock, std::span<XpComboSyncObject* const> objects,
                 XpComboSyncObject* signal, int timeoutSeconds) noexcept;
  ~XpMultiLockOne() override;

  int AcquiredIndex() const noexcept { return acquiredIndex_; }
  XpComboSyncObject* Acquired() const noexcept { return acquired_; }

 private:
  void Run(std::span<XpComboSyncObject* const> objects, int timeoutSeconds) noexcept;
  void Take(std::span<XpComboSyncObject* const> objects, std::size_t index) noexcept;

  int acquiredIndex_ = -1;
  XpComboSyncObject* acquired_ = nullptr;
};
