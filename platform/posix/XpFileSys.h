// System calls of the file classes and file operations, in one place: the
// errno translation, retried and looped reads and writes, and a seam that
// lets tests make those calls fail.
//
// Private to platform/: not part of the public interface.
#pragma once

#include "platform/XpString.h"
#include "sync/XpResult.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

class XpDateTime;
class XpFileProgress;

namespace XpFileSys {

// errno to a file result code. With `path`, ENOENT tells a missing file
// (XpErrFileNotFound) from a missing folder on the way to it
// (XpErrFilePathNotFound). The table is in docs/platform-linux.md.
XpResult ResultFromErrno(int err, const char* path = nullptr);

// The calls tests may replace. Each has the system call's contract.
struct Hooks {
  ssize_t (*read)(int fd, void* buffer, std::size_t count);
  ssize_t (*write)(int fd, const void* buffer, std::size_t count);
  ssize_t (*copyFileRange)(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t count,
                           unsigned flags);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};
Hooks& Calls();      // the live table; tests change members
void ResetCalls();    // back to the system calls

// open(2) with O_CLOEXEC added; EINTR retried. -1 and errno on failure.
int Open(const std::string& path, int flags, mode_t mode = 0666);
// Closes; EINTR is not retried (the descriptor is gone either way on Linux).
int Close(int fd);
// Reads until `count` bytes or end of file; returns the bytes read, or -1
// (errno set) when a read failed before end of file.
ssize_t ReadFull(int fd, void* buffer, std::size_t count);
// Writes all `count` bytes; 0 or -1 with errno (a write of 0 bytes counts as
// ENOSPC).
int WriteFull(int fd, const void* buffer, std::size_t count);
int Fsync(int fd);

// Copies from `in`'s offset to its end onto `out` (both plain descriptors),
// in chunks: copy_file_range where the kernel offers it, else read/write.
// After each chunk percent = copied * 100 / expectedSize (100 for an empty
// source) goes to the progress; a true answer gives XpErrFileCancelled.
// `copied` receives the bytes copied.
XpResult CopyData(int in, int out, std::uint64_t expectedSize, XpFileProgress* progress,
                  std::uint64_t* copied);

// stat with birth time where the file system records it.
struct Status {
  struct stat st;
  bool haveBirth = false;
  struct timespec birth{};
};
// 0, or -1 with errno.
int GetStatus(const std::string& path, Status* status, bool followLinks = true);
int GetStatus(int fd, Status* status);
// Fills the optional outputs as local dates.
void StatusTimes(const Status& status, XpDateTime* creation, XpDateTime* modification,
                 XpDateTime* access);
// Sets modification and access times (null: leave that one); 0 or -1 with
// errno. Dates that cannot convert are left as well.
int SetTimes(int fd, const std::string& path, const XpDateTime* modification,
             const XpDateTime* access);

}  // namespace XpFileSys
