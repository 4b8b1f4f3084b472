// XpFile on Linux: a descriptor with one work buffer used either for
// read-ahead or for pending writes, never both at once.
#include "platform/XpFile.h"

#include "platform/XpCodePage.h"
#include "platform/XpDateTime.h"
#include "platform/XpPath.h"
#include "platform/posix/XpFileSys.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Size of the one work buffer. Read sends any remaining request of at least this many bytes
// straight to the caller's memory. Write buffers only requests below it, or requests that still
// fit after the pending bytes.
constexpr std::size_t kWorkBufferSize = 65536;
}  // namespace

// Per-object state behind XpFile. fd is -1 while closed. The buffer is allocated on first use by
// EnsureBuffer and released by Close. Every read, write and lseek keeps fdOffset in step, so
// Position never needs a system call.
struct XpFile::Impl {
  // IsOpen tests only this field, so -1 is the sole meaning of "closed".
  int fd = -1;
  std::unique_ptr<std::uint8_t[]> buffer;  // kWorkBufferSize bytes while open
  // Read-ahead: buffer[readPos, readEnd) are the bytes at the logical
  // position; the descriptor's offset is just past them.
  std::size_t readPos = 0;
  std::size_t readEnd = 0;
  // Pending writes: buffer[0, writeLen) belong at the descriptor's offset.
  std::size_t writeLen = 0;
  // Where this object believes the descriptor's offset is. After a failed write or seek it is
  // re-read with lseek(SEEK_CUR). If that lseek fails too, the old value stays.
  std::int64_t fdOffset = 0;
  // Time stamps set while open, applied by Close.
  std::optional<XpDateTime> pendingModification;
  std::optional<XpDateTime> pendingAccess;
  // Set once SetTimes stores a time while open; Close applies the stored times only when this is
  // true.
  bool timesPending = false;
  // Reused by ReadLine so a line costs no allocation once warmed up.
  std::string lineBytes;
  // Reused UTF-16 result of ReadLine, kept with lineBytes until Close releases both.
  std::u16string lineUnits;

  // Logical position is the descriptor offset, minus the read-ahead not yet consumed, plus bytes
  // not yet written. Example: after a 40-byte fill that ended at fdOffset 100, readPos 10 leaves
  // 30 unread, giving 70. With no read-ahead, fdOffset 70 and 5 pending bytes give 75.
  std::int64_t Position() const {
    return fdOffset - static_cast<std::int64_t>(readEnd - readPos) + static_cast<std::int64_t>(writeLen);
  }

  // Uses nothrow so a failed allocation becomes false, which callers turn into XpErrNoMemory
  // instead of an exception. Once allocated, the buffer lives until Close.
  bool EnsureBuffer() {
    if (!buffer) buffer.reset(new (std::nothrow) std::uint8_t[kWorkBufferSize]);
    return buffer != nullptr;
  }

  // Writes buffer[0, writeLen) at the descriptor's offset and advances fdOffset by that count.
  // Read, Seek, SetLength, GetSize, ReadLine, Flush and Close all call it first, so the
  // descriptor's offset matches the logical position afterwards.
  XpResult FlushWrites() {
    if (writeLen == 0) return XpOk;
    std::size_t n = writeLen;
    writeLen = 0;  // dropped even on failure: the caller hears of it once
    if (XpFileSys::WriteFull(fd, buffer.get(), n) != 0) {
      // errno is saved before lseek, which may overwrite it.
      int err = errno;
      // Some bytes may have gone out; resynchronise the offset.
      off_t at = ::lseek(fd, 0, SEEK_CUR);
      if (at >= 0) fdOffset = at;
      return XpFileSys::ResultFromErrno(err);
    }
    fdOffset += static_cast<std::int64_t>(n);
    return XpOk;
  }

  // Gives back read-ahead so the descriptor's offset is the logical one.
  XpResult DropReadAhead() {
    if (readEnd == readPos) {
      readPos = readEnd = 0;
      return XpOk;
    }
    // Position is taken before the fields are cleared, because clearing them changes its value.
    std::int64_t pos = Position();
    readPos = readEnd = 0;
    // Example: fdOffset 100 with 30 unread bytes seeks back to 70. If lseek fails, the read-ahead
    // is already discarded and fdOffset keeps its old value.
    if (::lseek(fd, pos, SEEK_SET) < 0) return XpFileSys::ResultFromErrno(errno);
    fdOffset = pos;
    return XpOk;
  }

  // One read into the empty buffer. 0 at end of file.
  ssize_t Refill() {
    // Emptied first, so an error or end of file leaves no stale read-ahead behind.
    readPos = readEnd = 0;
    ssize_t n;
    do {
      // Goes through the hook table so tests can make the read fail. Interrupted reads are
      // retried.
      n = XpFileSys::Calls().read(fd, buffer.get(), kWorkBufferSize);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      readEnd = static_cast<std::size_t>(n);
      fdOffset += n;
    }
    // A negative result leaves errno holding the cause for the caller.
    return n;
  }
};

// Looks only at the owner's write bit. Any stat failure, such as a missing file, gives false.
bool XpAbstractFSObj::IsReadOnly() {
  struct stat st;
  return ::stat(XpPathToNative(path_).c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

XpFile::XpFile() : impl_(std::make_unique<Impl>()) {}

XpFile::XpFile(const XpString& path) : XpAbstractFile(path), impl_(std::make_unique<Impl>()) {}

// The result of this Close is discarded. A caller that must learn whether the final flush or close
// worked has to call Close itself.
XpFile::~XpFile() {
  if (IsOpen()) (void)Close();
}

bool XpFile::IsOpen() const noexcept { return impl_->fd >= 0; }

// Fails with XpErrFileAlreadyOpen while open, and with XpErrFileBadArg unless kRead or kWrite is
// set.
XpResult XpFile::Open(int flags) {
  if (IsOpen()) return XpErrFileAlreadyOpen;
  const bool read = (flags & kRead) != 0;
  const bool write = (flags & kWrite) != 0;
  if (!read && !write) return XpErrFileBadArg;
  // Read+write opens or creates and keeps the content. Write-only creates or truncates to zero
  // length. Read-only never creates.
  int oflags = read && write ? (O_RDWR | O_CREAT) : write ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY;
  std::string native = XpPathToNative(path_);
  int fd = XpFileSys::Open(native, oflags, 0666);
  XpResult r = XpOk;
  if (fd < 0) {
    // The path is passed so a missing file can be told apart from a missing folder on the way to
    // it.
    r = XpFileSys::ResultFromErrno(errno, native.c_str());
  } else {
    // Linux opens a directory for reading; a file object must not.
    struct stat st;
    // If fstat itself fails, the descriptor is kept and treated as a file.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      XpFileSys::Close(fd);
      fd = -1;
      r = XpErrFileAccess;
    }
  }
  if (fd < 0) {
    // Generic codes are narrowed to open-specific ones. When both kRead and kWrite are set, the
    // write variant is chosen.
    if (r == XpErrFile || r == XpErrFailed) r = write ? XpErrFileOpenWrite : XpErrFileOpenRead;
    return r;
  }
  // Access-pattern hints to the kernel; their results are ignored.
  if (flags & kSequential) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (flags & kRandom) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  impl_->fd = fd;
  impl_->readPos = impl_->readEnd = impl_->writeLen = 0;
  // A new descriptor starts at offset 0. The buffer is not allocated here; the first Read, Write
  // or ReadLine allocates it.
  impl_->fdOffset = 0;
  openFlags_ = flags;
  ResetTextState();
  return XpOk;
}

XpResult XpFile::Close() {
  Impl& d = *impl_;
  if (d.fd < 0) return XpErrFileCloseNotOpen;
  // Pending writes go out before the descriptor closes. The first error is kept, and later errors
  // never replace it.
  XpResult r = d.FlushWrites();
  if (XpFileSys::Close(d.fd) != 0 && r == XpOk) r = XpFileSys::ResultFromErrno(errno);
  d.fd = -1;
  d.buffer.reset();
  d.readPos = d.readEnd = d.writeLen = 0;
  // Assigning fresh strings releases their capacity, which clear() would keep.
  d.lineBytes = std::string();
  d.lineUnits = std::u16string();
  if (d.timesPending) {
    d.timesPending = false;
    // Times are applied by path after the descriptor is closed, so no later write can move the
    // modification time again. Creation is passed as null.
    XpResult t = ApplyTimes(nullptr, d.pendingModification ? &*d.pendingModification : nullptr,
                            d.pendingAccess ? &*d.pendingAccess : nullptr);
    d.pendingModification.reset();
    d.pendingAccess.reset();
    // A time error is reported only when flushing and closing both succeeded.
    if (r == XpOk) r = t;
  }
  return r;
}

// Returns XpErrFileEof when fewer than count bytes exist. On that or any error, done still holds
// the bytes actually delivered.
XpResult XpFile::Read(void* buffer, std::uint64_t count, std::uint64_t* done) {
  if (done) *done = 0;
  // A zero count is rejected as a bad argument rather than treated as a no-op.
  if (buffer == nullptr || count == 0) return XpErrFileBadArg;
  Impl& d = *impl_;
  if (d.fd < 0) return XpErrFileNotOpen;
  // Pending writes go out first, so the descriptor's offset is the logical position before any
  // read.
  XpResult r = d.FlushWrites();
  if (r != XpOk) return r;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t got = 0;
  // First what the read-ahead holds.
  if (d.readEnd > d.readPos) {
    // Example: 100 bytes buffered and count 30 copies 30, advances readPos by 30, and the loop
    // below does not run.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, d.readEnd - d.readPos));
    std::memcpy(out, d.buffer.get() + d.readPos, n);
    d.readPos += n;
    got = n;
  }
  while (got < count) {
    std::uint64_t want = count - got;
    // Example: count 70000 with an empty buffer takes one direct read of 70000. A remainder below
    // 65536 refills the buffer and leaves the rest as read-ahead.
    if (want >= kWorkBufferSize) {
      // Large reads go straight into the caller's memory.
      std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(want, SSIZE_MAX));
      ssize_t n = XpFileSys::ReadFull(d.fd, out + got, chunk);
      if (n < 0) r = XpFileSys::ResultFromErrno(errno);
      if (n > 0) {
        d.fdOffset += n;
        got += static_cast<std::uint64_t>(n);
      }
      // A short or empty read means end of file, so the loop stops.
      if (n <= 0 || static_cast<std::size_t>(n) < chunk) break;
    } else {
      if (!d.EnsureBuffer()) return XpErrNoMemory;
      ssize_t n = d.Refill();
      if (n < 0) r = XpFileSys::ResultFromErrno(errno);
      if (n <= 0) break;
      // Example: want 100 after a 65536-byte Refill takes 100, sets readPos to 100, and keeps
      // 65436 bytes as read-ahead.
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(want, d.readEnd));
      std::memcpy(out + got, d.buffer.get(), take);
      // Set rather than added, because Refill has just reset readPos to 0.
      d.readPos = take;
      got += take;
    }
  }
  if (done) *done = got;
  if (r != XpOk) return r;
  return got < count ? XpErrFileEof : XpOk;
}

// On success done is count. If a direct write fails, done stays 0 even though earlier chunks may
// already be in the file.
XpResult XpFile::Write(const void* buffer, std::uint64_t count, std::uint64_t* done) {
  if (done) *done = 0;
  if (buffer == nullptr || count == 0) return XpErrFileBadArg;
  Impl& d = *impl_;
  if (d.fd < 0) return XpErrFileNotOpen;
  // Read-ahead is given back first, so buffered bytes land at the logical position and not past
  // the bytes that were read ahead.
  XpResult r = d.DropReadAhead();
  if (r != XpOk) return r;
  // Cannot underflow because writeLen never exceeds kWorkBufferSize. Example: writeLen 60000
  // leaves room for 5536 bytes, so a count of 5000 is appended.
  if (count <= kWorkBufferSize - d.writeLen) {
    if (!d.EnsureBuffer()) return XpErrNoMemory;
    std::memcpy(d.buffer.get() + d.writeLen, buffer, static_cast<std::size_t>(count));
    d.writeLen += static_cast<std::size_t>(count);
  } else {
    // Pending bytes go out first, so the file receives data in call order.
    r = d.FlushWrites();
    if (r != XpOk) return r;
    // Example: writeLen 60000 and count 10000 flush 60000 and then buffer 10000. A count of 65536
    // or more is written directly in SSIZE_MAX-sized chunks.
    if (count < kWorkBufferSize) {
      if (!d.EnsureBuffer()) return XpErrNoMemory;
      std::memcpy(d.buffer.get(), buffer, static_cast<std::size_t>(count));
      d.writeLen = static_cast<std::size_t>(count);
    } else {
      const auto* p = static_cast<const std::uint8_t*>(buffer);
      std::uint64_t left = count;
      while (left > 0) {
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, SSIZE_MAX));
        if (XpFileSys::WriteFull(d.fd, p, chunk) != 0) {
          int err = errno;
          off_t at = ::lseek(d.fd, 0, SEEK_CUR);
          // Some bytes may already be written, so the offset is re-read as FlushWrites does.
          if (at >= 0) d.fdOffset = at;
          return XpFileSys::ResultFromErrno(err);
        }
        d.fdOffset += static_cast<std::int64_t>(chunk);
        p += chunk;
        left -= chunk;
      }
    }
  }
  if (done) *done = count;
  return XpOk;
}

XpResult XpFile::Flush() {
  if (!IsOpen()) return XpErrFileNotOpen;
  return impl_->FlushWrites();
}

// Flushes this object's bytes to the descriptor, then asks the kernel to commit them with fsync.
XpResult XpFile::Sync() {
  XpResult r = Flush();
  if (r != XpOk) return r;
  return XpFileSys::Fsync(impl_->fd) == 0 ? XpOk : XpFileSys::ResultFromErrno(errno);
}

// Text state is reset on every call made while open, including calls that then fail. Flushing
// first means Position only has read-ahead left to account for.
XpResult XpFile::Seek(std::int64_t distance, int origin) {
  Impl& d = *impl_;
  if (d.fd < 0) return XpErrFileNotOpen;
  ResetTextState();
  XpResult r = d.FlushWrites();
  if (r != XpOk) return r;
  if (origin == kFromCurrent) {
    // Within the read-ahead no system call is needed (text reading steps
    // back one byte often).
    std::int64_t target = d.Position() + distance;
    // File offset of buffer[0]. Example: fdOffset 65536, readEnd 65536 and readPos 100 give
    // Position 100. A distance of -1 targets 99, inside [0, 65536], so only readPos changes.
    std::int64_t bufferStart = d.fdOffset - static_cast<std::int64_t>(d.readEnd);
    // A target equal to fdOffset is allowed and leaves the read-ahead empty without a system call.
    if (d.readEnd > 0 && target >= bufferStart && target <= d.fdOffset) {
      d.readPos = static_cast<std::size_t>(target - bufferStart);
      return XpOk;
    }
    // Only the relative case is checked here. A negative absolute distance is passed to lseek.
    if (target < 0) return XpErrFileBadArg;
    // Converted to an absolute target because the descriptor's offset differs from the logical one
    // by the read-ahead.
    distance = target;
    origin = kFromStart;
  }
  d.readPos = d.readEnd = 0;
  // Every origin other than kFromEnd is taken as from the start, including the converted relative
  // case.
  off_t at = ::lseek(d.fd, distance, origin == kFromEnd ? SEEK_END : SEEK_SET);
  if (at < 0) {
    XpResult e = XpFileSys::ResultFromErrno(errno);
    // After a failed seek the offset is re-read, so fdOffset matches the descriptor.
    at = ::lseek(d.fd, 0, SEEK_CUR);
    if (at >= 0) d.fdOffset = at;
    return e;
  }
  d.fdOffset = at;
  return XpOk;
}

// -1 when closed; otherwise no system call is made.
std::int64_t XpFile::GetPosition() { return IsOpen() ? impl_->Position() : -1; }

XpResult XpFile::SetLength(std::int64_t length) {
  Impl& d = *impl_;
  if (d.fd < 0) return XpErrFileNotOpen;
  if (length < 0) return XpErrFileBadArg;
  XpResult r = d.FlushWrites();
  // Both buffers are emptied so the descriptor's offset equals the logical position before
  // truncating.
  if (r == XpOk) r = d.DropReadAhead();
  if (r != XpOk) return r;
  int rc;
  do {
    rc = ::ftruncate(d.fd, length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return XpFileSys::ResultFromErrno(errno);
  // A position beyond the new end moves to the end. Otherwise the position is kept, and so is the
  // text state.
  if (d.fdOffset > length) return Seek(length, kFromStart);
  return XpOk;
}

// For an open file, pending writes are flushed so the size includes them. A closed path that names
// a directory gives -1, as does any failure.
std::int64_t XpFile::GetSize() {
  Impl& d = *impl_;
  struct stat st;
  if (d.fd >= 0) {
    if (d.FlushWrites() != XpOk || ::fstat(d.fd, &st) != 0) return -1;
  } else if (::stat(XpPathToNative(path_).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    return -1;
  }
  return static_cast<std::int64_t>(st.st_size);
}

XpResult XpFile::GetTimes(XpDateTime* creation, XpDateTime* modification, XpDateTime* access) {
  XpFileSys::Status status;
  // While open, status comes from the descriptor, so the opened file is reported even if the path
  // now names another.
  int rc = IsOpen() ? XpFileSys::GetStatus(impl_->fd, &status)
                    : XpFileSys::GetStatus(XpPathToNative(path_), &status);
  // Any status failure is reported as not found, whatever errno says.
  if (rc != 0) return XpErrFileNotFound;
  XpFileSys::StatusTimes(status, creation, modification, access);
  return XpOk;
}

XpResult XpFile::SetTimes(const XpDateTime* creation, const XpDateTime* modification,
                          const XpDateTime* access) {
  // While closed, the times are applied to the path at once.
  if (!IsOpen()) return ApplyTimes(creation, modification, access);
  Impl& d = *impl_;
  // Kept for Close: writes still to come would move the modification time.
  if (modification) d.pendingModification = *modification;
  if (access) d.pendingAccess = *access;
  d.timesPending = d.timesPending || modification != nullptr || access != nullptr;
  return XpOk;
}

XpResult XpFile::ApplyTimes(const XpDateTime* creation, const XpDateTime* modification,
                            const XpDateTime* access) {
  (void)creation;  // Linux has no call that sets a birth time
  // With nothing to set, only checks that the path exists, so a missing file still yields an
  // error.
  if (modification == nullptr && access == nullptr) {
    struct stat st;
    std::string native = XpPathToNative(path_);
    return ::stat(native.c_str(), &st) == 0 ? XpOk : XpFileSys::ResultFromErrno(errno, native.c_str());
  }
  std::string native = XpPathToNative(path_);
  // A descriptor of -1 makes XpFileSys::SetTimes work by path.
  if (XpFileSys::SetTimes(-1, native, modification, access) != 0) {
    return XpFileSys::ResultFromErrno(errno, native.c_str());
  }
  return XpOk;
}

XpResult XpFile::OpenPath(const XpString& path, int flags) {
  // Any open file is closed first and its Close result discarded.
  SetPathClosed(path);
  return Open(flags);
}

void XpFile::SetPathClosed(const XpString& path) {
  if (IsOpen()) (void)Close();
  path_ = path;
}

// Scans the read-ahead for the line end instead of decoding byte by byte.
// The result matches ReadTextChar's rules: in text mode only the "\r" right
// before "\n" goes, and "\n" and "\r" never occur inside a multi-byte
// character of the code pages Linux offers.
XpResult XpFile::ReadLine(XpString* line) {
  if (line == nullptr) return XpErrFileBadArg;
  Impl& d = *impl_;
  if (d.fd < 0) return XpErrFileNotOpen;
  // When HasPendingUnit reports a unit, the base-class reader handles the line instead of this
  // scan.
  if (HasPendingUnit()) return XpAbstractFile::ReadLine(line);
  XpResult r = d.FlushWrites();
  if (r != XpOk) return r;
  if (!d.EnsureBuffer()) return XpErrNoMemory;
  std::string& bytes = d.lineBytes;
  bytes.clear();
  // The common case, a line wholly inside the read-ahead, is converted from
  // there without a copy; otherwise the pieces gather in `bytes`.
  const char* lineStart = nullptr;
  std::size_t lineLength = 0;
  bool found = false;
  while (true) {
    // Refill when the read-ahead is used up. A read error ends the call with its code; end of file
    // ends the scan.
    if (d.readPos == d.readEnd) {
      ssize_t n = d.Refill();
      if (n < 0) return XpFileSys::ResultFromErrno(errno);
      if (n == 0) break;
    }
    const char* start = reinterpret_cast<const char*>(d.buffer.get()) + d.readPos;
    std::size_t avail = d.readEnd - d.readPos;
    const void* lf = std::memchr(start, '\n', avail);
    if (lf != nullptr) {
      std::size_t n = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
      // The "\n" is consumed but is not part of the line.
      d.readPos += n + 1;
      found = true;
      // lineStart points into the work buffer. It is used below before any further read could
      // overwrite it.
      if (bytes.empty()) {
        lineStart = start;
        lineLength = n;
      } else {
        bytes.append(start, n);
      }
      break;
    }
    // With no "\n", the whole rest is gathered and the next round refills the buffer.
    bytes.append(start, avail);
    d.readPos = d.readEnd;
  }
  if (lineStart == nullptr) {
    // An unterminated last line is returned with XpOk, and the following call gets XpErrFileEof.
    if (!found && bytes.empty()) return XpErrFileEof;
    lineStart = bytes.data();
    lineLength = bytes.size();
  }
  // Only a line ended by "\n" loses its "\r". Example: "ab\r\n" gives "ab" in text mode and "ab\r"
  // otherwise, and an unterminated "ab\r" keeps it.
  if (found && IsTextMode() && lineLength > 0 && lineStart[lineLength - 1] == '\r') --lineLength;
  // ASCII reads the same in every code page Linux offers: widen it directly.
  std::u16string& units = d.lineUnits;
  units.resize(lineLength);
  // OR of every byte; its high bit shows whether any byte is 0x80 or above.
  unsigned char high = 0;
  for (std::size_t i = 0; i < lineLength; ++i) {
    const auto b = static_cast<unsigned char>(lineStart[i]);
    high |= b;
    units[i] = b;
  }
  // A single non-ASCII byte sends the whole line through the code-page conversion instead.
  if (high >= 0x80) {
    units.clear();
    XpAnsiToUtf16(std::string_view(lineStart, lineLength), units);
  }
  line->Assign(units.data(), units.size());
  return XpOk;
}
