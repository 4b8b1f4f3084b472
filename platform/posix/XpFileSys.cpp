// System calls of the file classes (see XpFileSys.h).
#include "platform/posix/XpFileSys.h"

#include "platform/XpDateTime.h"
#include "platform/XpFileOps.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace XpFileSys {

namespace {

// Thin wrappers, so the hook table holds plain function pointers that tests can swap.
ssize_t SysRead(int fd, void* buffer, std::size_t count) { return ::read(fd, buffer, count); }
ssize_t SysWrite(int fd, const void* buffer, std::size_t count) { return ::write(fd, buffer, count); }
ssize_t SysCopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t count,
                         unsigned flags) {
  return ::copy_file_range(in, inOffset, out, outOffset, count, flags);
}
int SysFsync(int fd) { return ::fsync(fd); }
int SysRename(const char* from, const char* to) { return ::rename(from, to); }

constexpr Hooks kSystemCalls{SysRead, SysWrite, SysCopyFileRange, SysFsync, SysRename};
// One live table for the whole process; Calls returns it and ResetCalls restores kSystemCalls.
Hooks g_hooks = kSystemCalls;

// Whether the folder part of `path` exists.
bool ParentExists(const char* path) {
  // Example: "/a/b/c" checks "/a/b", "/c" checks "/", and a bare name counts as existing. Trailing
  // slashes are dropped first, so "/a/b/" checks "/a".
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return true;  // relative to the working folder
  std::string parent = slash == 0 ? "/" : p.substr(0, slash);
  struct stat st;
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Chunk sizes: big kernel copies for speed, small enough that progress and
// cancellation stay responsive (a few dozen reports for a large file).
constexpr std::size_t kKernelChunk = 64u << 20;
// One copy_file_range call moves at most 64 MiB and one buffered round 256 KiB.
constexpr std::size_t kBufferChunk = 256u << 10;

}  // namespace

// An err of 0 gives XpOk. Codes not listed give the generic XpErrFile, which XpFile::Open narrows
// further.
XpResult ResultFromErrno(int err, const char* path) {
  switch (err) {
    case 0:
      return XpOk;
    case ENOENT:
      // Only with a path is the parent folder checked, to tell a missing folder from a missing
      // file.
      return (path != nullptr && !ParentExists(path)) ? XpErrFilePathNotFound : XpErrFileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return XpErrFilePathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR:
    case EBUSY:
    case EBADF:
      return XpErrFileAccess;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return XpErrFileDiskFull;
    case EEXIST:
      return XpErrFileExists;
    case EMFILE:
    case ENFILE:
      return XpErrFileTooMany;
    case ENOTEMPTY:
      return XpErrFileDirNotEmpty;
    case EIO:
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case ESTALE:
      return XpErrFileNotReady;
    case ENOMEM:
      return XpErrNoMemory;
    case EINVAL:
    case EFAULT:
      return XpErrFileBadArg;
    default:
      return XpErrFile;
  }
}

Hooks& Calls() { return g_hooks; }
void ResetCalls() { g_hooks = kSystemCalls; }

// Interrupted opens are retried. O_CLOEXEC keeps the descriptor out of spawned programs.
int Open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int Close(int fd) { return ::close(fd); }

// Returns -1 as soon as a read fails, even if earlier reads delivered bytes; that count is lost to
// the caller.
ssize_t ReadFull(int fd, void* buffer, std::size_t count) {
  auto* p = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = g_hooks.read(fd, p + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Zero means end of file, so a short count is returned.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

int WriteFull(int fd, const void* buffer, std::size_t count) {
  const auto* p = static_cast<const char*>(buffer);
  while (count > 0) {
    ssize_t n = g_hooks.write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // A write that moves nothing would repeat forever, so it is reported as ENOSPC.
    if (n == 0) {
      errno = ENOSPC;
      return -1;
    }
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

int Fsync(int fd) {
  int r;
  do {
    r = g_hooks.fsync(fd);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Runs in two phases: kernel copies first, and a buffered read/write loop only when the kernel
// copy is unavailable from the start or the source reported 0 at once. *copied tracks the running
// total in both phases.
XpResult CopyData(int in, int out, std::uint64_t expectedSize, XpFileProgress* progress,
                  std::uint64_t* copied) {
  std::uint64_t total = 0;
  *copied = 0;
  // Returns true when the progress asks to cancel, and marks it cancelled. Example: expectedSize
  // 200 and total 50 report 25.0; a total past expectedSize reports 100.
  auto report = [&]() {
    if (progress == nullptr) return false;
    progress->percent = expectedSize == 0 ? 100.0
                        : total >= expectedSize
                            ? 100.0
                            : static_cast<double>(total) * 100.0 / static_cast<double>(expectedSize);
    if (progress->Report(progress->percent)) {
      progress->cancelled = true;
      return true;
    }
    return false;
  };

  bool kernelCopy = true;
  while (kernelCopy) {
    // Null offsets make both descriptors' own offsets be used and advanced.
    ssize_t n = g_hooks.copyFileRange(in, nullptr, out, nullptr, kKernelChunk, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Not offered for this pair (old kernel, other file systems, special
      // files): the buffer copy below takes over, but only from the start,
      // so no byte is copied twice.
      bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                         errno == EINVAL || errno == EBADF || errno == ETXTBSY;
      // Falls back only before any byte is copied, so nothing is copied twice; later failures are
      // returned.
      if (total == 0 && unsupported) break;
      *copied = total;
      return ResultFromErrno(errno);
    }
    if (n == 0) {
      // Files such as those in /proc claim size 0 yet hold data; a read
      // tells them apart from a real end.
      if (total == 0) break;
      *copied = total;
      return XpOk;
    }
    total += static_cast<std::uint64_t>(n);
    *copied = total;
    if (report()) return XpErrFileCancelled;
  }

  // Allocated with nothrow; failure gives XpErrNoMemory.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBufferChunk]);
  if (!buffer) return XpErrNoMemory;
  while (true) {
    ssize_t n = ReadFull(in, buffer.get(), kBufferChunk);
    if (n < 0) return ResultFromErrno(errno);
    if (n == 0) break;
    if (WriteFull(out, buffer.get(), static_cast<std::size_t>(n)) != 0) return ResultFromErrno(errno);
    total += static_cast<std::uint64_t>(n);
    *copied = total;
    if (report()) return XpErrFileCancelled;
    // A short chunk means the source ended, which saves one more read.
    if (static_cast<std::size_t>(n) < kBufferChunk) break;
  }
  // An empty copy still reports once: 100 when expectedSize is 0, else 0.
  if (total == 0 && report()) return XpErrFileCancelled;
  return XpOk;
}

namespace {

// Asks statx for the birth time only. When that fails or the file system omits it, haveBirth is
// left as it was.
void AddBirth(int dirfd, const char* path, int flags, Status* status) {
  struct statx sx;
  if (::statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &sx) == 0 &&
      (sx.stx_mask & STATX_BTIME) != 0) {
    status->haveBirth = true;
    status->birth.tv_sec = sx.stx_btime.tv_sec;
    status->birth.tv_nsec = sx.stx_btime.tv_nsec;
  }
}

}  // namespace

int GetStatus(const std::string& path, Status* status, bool followLinks) {
  int r = followLinks ? ::stat(path.c_str(), &status->st) : ::lstat(path.c_str(), &status->st);
  if (r != 0) return r;
  // The birth time follows the same symlink rule as the stat above.
  AddBirth(AT_FDCWD, path.c_str(), followLinks ? 0 : AT_SYMLINK_NOFOLLOW, status);
  return 0;
}

int GetStatus(int fd, Status* status) {
  if (::fstat(fd, &status->st) != 0) return -1;
  // An empty path with AT_EMPTY_PATH makes statx describe the descriptor itself.
  AddBirth(fd, "", AT_EMPTY_PATH, status);
  return 0;
}

// Without a birth time, creation falls back to the modification time. Only whole seconds are used.
void StatusTimes(const Status& status, XpDateTime* creation, XpDateTime* modification,
                 XpDateTime* access) {
  if (creation) {
    *creation = XpDateTime::FromTime(status.haveBirth ? status.birth.tv_sec : status.st.st_mtim.tv_sec);
  }
  if (modification) *modification = XpDateTime::FromTime(status.st.st_mtim.tv_sec);
  if (access) *access = XpDateTime::FromTime(status.st.st_atim.tv_sec);
}

int SetTimes(int fd, const std::string& path, const XpDateTime* modification,
             const XpDateTime* access) {
  // UTIME_OMIT leaves that time untouched. Index 0 is access and 1 is modification, the order
  // futimens and utimensat expect.
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};  // access, modification
  const XpDateTime* given[2] = {access, modification};
  for (int i = 0; i < 2; ++i) {
    XpFileTime ft;
    // A date that fails to convert keeps UTIME_OMIT.
    if (given[i] != nullptr && given[i]->ToFileTime(&ft)) {
      times[i].tv_sec = static_cast<time_t>(ft.seconds);
      times[i].tv_nsec = ft.nanoseconds;
    }
  }
  if (fd >= 0) return ::futimens(fd, times);
  // Flags 0 make utimensat follow a symlink to its target.
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace XpFileSys
