/*
 * Finds the folders that hold per-user and machine-wide runtime files, creating them where asked.
 * The user folder comes from XP_RUNTIME_DIR, made with MakeDirs, then from XDG_RUNTIME_DIR, taken
 * as given, and otherwise from a per-euid folder under /tmp. The machine folder is
 * XP_RUNTIME_DIR/machine, /run/lock/orvo or /tmp/orvo, always with mode 01777. EnsureFolder checks
 * each folder with lstat and Acceptable.
 */
#include "sync/XpRuntimeFolder.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only an absolute value counts; an unset, empty or relative value gives nullptr, so the caller
// falls through to its next source.
const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

// mkdir -p for folders that the caller names outright (XP_RUNTIME_DIR).
bool MakeDirs(const std::string& path) {
  // Makes each prefix that ends before a '/', then the whole path: "/a/b" makes "/a" and then
  // "/a/b". Starting at 1 skips the root. Parts that already exist are accepted, and the final
  // stat, which follows links, requires a directory.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Acceptable(const struct stat& st, unsigned mode) {
  if (!S_ISDIR(st.st_mode)) return false;  // lstat: a link is refused too
  // A private mode (no group or other bits) needs the folder owned by the effective user with no
  // group or other bits. A shared mode accepts root or self as owner, or else a folder that is
  // both sticky and world-writable.
  if ((mode & 0077) == 0) return st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
  if (st.st_uid == 0 || st.st_uid == ::geteuid()) return true;
  return (st.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

XpResult EnsureFolder(const std::string& path, unsigned mode, bool create) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return XpErrSync;
    // Without create, a missing folder is still XpOk with the path set; callers then find no files
    // there.
    if (!create) return XpOk;
    if (::mkdir(path.c_str(), mode) == 0) {
      // mkdir honours the umask; the sticky world-writable mode must be exact.
      if (::chmod(path.c_str(), mode) != 0) return XpErrSync;
    } else if (errno != EEXIST) {
      return XpErrSync;
    }
    // Checks again after mkdir or EEXIST, so a folder another process made in between passes the
    // same test.
    if (::lstat(path.c_str(), &st) != 0) return XpErrSync;
  }
  return Acceptable(st, mode) ? XpOk : XpErrSync;
}

}  // namespace

XpResult XpGetUserRuntimeFolder(std::string* folder) noexcept {
  if (const char* dir = NonEmptyEnv("XP_RUNTIME_DIR")) {
    *folder = dir;
    return MakeDirs(*folder) ? XpOk : XpErrSync;
  }
  // XDG_RUNTIME_DIR is used without checks or creation.
  if (const char* dir = NonEmptyEnv("XDG_RUNTIME_DIR")) {
    *folder = dir;
    return XpOk;
  }
  *folder = "/tmp/orvo-" + std::to_string(::geteuid());
  return EnsureFolder(*folder, 0700, true);
}

XpResult XpGetMachineRuntimeFolder(std::string* folder, bool create) noexcept {
  if (const char* dir = NonEmptyEnv("XP_RUNTIME_DIR")) {
    *folder = std::string(dir) + "/machine";
    if (create && !MakeDirs(dir)) return XpErrSync;
    return EnsureFolder(*folder, 01777, create);
  }
  struct stat st;
  bool runLock = ::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode);
  *folder = runLock ? "/run/lock/orvo" : "/tmp/orvo";
  return EnsureFolder(*folder, 01777, create);
}

XpResult XpEnsureRuntimeSubfolder(const std::string& parent, const char* name, unsigned mode,
                                  std::string* folder) noexcept {
  *folder = parent + "/" + name;
  return EnsureFolder(*folder, mode, true);
}
