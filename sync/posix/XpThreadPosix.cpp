// Linux part of XpThread: pthreads, the start routine, niceness, sleeping.
#include "sync/XpThread.h"

#include <alloca.h>
#include <locale.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>

// Shared by the creating side and the new thread; whichever lets go last
// frees it, so neither has to outlive the other.
struct XpThreadStartup {
  XpThread::Function function;
  void* argument;
  std::atomic<std::uint32_t> threadId{0};  // 0 until the thread publishes it
  std::atomic<int> references{2};

  void Release() noexcept {
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  static void* Entry(void* raw) noexcept;
};

struct XpThread::State {
  pthread_t handle{};
  bool joined = false;
  XpThreadStartup* startup = nullptr;
};

namespace {

void SetX87RoundingToTruncation() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  std::uint16_t control = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(control));
  control = static_cast<std::uint16_t>(control | 0x0C00u);  // RC = 11b
  __asm__ __volatile__("fldcw %0" : : "m"(control));
#endif
}

// setlocale() on each new thread would change the whole process's locale
// under the feet of threads already using it; a per-thread locale does not.
std::once_flag g_userLocaleOnce;
locale_t g_userLocale = static_cast<locale_t>(nullptr);

void UseUserLocale() noexcept {
  std::call_once(g_userLocaleOnce, [] {
    g_userLocale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
  });
  if (g_userLocale != static_cast<locale_t>(nullptr)) uselocale(g_userLocale);
}

struct NicenessEntry {
  int priority;
  int nice;
};

// Lowest priority first.
constexpr NicenessEntry kNiceness[] = {
    {XpThread::kPriorityIdle, 19},      {XpThread::kPriorityLowest, 10},
    {XpThread::kPriorityBelowNormal, 5}, {XpThread::kPriorityNormal, 0},
    {XpThread::kPriorityAboveNormal, -5}, {XpThread::kPriorityHighest, -10},
    {XpThread::kPriorityTimeCritical, -20},
};

id_t CallingThreadKernelId() noexcept { return static_cast<id_t>(gettid()); }

}  // namespace

void* XpThreadStartup::Entry(void* raw) noexcept {
  // Before anything else, so that all the thread's work runs below it.
  const std::size_t offset = XpThread::NextStackOffset();
  void* reserved = alloca(offset);
  __asm__ __volatile__("" : : "r"(reserved) : "memory");  // keep the reservation
  XpThread::SetStackOffset(offset);
  SetX87RoundingToTruncation();
  UseUserLocale();

  auto* startup = static_cast<XpThreadStartup*>(raw);
  startup->threadId.store(static_cast<std::uint32_t>(gettid()), std::memory_order_release);
  startup->threadId.notify_all();
  const std::uint32_t exitCode = startup->function(startup->argument);
  startup->Release();
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(exitCode));
}

XpThread::XpThread() noexcept = default;

XpThread::~XpThread() {
  if (!state_) return;
  if (!state_->joined) pthread_detach(state_->handle);
  state_->startup->Release();
}

XpThread* XpThread::Create(Function function, void* argument) noexcept {
  std::unique_ptr<XpThread> thread(new (std::nothrow) XpThread());
  if (!thread) return nullptr;
  std::unique_ptr<State> state(new (std::nothrow) State());
  auto* startup = new (std::nothrow) XpThreadStartup{function, argument};
  if (!state || startup == nullptr) {
    delete startup;
    return nullptr;
  }
  if (pthread_create(&state->handle, nullptr, &XpThreadStartup::Entry, startup) != 0) {
    delete startup;
    return nullptr;
  }
  state->startup = startup;
  thread->state_ = std::move(state);
  startup->threadId.wait(0, std::memory_order_acquire);
  return thread.release();
}

std::uint32_t XpThread::ThreadId() const noexcept {
  return state_->startup->threadId.load(std::memory_order_acquire);
}

bool XpThread::IsCallingThread() const noexcept {
  return pthread_equal(pthread_self(), state_->handle) != 0;
}

std::uint32_t XpThread::WaitForExit() noexcept {
  void* exitCode = nullptr;
  if (pthread_join(state_->handle, &exitCode) != 0) return static_cast<std::uint32_t>(XpErrSync);
  state_->joined = true;
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(exitCode));
}

bool XpThread::CurrentPriority(int* priority) noexcept {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, CallingThreadKernelId());
  if (nice == -1 && errno != 0) return false;
  // Strictly closer only, so a tie keeps the lower priority met first.
  const NicenessEntry* best = &kNiceness[0];
  for (const NicenessEntry& entry : kNiceness) {
    if (std::abs(entry.nice - nice) < std::abs(best->nice - nice)) best = &entry;
  }
  *priority = best->priority;
  return true;
}

XpResult XpThread::ApplyPriority(int priority) noexcept {
  for (const NicenessEntry& entry : kNiceness) {
    if (entry.priority != priority) continue;
    // EPERM/EACCES (raising without privilege) and anything else alike.
    return setpriority(PRIO_PROCESS, CallingThreadKernelId(), entry.nice) == 0 ? XpOk
                                                                                 : XpErrPriority;
  }
  return XpErrPriority;
}

void XpThread::Yield() noexcept { sched_yield(); }

void XpThread::SleepMilliseconds(std::uint32_t milliseconds) noexcept {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
