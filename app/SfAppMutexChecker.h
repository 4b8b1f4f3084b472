// The suite's coordination guards: one copy of this executable at a time,
// and no start while the suite's installer or initialisation tool is busy.
//
// The installer and the initialisation tool say they are busy by owning
// their named mutex; having it open is not busy. This process never keeps
// either mutex owned: a probe takes a free one for an instant only.
#pragma once

#include "desktop/XpActivation.h"
#include "platform/XpString.h"
#include "sync/XpNamedMutex.h"

#include <memory>

// Held while the suite's installer runs (machine-wide).
inline constexpr char kSfInstallerMutexName[] = "Global\\OrvoZentavueViewerMutex";
// Held while the suite's initialisation tool runs (this user's session).
inline constexpr char kSfInitToolMutexName[] = "OrvoZentavueViewerApplicationMutex";

// The per-executable instance guard, created (not owned) on construction and
// open until destruction.
class InstanceMutex {
 public:
  // Named after the running executable.
  explicit InstanceMutex(bool global);
  // Named after `executablePath` (tests; a copy that wants another's guard).
  InstanceMutex(const XpString& executablePath, bool global);

  // The executable's path, at most 260 characters, read from its end to its
  // start with each "\" made "/" and each "A".."Z" lowered (no other case
  // folding), so two spellings of one path differ only in those letters;
  // "Global\" in front when `global`.
  static XpString NameFor(const XpString& executablePath, bool global);

  bool createdNew = false;  // this process created it
  XpNamedMutex handle;      // not open when creation failed
};

class SfAppMutexChecker {
 public:
  // Creates the instance mutex at once; `global` puts it in the machine-wide
  // namespace. The tool passes false.
  explicit SfAppMutexChecker(bool global);
  // Closes the initialisation-tool handle, the installer handle, then the
  // instance mutex.
  virtual ~SfAppMutexChecker();
  SfAppMutexChecker(const SfAppMutexChecker&) = delete;
  SfAppMutexChecker& operator=(const SfAppMutexChecker&) = delete;

  // This process created the instance mutex. False when it existed, or when
  // it could not be created (the tool then behaves as a second copy).
  bool IsFirstInstance() const;

  // True when start-up may go on: the mutex did not exist, or was free (or
  // abandoned; released again at once), or could not be created. False when
  // another process owns it; its handle is closed then, otherwise it stays
  // open until destruction.
  bool CheckInstallerMutex();
  bool CheckInitToolMutex();

  // Brings the running copy's window to the front, trying for about
  // `timeoutSeconds` (XpActivation::ActivateOther under this executable's
  // name). True when it was reached.
  bool ActivateRunningInstance(int timeoutSeconds = 30);

  // Marks `window` (0 allowed) as this instance's window, under the
  // executable's name without folder and extension, so that a second copy
  // can find it. True when a second copy can now reach this process.
  bool MarkInstanceWindow(XpWindowHandle window);

  // The executable's file name without folder and extension.
  static XpString ExecutableName();

 private:
  bool Probe(const char* name, XpNamedMutex& handleField);

  XpNamedMutex installerMutex;
  XpNamedMutex initToolMutex;
  std::unique_ptr<InstanceMutex> instanceMutex;
};
