// Threads: creation, joining, and a few calls about the calling thread.
//
// Every thread created here is prepared the same way before its function
// runs:
//  - Its work starts a varying distance down its stack: a process-wide
//    counter is incremented and (new value & 7) * 2048 bytes are reserved, so
//    successive threads cycle through the offsets 2048, 4096, ..., 14336, 0
//    (the ninth thread gets the first one's offset again). This keeps hot
//    stack frames of sibling threads from sharing cache sets.
//  - On i386 and x86-64 the x87 rounding field is set to truncation (round
//    toward zero). This affects x87 arithmetic only, that is `long double`
//    math; SSE/AVX arithmetic, which is all ordinary float and double math
//    on x86-64, keeps rounding to nearest. (glibc's fegetround() reads the
//    x87 field, so it reports FE_TOWARDZERO on these threads.)
//  - The thread runs in the user's default locale (what setlocale(LC_ALL, "")
//    would give, made from the environment once per process). Only the new
//    thread is switched (uselocale); the process's global locale and every
//    other thread keep theirs. If that locale cannot be made, the thread
//    keeps the global locale.
#pragma once

#include "sync/XpResult.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class XpThread {
 public:
  // The thread's function; its result becomes the exit code. It must not
  // throw.
  using Function = std::uint32_t (*)(void* argument);

  // Platform priority values, mapped onto the calling thread's niceness:
  //   value                        nice
  //   kPriorityIdle          -15    19
  //   kPriorityLowest         -2    10
  //   kPriorityBelowNormal    -1     5
  //   kPriorityNormal          0     0
  //   kPriorityAboveNormal     1    -5
  //   kPriorityHighest         2   -10
  //   kPriorityTimeCritical   15   -20
  static constexpr int kPriorityIdle = -15;
  static constexpr int kPriorityLowest = -2;
  static constexpr int kPriorityBelowNormal = -1;
  static constexpr int kPriorityNormal = 0;
  static constexpr int kPriorityAboveNormal = 1;
  static constexpr int kPriorityHighest = 2;
  static constexpr int kPriorityTimeCritical = 15;

  // Starts `function(argument)` on a new thread and returns its object, owned
  // by the caller, once the thread has its id; null if it could not start.
  [[nodiscard]] static XpThread* Create(Function function, void* argument) noexcept;

  // Waits for the thread to end, deletes the object and returns the
  // function's result. Null: XpErrInvalidHandle. Called on the thread's own
  // object from inside that thread: XpErrSelfJoin, nothing waited for and
  // the object stays alive. An exit code may coincide with a result code;
  // callers that need to tell them apart keep their exit codes small.
  static int Join(XpThread* thread) noexcept;

  // Deleting without Join detaches: the thread runs on to its end. Only the
  // owner joins or deletes, and only once; ThreadId() may be read from any
  // thread while the object exists.
  virtual ~XpThread();
  XpThread(const XpThread&) = delete;
  XpThread& operator=(const XpThread&) = delete;

  // The kernel's id of the thread (as gettid() gives it on that thread).
  std::uint32_t ThreadId() const noexcept;

  // The following act on the calling thread.

  // Steps the priority one value down the table above, starting from the
  // value nearest the current niceness (ties go to the lower priority); from
  // lowest it goes to idle. 0, or XpErrPriority at idle or when the system
  // refuses.
  [[nodiscard]] static XpResult LowerPriority() noexcept;
  // One of the table's values: 0, or XpErrPriority when the value is not in
  // the table (the system is not asked) or the system refuses (raising the
  // priority needs privilege).
  [[nodiscard]] static XpResult SetPriority(int priority) noexcept;
  // Gives up the rest of the time slice.
  static void Yield() noexcept;
  // Sleeps at least `milliseconds`, resuming after signal interruptions.
  static void SleepMilliseconds(std::uint32_t milliseconds) noexcept;
  // Bytes reserved at the start of this thread's stack; 0 on threads not
  // started by Create.
  static std::size_t StackOffset() noexcept;

 private:
  struct State;  // the platform's handle and the published id

  XpThread() noexcept;
  bool IsCallingThread() const noexcept;
  // Waits for the end; the function's result.
  std::uint32_t WaitForExit() noexcept;

  // Platform part of the priority calls: the niceness of each table entry.
  static bool CurrentPriority(int* priority) noexcept;
  static XpResult ApplyPriority(int priority) noexcept;

  friend struct XpThreadStartup;  // the start routine records the stack offset
  static std::size_t NextStackOffset() noexcept;
  static void SetStackOffset(std::size_t offset) noexcept;

  std::unique_ptr<State> state_;
};
