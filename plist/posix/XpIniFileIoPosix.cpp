// File access of the property-list codec on POSIX.
#include "plist/XpIniFileIo_p.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace XpIniFileIo {
namespace {

// errno to a file result; ENOENT tells a missing file from a missing folder.
XpResult ResultFromErrno(int err, const std::string& path) {
  switch (err) {
    case ENOENT: {
      // ENOENT with no slash, or only a leading one as in "/x", counts as a missing file;
      // otherwise the parent folder is checked, so "/a/b/c.plist" gives XpErrFileNotFound when
      // /a/b is a directory and XpErrFilePathNotFound when it is not.
      std::string::size_type slash = path.rfind('/');
      if (slash == std::string::npos || slash == 0) return XpErrFileNotFound;
      struct stat st;
      std::string folder = path.substr(0, slash);
      return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? XpErrFileNotFound : XpErrFilePathNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return XpErrFilePathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return XpErrFileAccess;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return XpErrFileDiskFull;
    case EEXIST: return XpErrFileExists;
    case EMFILE:
    case ENFILE: return XpErrFileTooMany;
    case ENOMEM: return XpErrNoMemory;
    default: return XpErrFile;
  }
}

std::string NativePath(const XpString& path) { return path.ToUtf8(); }

}  // namespace

XpResult ReadAll(const XpString& path, Allocator allocator, std::uint64_t maxBytes, void** data,
                 std::size_t* size) {
  std::string native = NativePath(path);
  // An empty path is reported as a missing file without calling open.
  if (native.empty()) return XpErrFileNotFound;
  int fd;
  do {
    fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ResultFromErrno(errno, native);

  struct stat st;
  // This starting size is kept for pipes, devices and files that fstat cannot describe.
  std::uint64_t capacity = 64 * 1024;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // An oversized regular file is rejected before any byte is read.
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
      ::close(fd);
      return XpErrNoMemory;
    }
    // One byte more than the size, so that end of file is seen without a
    // second buffer.
    capacity = static_cast<std::uint64_t>(st.st_size) + 1;
  }
  // Pipes, devices and files that grow while read double the buffer, up to
  // the same bound.
  char* buffer = static_cast<char*>(allocator.allocate(capacity));
  XpResult result = buffer ? XpOk : XpErrNoMemory;
  std::uint64_t used = 0;
  while (result == XpOk) {
    // The full buffer doubles only while capacity is still within maxBytes: with maxBytes 100 KiB,
    // a pipe grows from 64 KiB to 128 KiB, and filling that fails.
    if (used == capacity) {
      std::uint64_t bigger = capacity * 2;
      char* grown = capacity > maxBytes ? nullptr : static_cast<char*>(allocator.allocate(bigger));
      if (grown == nullptr) {
        result = XpErrNoMemory;
        break;
      }
      std::memcpy(grown, buffer, used);
      allocator.deallocate(buffer);
      buffer = grown;
      capacity = bigger;
    }
    // For a regular file the capacity is size + 1, so the read after the last byte returns 0
    // without a second buffer.
    ssize_t n = ::read(fd, buffer + used, capacity - used);
    if (n < 0) {
      // EINTR retries the read; any other error sets result, which ends the loop.
      if (errno != EINTR) result = ResultFromErrno(errno, native);
      continue;
    }
    if (n == 0) break;
    used += static_cast<std::uint64_t>(n);
    // The total is checked on every read, because a growing file or a pipe can pass maxBytes
    // before the buffer is full.
    if (used > maxBytes) result = XpErrNoMemory;
  }
  ::close(fd);
  // On failure the buffer goes back to the allocator and data and size are left untouched.
  if (result != XpOk) {
    if (buffer) allocator.deallocate(buffer);
    return result;
  }
  *data = buffer;
  *size = used;
  return XpOk;
}

ReplacingWriter::ReplacingWriter(const XpString& target) : target_(NativePath(target)) {}

// temp_ is non-empty only between a successful Begin and a successful Commit, so an unfinished
// temporary file is unlinked here.
ReplacingWriter::~ReplacingWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

XpResult ReplacingWriter::Begin() {
  if (target_.empty()) return XpErrFileNotFound;
  // A plain exclusive create, so a new file gets the umask's permissions.
  static std::atomic<unsigned> counter{0};
  int err = EEXIST;
  // Only a name collision (EEXIST) tries another name, at most 100 times; any other error stops at
  // once.
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(::getpid()),
                  counter.fetch_add(1, std::memory_order_relaxed));
    temp_ = target_ + suffix;
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    err = fd_ < 0 ? errno : 0;
  }
  if (fd_ < 0) {
    // Clearing temp_ keeps the destructor from unlinking a path this writer did not create.
    temp_.clear();
    return ResultFromErrno(err, target_);
  }
  struct stat st;
  // The new file takes the permission bits of an existing regular target; a failed fchmod is
  // ignored.
  if (::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd_, st.st_mode & 07777);
  return XpOk;
}

void ReplacingWriter::Write(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (error_ == 0 && size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno != EINTR) error_ = errno;
      continue;
    }
    // A write that returns 0 counts as a full disk instead of being retried for ever.
    if (n == 0) {
      error_ = ENOSPC;
      continue;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

XpResult ReplacingWriter::Commit() {
  int err = error_;
  // A failing close also counts, but the first write error takes precedence.
  if (::close(fd_) != 0 && err == 0) err = errno;
  fd_ = -1;
  if (err == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
  if (err != 0) return ResultFromErrno(err, target_);
  // After the rename the temporary name no longer exists, so the destructor must not unlink it.
  temp_.clear();
  return XpOk;
}

}  // namespace XpIniFileIo
