// Portable part of the synchronization objects; the sleeping and waking
// itself is in posix/XpSyncObjectsPosix.cpp.
#include "sync/XpSyncObjects.h"

#include <algorithm>
#include <array>

XpDeadline XpDeadline::AfterSeconds(int timeoutSeconds) noexcept {
  if (timeoutSeconds < 0) return Never();
  if (timeoutSeconds == 0) return Poll();
  return XpDeadline(Kind::kAt, Clock::now() + std::chrono::seconds(timeoutSeconds));
}

XpDeadline XpDeadline::AfterMilliseconds(int timeoutMilliseconds) noexcept {
  if (timeoutMilliseconds < 0) return Never();
  if (timeoutMilliseconds == 0) return Poll();
  return XpDeadline(Kind::kAt, Clock::now() + std::chrono::milliseconds(timeoutMilliseconds));
}

// ---------------------------------------------------------------------------
// XpComboSyncObject

XpComboSyncObject::~XpComboSyncObject() = default;

void XpComboSyncObject::AddWaiter(XpMultiWaiterBase* waiter) noexcept {
  Guarded hold(*this);
  if (std::find(waiters_.begin(), waiters_.end(), waiter) == waiters_.end()) {
    waiters_.push_back(waiter);
  }
}

void XpComboSyncObject::RemoveWaiter(XpMultiWaiterBase* waiter) noexcept {
  Guarded hold(*this);
  auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
  if (it != waiters_.end()) waiters_.erase(it);
}

XpResult XpComboSyncObject::TryLockFor(XpMultiWaiterBase* waiter, bool registerFirst) noexcept {
  Guarded hold(*this);
  if (registerFirst) AddWaiter(waiter);
  XpResult result = TryLock();
  if (result == XpOk) RemoveWaiter(waiter);
  return result;
}

XpResult XpComboSyncObject::Wait(const XpDeadline& deadline) noexcept {
  if (deadline.IsPoll()) return XpErrTimeout;
  // Read under the guard: any Notify() from here on changes it.
  const std::uint32_t seen = wakeSequence_.load(std::memory_order_relaxed);
  LeaveGuard();
  const XpResult result = SleepWhileUnchanged(seen, deadline);
  EnterGuardSpinning();
  return result;
}

void XpComboSyncObject::Notify() noexcept {
  // Pairs with the sleeper's increment of sleepers_ and re-read of the
  // sequence: either it sees the new sequence or we see it asleep.
  wakeSequence_.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) != 0) wakePending_ = true;
  for (XpMultiWaiterBase* waiter : waiters_) {
    (void)waiter->Signal()->Unlock();
  }
}

void XpComboSyncObject::LeaveGuard() noexcept {
  const bool wake = wakePending_;
  wakePending_ = false;
  // Taken before the guard is free: once it is, a woken waiter may return
  // and destroy this object. Waking a stale address only costs a spurious
  // wake-up, which every sleeper tolerates.
  std::atomic<std::uint32_t>* const sequence = &wakeSequence_;
  guard_.Unlock();
  if (wake) WakeSleepers(sequence);
}

// ---------------------------------------------------------------------------
// XpManualEvent

XpResult XpManualEvent::Set() noexcept {
  Guarded hold(*this);
  signalled_ = 1;
  Notify();
  return XpOk;
}

void XpManualEvent::Reset() noexcept {
  Guarded hold(*this);
  signalled_ = 0;
}

XpResult XpManualEvent::LockUntil(const XpDeadline& deadline) noexcept {
  Guarded hold(*this);
  XpResult result = XpOk;
  while (signalled_ == 0 && result == XpOk) result = Wait(deadline);
  return result;
}

// ---------------------------------------------------------------------------
// XpSemaphore

XpResult XpSemaphore::Unlock() noexcept {
  Guarded hold(*this);
  if (maximum_ == kNoMaximum ||
      ((count_ >> 32) == 0 && static_cast<std::uint32_t>(count_) < maximum_)) {
    ++count_;
  }
  if (count_ != 0) Notify();
  return XpOk;
}

XpResult XpSemaphore::LockUntil(const XpDeadline& deadline) noexcept {
  Guarded hold(*this);
  while (count_ == 0) {
    const XpResult result = Wait(deadline);
    if (result != XpOk) return result;
  }
  --count_;
  return XpOk;
}

// ---------------------------------------------------------------------------
// XpSingleLock

XpSingleLock::XpSingleLock(XpSyncObject* object) noexcept
    : object_(object), result_(object ? object->Lock() : XpOk) {}

XpSingleLock::~XpSingleLock() {
  if (object_ != nullptr && result_ == XpOk) object_->Unlock();
}

// ---------------------------------------------------------------------------
// Multi-object waiters

XpMultiWaiterBase::XpMultiWaiterBase(XpComboSyncObject* signal, bool autoUnlock) noexcept
    : signal_(signal), autoUnlock_(autoUnlock) {
  if (signal_ == nullptr) signal_ = &ownSignal_.emplace(0u, XpSemaphore::kNoMaximum);
}

XpMultiWaiterBase::~XpMultiWaiterBase() = default;

XpMultiLockOne::XpMultiLockOne(bool autoUnlock, XpComboSyncObject* first,
                               XpComboSyncObject* second, XpComboSyncObject* signal,
                               int timeoutSeconds) noexcept
    : XpMultiWaiterBase(signal, autoUnlock) {
  const std::array<XpComboSyncObject*, 2> objects{first, second};
  Run(objects, timeoutSeconds);
}

XpMultiLockOne::XpMultiLockOne(bool autoUnlock, std::span<XpComboSyncObject* const> objects,
                               XpComboSyncObject* signal, int timeoutSeconds) noexcept
    : XpMultiWaiterBase(signal, autoUnlock) {
  Run(objects, timeoutSeconds);
}

XpMultiLockOne::~XpMultiLockOne() {
  if (autoUnlock_ && acquired_ != nullptr) acquired_->Unlock();
}

void XpMultiLockOne::Take(std::span<XpComboSyncObject* const> objects, std::size_t index) noexcept {
  acquiredIndex_ = static_cast<int>(index);
  acquired_ = objects[index];
  result_ = XpOk;
}

void XpMultiLockOne::Run(std::span<XpComboSyncObject* const> objects, int timeoutSeconds) noexcept {
  const XpDeadline deadline = XpDeadline::AfterSeconds(timeoutSeconds);

  // Something free already: take it without registering anywhere. The
  // outcome is the one a registered try would give.
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objects[i] != nullptr && objects[i]->TryLock() == XpOk) return Take(objects, i);
  }
  if (deadline.IsPoll()) {
    result_ = XpErrTimeout;
    return;
  }

  // Register, then try again: from registration on, every Notify() of an
  // object counts in the signal, so a release between this try and the sleep
  // below is not lost.
  bool taken = false;
  for (std::size_t i = 0; i < objects.size() && !taken; ++i) {
    if (objects[i] != nullptr && objects[i]->TryLockFor(this, true) == XpOk) {
      Take(objects, i);
      taken = true;
    }
  }
  while (!taken) {
    result_ = signal_->LockUntil(deadline);
    if (result_ != XpOk) break;
    for (std::size_t i = 0; i < objects.size() && !taken; ++i) {
      if (objects[i] != nullptr && objects[i]->TryLockFor(this, false) == XpOk) {
        Take(objects, i);
        taken = true;
      }
    }
  }
  for (XpComboSyncObject* object : objects) {
    if (object != nullptr && object != acquired_) object->RemoveWaiter(this);
  }
}
