/*
 * Tests XpThread on Linux. Create starts a thread that runs a function with one pointer argument,
 * and Join waits for it and returns its 32-bit result. The static calls StackOffset, SetPriority,
 * LowerPriority and SleepMilliseconds act on whichever thread makes them. Most checks run inside a
 * thread from RunOnStartedThread, because the tests expect the started thread to get its own stack
 * offset, x87 rounding and locale while the creating thread keeps its own. Priority results are
 * read back as the kernel's per-thread niceness, and tests that need the right to raise priority
 * skip where the process lacks it.
 */
#include "sync/XpThread.h"

#include "sync/XpSyncObjects.h"

#include <gtest/gtest.h>

#include <langinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

// The user's locale as the environment names it; set before main so that it
// is what the process's first started thread sees.
const int kUserLocaleSet = setenv("LC_ALL", "C.UTF-8", 1);

using Clock = std::chrono::steady_clock;

// Returns the pointer argument cut to 32 bits, so a test chooses the exit code by choosing the
// pointer; AsArgument packs an integer into that pointer.
std::uint32_t ReturnArgument(void* argument) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(argument));
}

void* AsArgument(std::uintptr_t value) { return reinterpret_cast<void*>(value); }

// Starts `body` on an XpThread and joins it.
template <typename Body>
void RunOnStartedThread(Body body) {
  // A lambda with no captures converts to the plain function pointer Create takes, and the real
  // body travels through the void* argument. Join waits for the thread, so body outlives every use
  // of it.
  auto trampoline = [](void* raw) -> std::uint32_t {
    (*static_cast<Body*>(raw))();
    return 0;
  };
  XpThread* thread = XpThread::Create(trampoline, &body);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(XpThread::Join(thread), 0);
}

// With PRIO_PROCESS and a gettid value, Linux reads the niceness of that one thread, not of the
// whole process.
int CurrentNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// Whether this process may raise a thread's priority (root alone is not
// enough in a container without CAP_SYS_NICE).
bool CanRaisePriority() {
  // The probe runs on a throwaway started thread, so a successful raise dies with that thread.
  // From nice 0 it tries -1, which works only with privilege. At -20 nothing is higher, so it
  // reports false.
  bool can = false;
  RunOnStartedThread([&] {
    const int nice = CurrentNice();
    can = nice > -20 && setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice - 1) == 0;
  });
  return can;
}

// Does nothing, so SIGUSR1 interrupts a blocking call instead of ending the process.
void IgnoreSignal(int) {}

// ---------------------------------------------------------------------------

TEST(XpThread, JoinReturnsTheExitCode) {
  XpThread* thread = XpThread::Create(&ReturnArgument, AsArgument(7));
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(XpThread::Join(thread), 7);

  // Checks that all 32 bits survive Join's int result: 0xFFFFFFFF comes back as -1 and is cast
  // back before comparing.
  thread = XpThread::Create(&ReturnArgument, AsArgument(0xFFFFFFFFu));
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(static_cast<std::uint32_t>(XpThread::Join(thread)), 0xFFFFFFFFu);
}

TEST(XpThread, ThreadIdIsTheKernelIdOfTheNewThread) {
  std::atomic<std::uint32_t> seenInside{0};
  XpThread* thread = XpThread::Create(
      [](void* raw) -> std::uint32_t {
        static_cast<std::atomic<std::uint32_t>*>(raw)->store(static_cast<std::uint32_t>(gettid()));
        return 0;
      },
      &seenInside);
  ASSERT_NE(thread, nullptr);
  const std::uint32_t id = thread->ThreadId();  // published before Create returns
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, static_cast<std::uint32_t>(gettid()));
  EXPECT_EQ(XpThread::Join(thread), 0);
  // The body stored its own gettid. Reading it after Join shows that ThreadId names the new
  // thread, which also differs from the caller's.
  EXPECT_EQ(seenInside.load(), id);
}

TEST(XpThread, JoinRefusesNullAndSelf) {
  EXPECT_EQ(XpThread::Join(nullptr), XpErrInvalidHandle);

  struct Context {
    std::atomic<XpThread*> self{nullptr};
    int selfJoin = 0;
  } context;
  XpThread* thread = XpThread::Create(
      [](void* raw) -> std::uint32_t {
        auto* c = static_cast<Context*>(raw);
        // Blocks until the test thread publishes the handle, so the self-join never sees nullptr.
        c->self.wait(nullptr);
        c->selfJoin = XpThread::Join(c->self.load());
        return 3;
      },
      &context);
  ASSERT_NE(thread, nullptr);
  context.self.store(thread);
  context.self.notify_one();
  // The self-join left the object alive, so it can still be joined here.
  EXPECT_EQ(XpThread::Join(thread), 3);
  // selfJoin is read only after Join, which orders the thread's write before this read.
  EXPECT_EQ(context.selfJoin, XpErrSelfJoin);
}

TEST(XpThread, DeletingWithoutJoinLetsTheThreadRunOn) {
  struct Context {
    XpManualEvent go, done;
  } context;
  XpThread* thread = XpThread::Create(
      [](void* raw) -> std::uint32_t {
        auto* c = static_cast<Context*>(raw);
        // The test sets go only after deleting the handle, so done being set proves the thread ran
        // on past the delete.
        if (c->go.Lock(10) == XpOk) c->done.Set();
        return 0;
      },
      &context);
  ASSERT_NE(thread, nullptr);
  delete thread;
  context.go.Set();
  EXPECT_EQ(context.done.Lock(10), XpOk);
}

// The offset is really reserved: the thread's frames start that much further
// from the top of its stack.
TEST(XpThread, StackOffsetsRotateThroughEightSlots) {
  // Called on the test's own thread, which XpThread did not start.
  EXPECT_EQ(XpThread::StackOffset(), 0u);  // not a started thread

  struct Sample {
    std::size_t offset = 0;
    std::ptrdiff_t depth = 0;  // bytes from the stack's top to the function's frame
  };
  std::vector<Sample> samples(9);
  for (Sample& sample : samples) {
    XpThread* thread = XpThread::Create(
        [](void* raw) -> std::uint32_t {
          auto* s = static_cast<Sample*>(raw);
          pthread_attr_t attr;
          void* base = nullptr;
          std::size_t size = 0;
          if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &base, &size);
            pthread_attr_destroy(&attr);
          }
          s->offset = XpThread::StackOffset();
          // Stacks grow down, so base + size is the top. Once the offset is subtracted, every
          // thread should show about the same depth.
          s->depth = static_cast<char*>(base) + size - static_cast<char*>(__builtin_frame_address(0));
          return 0;
        },
        &sample);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(XpThread::Join(thread), 0);
  }

  // The rotation may start at any slot, so expectations are anchored on the first sample. Example:
  // if its offset is 4096, firstSlot is 2, and sample 7 expects (2 + 7) % 8 * 2048 = 2048.
  const std::size_t firstSlot = samples[0].offset / 2048;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(samples[i].offset, (firstSlot + i) % 8 * 2048);
    const std::ptrdiff_t base = samples[0].depth - static_cast<std::ptrdiff_t>(samples[0].offset);
    const std::ptrdiff_t here = samples[i].depth - static_cast<std::ptrdiff_t>(samples[i].offset);
    EXPECT_NEAR(static_cast<double>(here), static_cast<double>(base), 256.0);
  }
  // Nine threads over eight slots: the ninth wraps back to the first one's offset.
  EXPECT_EQ(samples[8].offset, samples[0].offset);
}

#if defined(__x86_64__) || defined(__i386__)
std::uint16_t X87RoundingField() {
  std::uint16_t control = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(control));
  // Bits 10–11 of the x87 control word are the rounding control: 0 rounds to nearest, 3 truncates
  // toward zero.
  return static_cast<std::uint16_t>((control >> 10) & 3u);
}

// Bits 13–14 of MXCSR are the SSE rounding control.
std::uint32_t SseRoundingField() { return (_mm_getcsr() >> 13) & 3u; }

TEST(XpThread, StartedThreadTruncatesX87ArithmeticOnly) {
  std::uint16_t x87 = 0;
  // Starts at 99 so that a value never written cannot pass as 0.
  std::uint32_t sse = 99;
  RunOnStartedThread([&] {
    x87 = X87RoundingField();
    sse = SseRoundingField();
  });
  EXPECT_EQ(x87, 3u);  // toward zero
  EXPECT_EQ(sse, 0u);  // to nearest, untouched
  EXPECT_EQ(X87RoundingField(), 0u) << "the creating thread must keep its rounding";
}
#endif

TEST(XpThread, StartedThreadRunsInTheUserLocale) {
  ASSERT_EQ(kUserLocaleSet, 0);
  // Copied into a string because later nl_langinfo calls may overwrite the returned buffer.
  const std::string before = nl_langinfo(CODESET);
  std::string inside;
  RunOnStartedThread([&] { inside = nl_langinfo(CODESET); });
  // LC_ALL was set to C.UTF-8 before main, so a UTF-8 codeset shows the started thread took the
  // locale from the environment.
  EXPECT_EQ(inside, "UTF-8");
  EXPECT_EQ(std::string(nl_langinfo(CODESET)), before) << "other threads keep their locale";
}

TEST(XpThread, SetPriorityRefusesValuesOutsideTheTable) {
  RunOnStartedThread([] {
    const int nice = CurrentNice();
    // These values fall between entries of the priority table or beyond ±15, so each is rejected
    // and niceness stays unchanged.
    for (int value : {-16, -14, -3, 3, 14, 16}) {
      EXPECT_EQ(XpThread::SetPriority(value), XpErrPriority) << value;
    }
    EXPECT_EQ(CurrentNice(), nice);
  });
}

// Lowering needs no privilege, so this runs everywhere; each step is checked
// against the table in the header.
TEST(XpThread, LowerPriorityStepsDownToIdleAndStops) {
  RunOnStartedThread([] {
    if (CurrentNice() != 0) {
      // Only privilege can go back up to normal.
      if (XpThread::SetPriority(XpThread::kPriorityNormal) != XpOk) GTEST_SKIP() << "started below normal";
    }
    // Each step follows the table: nice 0 to 5, 10 and 19 (priorities -1, -2, -15). At 19 no lower
    // entry exists, so the call fails.
    for (int expected : {5, 10, 19}) {
      EXPECT_EQ(XpThread::LowerPriority(), XpOk);
      EXPECT_EQ(CurrentNice(), expected);
    }
    EXPECT_EQ(XpThread::LowerPriority(), XpErrPriority);
    EXPECT_EQ(CurrentNice(), 19);
  });
}

TEST(XpThread, PriorityTableWithPrivilege) {
  if (!CanRaisePriority()) GTEST_SKIP() << "cannot raise priorities here";
  RunOnStartedThread([] {
    const struct {
      int priority, nice;
    } table[] = {{15, -20}, {2, -10}, {1, -5}, {0, 0}, {-1, 5}, {-2, 10}, {-15, 19}};
    for (const auto& row : table) {
      EXPECT_EQ(XpThread::SetPriority(row.priority), XpOk) << row.priority;
      EXPECT_EQ(CurrentNice(), row.nice) << row.priority;
    }
    // Niceness set elsewhere: LowerPriority starts from the nearest value,
    // a tie counting as the lower priority.
    const struct {
      int niceBefore, niceAfter;
    } between[] = {{-15, -5}, {3, 10}, {-20, -10}, {12, 19}};
    for (const auto& row : between) {
      ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), row.niceBefore), 0);
      EXPECT_EQ(XpThread::LowerPriority(), XpOk) << row.niceBefore;
      EXPECT_EQ(CurrentNice(), row.niceAfter) << row.niceBefore;
    }
  });
}

TEST(XpThread, RaisingWithoutPrivilegeFails) {
  // Mirror of the privileged test: on a given host exactly one of the two runs.
  if (CanRaisePriority()) GTEST_SKIP() << "this process may raise priorities";
  RunOnStartedThread([] {
    const int nice = CurrentNice();
    EXPECT_EQ(XpThread::SetPriority(XpThread::kPriorityTimeCritical), XpErrPriority);
    EXPECT_EQ(CurrentNice(), nice);
  });
}

TEST(XpThread, SleepResumesAfterSignalInterruptions) {
  struct sigaction action {};
  action.sa_handler = &IgnoreSignal;
  sigemptyset(&action.sa_mask);
  // Three signals at about 20, 40 and 60 ms interrupt the 150 ms sleep. A measured time of at
  // least 150 ms shows the sleep went on for the rest of the time after each one.
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);  // no SA_RESTART

  Clock::duration slept{};
  std::thread sleeper([&] {
    const auto start = Clock::now();
    XpThread::SleepMilliseconds(150);
    slept = Clock::now() - start;
  });
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pthread_kill(sleeper.native_handle(), SIGUSR1);
  }
  sleeper.join();
  EXPECT_GE(slept, std::chrono::milliseconds(150));
}

}  // namespace
