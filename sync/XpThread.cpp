// Portable part of XpThread: joining rules, the priority ladder and the
// stack-offset rotation. The calls into the system are in
// posix/XpThreadPosix.cpp.
#include "sync/XpThread.h"

#include <algorithm>
#include <atomic>
#include <iterator>

namespace {

// Lowest to highest.
constexpr int kPriorityLadder[] = {
    XpThread::kPriorityIdle,   XpThread::kPriorityLowest,  XpThread::kPriorityBelowNormal,
    XpThread::kPriorityNormal, XpThread::kPriorityAboveNormal, XpThread::kPriorityHighest,
    XpThread::kPriorityTimeCritical,
};

// Only the low three bits are used, so wrapping past 2^32 keeps the rotation intact; relaxed order
// suffices because only the increment must be atomic.
std::atomic<std::uint32_t> g_threadsStarted{0};
thread_local std::size_t t_stackOffset = 0;

}  // namespace

// Null is checked before IsCallingThread, which needs a thread object; a self-join returns early,
// so the object is not deleted.
int XpThread::Join(XpThread* thread) noexcept {
  if (thread == nullptr) return XpErrInvalidHandle;
  if (thread->IsCallingThread()) return XpErrSelfJoin;
  const std::uint32_t exitCode = thread->WaitForExit();
  delete thread;
  return static_cast<int>(exitCode);
}

// A value outside the ladder, such as 3, fails here without asking the system.
XpResult XpThread::SetPriority(int priority) noexcept {
  if (std::find(std::begin(kPriorityLadder), std::end(kPriorityLadder), priority) ==
      std::end(kPriorityLadder)) {
    return XpErrPriority;
  }
  return ApplyPriority(priority);
}

// Steps one rung down, e.g. Normal (0) becomes BelowNormal (-1); at idle, or with an unlisted
// value, there is no lower rung.
XpResult XpThread::LowerPriority() noexcept {
  int current = 0;
  if (!CurrentPriority(&current)) return XpErrPriority;
  const auto* it = std::find(std::begin(kPriorityLadder), std::end(kPriorityLadder), current);
  if (it == std::end(kPriorityLadder) || it == std::begin(kPriorityLadder)) return XpErrPriority;
  return ApplyPriority(*(it - 1));
}

// The first call gives n=1, so 2048; the eighth gives n=8, so 0.
std::size_t XpThread::NextStackOffset() noexcept {
  const std::uint32_t n = g_threadsStarted.fetch_add(1, std::memory_order_relaxed) + 1;
  return static_cast<std::size_t>(n & 7u) * 2048u;
}

void XpThread::SetStackOffset(std::size_t offset) noexcept { t_stackOffset = offset; }

std::size_t XpThread::StackOffset() noexcept { return t_stackOffset; }
