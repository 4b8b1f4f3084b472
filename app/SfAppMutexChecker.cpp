/*
 * Keeps three named mutexes for one process. The instance mutex is named after the executable's
 * path and created when the checker is built; it tells the first copy apart from later ones. The
 * two suite mutexes are opened only when probed. Probe tries to take a mutex without waiting, so
 * start-up is blocked only when another process owns it, not merely when it exists. Activation and
 * window marking go through XpActivation under the executable's bare name.
 */
#include "app/SfAppMutexChecker.h"

#include "platform/XpPath.h"

#include <new>

namespace {

// Only this many characters of the path go into the mutex name; a longer path is cut.
constexpr std::size_t kMaxModulePath = 260;

XpString ExecutablePath() { return GetSystemFolder(kFolderProgramFile, false); }

}  // namespace

// ---------------------------------------------------------------------------
// InstanceMutex

InstanceMutex::InstanceMutex(bool global) : InstanceMutex(ExecutablePath(), global) {}

InstanceMutex::InstanceMutex(const XpString& executablePath, bool global) {
  // Starting at true means a failed Create leaves createdNew false.
  bool existed = true;
  // A path that cannot be read still gives a name ("" or "Global\"), which
  // Create refuses: the copy then reads as a second one.
  if (handle.Create(NameFor(executablePath, global).ToUtf8(), &existed) == XpOk) createdNew = !existed;
}

XpString InstanceMutex::NameFor(const XpString& executablePath, bool global) {
  std::u16string name(executablePath.Chars(), std::min(executablePath.Length(), kMaxModulePath));
  // For example, C:\App\Tool.exe becomes c:/app/tool.exe; characters other than ASCII capitals and
  // backslashes are kept as they are.
  for (std::size_t i = name.size(); i-- > 0;) {
    char16_t& c = name[i];
    if (c == u'\\') {
      c = u'/';
    } else if (c >= u'A' && c <= u'Z') {
      c = static_cast<char16_t>(c - u'A' + u'a');
    }
  }
  XpString result(name.data(), name.size());
  return global ? XpString(u"Global\\") + result : result;
}

// ---------------------------------------------------------------------------
// SfAppMutexChecker

SfAppMutexChecker::SfAppMutexChecker(bool global)
    : instanceMutex(new (std::nothrow) InstanceMutex(global)) {}

SfAppMutexChecker::~SfAppMutexChecker() {
  initToolMutex.Close();
  installerMutex.Close();
  instanceMutex.reset();
}

bool SfAppMutexChecker::IsFirstInstance() const { return instanceMutex && instanceMutex->createdNew; }

bool SfAppMutexChecker::CheckInstallerMutex() { return Probe(kSfInstallerMutexName, installerMutex); }

bool SfAppMutexChecker::CheckInitToolMutex() { return Probe(kSfInitToolMutexName, initToolMutex); }

bool SfAppMutexChecker::Probe(const char* name, XpNamedMutex& handleField) {
  bool existed = false;
  // A mutex that cannot be created counts as not busy, so a probe error never stops start-up.
  if (handleField.Create(name, &existed) != XpOk) return true;
  if (!existed) return true;
  XpResult r = handleField.Wait(0);
  // Wait(0) does not block: a timeout means another process owns the mutex.
  if (r != XpErrTimeout) {
    handleField.Release();  // free or abandoned: we only looked
    return true;
  }
  // On the busy path the handle is closed, so this process keeps no handle to the owner's mutex.
  handleField.Close();
  return false;
}

bool SfAppMutexChecker::ActivateRunningInstance(int timeoutSeconds) {
  return XpActivation::ActivateOther(ExecutableName(), timeoutSeconds);
}

bool SfAppMutexChecker::MarkInstanceWindow(XpWindowHandle window) {
  return XpActivation::Mark(window, ExecutableName());
}

XpString SfAppMutexChecker::ExecutableName() {
  return PathTitle(ExecutablePath());
}
