// Named mutexes shared between processes, with the semantics that the
// suite's programs coordinate by: create-or-open telling whether the mutex
// already existed, a thread owner with recursion, waits with a time-out,
// and abandonment when an owner went away without releasing.
//
// Names. Any non-empty text (UTF-8); "/" and every other character is
// allowed. A name starting with "Global\" lives machine-wide, shared by all
// users; "Local\" or no prefix means the current user's session. The prefix
// is case-sensitive and is not part of the name itself, so "Local\X" and
// "X" are one mutex while "Global\X" is another.
//
// "Exists" means that some handle to the mutex is open now, in this process
// or in another; files left on disk by processes that have ended do not
// count. Creation is atomic across processes: of any number of processes
// creating one name at once, exactly one is told that it created it.
//
// Ownership belongs to a thread. The owning thread may wait again (each
// successful wait must be matched by a Release); another thread of the same
// process, or another process, waits until the owner releases. Every handle
// of a process to one name is one object, as on Windows: a thread may take
// it through one handle and release it through another.
//
// Abandonment: when the owning process ends, the owning thread exits, or the
// process closes its last handle while a thread owns the mutex, the next
// thread to get it gets XpErrAbandoned: it owns the mutex (and must release
// it) but what the mutex guarded may be half-done.
//
// Time-outs are milliseconds, as the suite's cross-process protocols count
// them (the in-process objects of XpSyncObjects.h count whole seconds):
// negative waits for ever, 0 tests once without sleeping, N gives up after
// about N ms. A timed wait polls with sleeps of at most 10 ms, so a mutex
// released by another process is noticed within about 10 ms.
//
// On Linux a mutex is three small files in a runtime folder (see
// XpRuntimeFolder.h and docs/platform-linux.md) locked with flock(2). Files
// are never removed, because removing a lock file races with processes that
// are about to lock it. A child process never inherits a handle across exec;
// a forked child that does not exec keeps the parent's locks alive until it
// ends.
//
// Thread safety: different XpNamedMutex objects may be used from any threads
// at once. One object must not be closed or re-created while another thread
// uses it. Allocation failures end the process.
#pragma once

#include "sync/XpResult.h"

#include <memory>
#include <string_view>

class XpNamedMutexObject;

enum class XpNamedMutexState {
  kAbsent,  // no handle is open anywhere
  kFree,    // open somewhere, owned by nobody (or abandoned)
  kHeld,    // owned by a thread of some process
};

// One handle. Default-constructed (and after Close) it is not open: the
// "null handle" of the design. Movable, not copyable; destruction closes it.
class XpNamedMutex {
 public:
  XpNamedMutex() noexcept;
  ~XpNamedMutex();
  XpNamedMutex(XpNamedMutex&& other) noexcept;
  XpNamedMutex& operator=(XpNamedMutex&& other) noexcept;
  XpNamedMutex(const XpNamedMutex&) = delete;
  XpNamedMutex& operator=(const XpNamedMutex&) = delete;

  // Creates the mutex, not owned, or opens the existing one; a handle this
  // object held before is closed first. `alreadyExisted` (may be null) is set
  // to whether another handle was open at that moment. Failures, after which
  // the object is not open: XpErrFailed for an empty name (or a bare prefix),
  // XpErrSync when the runtime folder or a lock file cannot be used.
  [[nodiscard]] XpResult Create(std::string_view name, bool* alreadyExisted = nullptr) noexcept;

  bool IsOpen() const noexcept { return object_ != nullptr; }

  // Waits until the calling thread owns the mutex. 0 owned; XpErrAbandoned
  // owned, but the previous owner went away without releasing;
  // XpErrTimeout not owned; XpErrInvalidHandle not open; XpErrSync the
  // system refused. A recursive wait by the owner returns 0 at once.
  [[nodiscard]] XpResult Wait(int timeoutMilliseconds) noexcept;

  // Gives up one level of ownership; the last one lets others in. 0, or
  // XpErrNotOwner when the calling thread does not own it, or
  // XpErrInvalidHandle when not open.
  XpResult Release() noexcept;

  // Closes the handle (nothing happens when not open). Closing the process's
  // last handle while a thread owns the mutex abandons it.
  void Close() noexcept;

  // What the mutex named `name` is doing right now, without creating it or
  // changing its state; an abandoned mutex reads as kFree. Takes the
  // ownership lock for an instant, so a 0-ms wait of another process that
  // lands in that instant may time out. XpErrFailed for an empty name,
  // XpErrSync when the files cannot be read.
  [[nodiscard]] static XpResult Query(std::string_view name, XpNamedMutexState* state) noexcept;

 private:
  std::shared_ptr<XpNamedMutexObject> object_;
};
