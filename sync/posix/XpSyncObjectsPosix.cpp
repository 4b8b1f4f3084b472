// Linux part of the synchronization objects: a short spin, then a futex
// sleep on the wake sequence.
#include "sync/XpSyncObjects.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex word is the atomic itself");

// Before sleeping, a waiter spins a little (the partner may be on another CPU
// and answer within a microsecond) and then yields a few times (it may share
// this CPU); only then does it pay for a futex sleep and wake-up. Longer
// spins measured no better on a loaded two-core machine.
constexpr int kSpinPauses = 12;
constexpr int kSpinYields = 4;
constexpr int kGuardTries = 100;

inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

std::uint32_t* FutexWord(std::atomic<std::uint32_t>* atom) noexcept {
  return reinterpret_cast<std::uint32_t*>(atom);
}

// steady_clock is CLOCK_MONOTONIC here, the clock FUTEX_WAIT_BITSET measures.
timespec ToMonotonicTimespec(XpDeadline::Clock::time_point when) noexcept {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  timespec ts{};
  if (ns > 0) {
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  return ts;
}

// The one place where the system's answer becomes a result code.
// 1 = try again (woken, value already changed, interrupted).
int FutexWaitResult(long rc, int error) noexcept {
  if (rc == 0) return 1;
  switch (error) {
    case EAGAIN:
    case EINTR:
      return 1;
    case ETIMEDOUT:
      return XpErrTimeout;
    default:
      return XpErrSync;
  }
}

}  // namespace

XpResult XpComboSyncObject::SleepWhileUnchanged(std::uint32_t seen,
                                                const XpDeadline& deadline) noexcept {
  for (int i = 0; i < kSpinPauses + kSpinYields; ++i) {
    if (wakeSequence_.load(std::memory_order_acquire) != seen) return XpOk;
    if (i < kSpinPauses) {
      CpuRelax();
    } else {
      sched_yield();
    }
  }

  const bool timed = !deadline.IsNever();
  const timespec until = timed ? ToMonotonicTimespec(deadline.When()) : timespec{};
  XpResult result = XpOk;
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  while (wakeSequence_.load(std::memory_order_seq_cst) == seen) {
    // Absolute deadline: a retry after EINTR or a spurious wake-up waits
    // only for the time that is left.
    const long rc = syscall(SYS_futex, FutexWord(&wakeSequence_), FUTEX_WAIT_BITSET_PRIVATE,
                            seen, timed ? &until : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    const int outcome = FutexWaitResult(rc, rc == 0 ? 0 : errno);
    if (outcome != 1) {
      result = outcome;
      break;
    }
  }
  sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  return result;
}

void XpComboSyncObject::WakeSleepers(std::atomic<std::uint32_t>* sequence) noexcept {
  syscall(SYS_futex, FutexWord(sequence), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void XpComboSyncObject::EnterGuardSpinning() noexcept {
  // The waker usually still holds the guard for a moment after its Notify();
  // blocking on it would cost another sleep and wake-up.
  for (int i = 0; i < kGuardTries; ++i) {
    if (guard_.criticalSection_.try_lock()) return;
    CpuRelax();
  }
  guard_.Lock();
}
