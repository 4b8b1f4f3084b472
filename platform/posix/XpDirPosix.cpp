// XpDir on Linux: a directory stream, one entry looked ahead.
#include "platform/XpDir.h"

#include "platform/XpDateTime.h"
#include "platform/XpPath.h"
#include "platform/posix/XpFileSys.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Holds the enumeration state. dir is the open stream and is null while no enumeration is open.
// done becomes true once readdir returns null or the stream is closed. currentName and
// currentIsDir hold the entry looked ahead by the previous Next call, and an empty name means no
// entry is waiting.
struct XpDir::Impl {
  DIR* dir = nullptr;
  bool done = true;
  XpString currentName;
  bool currentIsDir = false;
};

namespace {

// Relies on d_name being NUL-terminated: "..x" fails at name[2], and "." stops at name[1].
bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Whether an entry is (or links to) a directory; a dangling link is a file.
bool EntryIsDirectory(DIR* dir, const dirent* e) {
  // A d_type that names any other type is taken as final. Only links and entries from file systems
  // that leave d_type as DT_UNKNOWN cost a stat, and that stat follows the link.
  if (e->d_type == DT_DIR) return true;
  if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Counts the entries below the directory open at `fd` (taken over) and adds
// up the sizes of its files; linked directories are counted, not entered.
bool Walk(int fd, bool recursive, std::int64_t* count, std::int64_t* size) {
  // On success the stream owns fd and closedir closes it. On failure fd is still this function's
  // to close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  while (dirent* e = ::readdir(dir)) {
    if (IsDotOrDotDot(e->d_name)) continue;
    // The entry is counted before the stat, so an entry whose stat fails is still counted but adds
    // no size.
    if (count) ++*count;
    struct stat st;
    // With AT_SYMLINK_NOFOLLOW a link to a directory reports as a link, so it falls to the size
    // branch and is never descended.
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!recursive) continue;
      // O_NOFOLLOW makes the open fail if the name has become a link since the fstatat. A
      // subdirectory that fails to open or read adds nothing, and the walk goes on.
      int sub = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) (void)Walk(sub, recursive, count, size);
    } else if (size != nullptr) {
      // A link is stat'ed again, following it: a link to a regular file adds its target's size,
      // and a dangling link is skipped.
      if (S_ISLNK(st.st_mode) && ::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0) continue;
      if (S_ISREG(st.st_mode) && st.st_size > 0) *size += st.st_size;
    }
  }
  ::closedir(dir);
  return true;
}

int OpenDirectory(const XpString& path) {
  return XpFileSys::Open(XpPathToNative(path), O_RDONLY | O_DIRECTORY);
}

}  // namespace

XpDir::XpDir() : impl_(std::make_unique<Impl>()) {}

XpDir::XpDir(const XpString& path) : XpAbstractDir(path), impl_(std::make_unique<Impl>()) {}

XpDir::~XpDir() {
  if (impl_->dir != nullptr) ::closedir(impl_->dir);
}

XpResult XpDir::OpenEnum(int filterFlags, const XpString& filter) {
  // Opening again restarts the enumeration from the first entry.
  if (impl_->dir != nullptr) (void)CloseEnum();
  filterFlags_ = filterFlags;
  filter_ = filter;
  std::string native = XpPathToNative(path_);
  int fd = XpFileSys::Open(native, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return XpFileSys::ResultFromErrno(errno, native.c_str());
  impl_->dir = ::fdopendir(fd);
  if (impl_->dir == nullptr) {
    // errno is saved because close may overwrite it.
    int err = errno;
    ::close(fd);
    return XpFileSys::ResultFromErrno(err);
  }
  impl_->done = false;
  // Look ahead to the first accepted entry.
  (void)Next();
  return XpOk;
}

// Hands out the looked-ahead entry and looks for the next. Called once by
// OpenEnum to prime the look-ahead (its result is then empty).
XpSharedPtr<XpAbstractFSObj> XpDir::Next() {
  Impl& d = *impl_;
  if (d.done) return XpSharedPtr<XpAbstractFSObj>();
  XpSharedPtr<XpAbstractFSObj> entry;
  // The entry handed out here comes from the name looked ahead by the previous call. Example: for
  // entries a and b, OpenEnum looks ahead a; Next returns a and looks ahead b; Next returns b and
  // sets done; a further Next returns empty.
  if (!d.currentName.IsEmpty()) {
    XpString path = JoinPath(path_, d.currentName);
    if (d.currentIsDir) {
      entry = XpSharedPtr<XpAbstractFSObj>(new XpDir(path));
    } else {
      entry = XpSharedPtr<XpAbstractFSObj>(new XpFile(path));
    }
  }
  d.currentName = XpString();
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d.dir);
    // End of stream and a read error both end the enumeration in the same way.
    if (e == nullptr) {
      d.done = true;
      break;
    }
    if (IsDotOrDotDot(e->d_name)) continue;
    bool isDir = EntryIsDirectory(d.dir, e);
    XpString name = XpPathFromNative(e->d_name);
    // Rejected entries are skipped, so the look-ahead only ever holds an accepted entry.
    if (!Accepts(isDir, name)) continue;
    d.currentName = name;
    d.currentIsDir = isDir;
    break;
  }
  return entry;
}

XpResult XpDir::CloseEnum() {
  Impl& d = *impl_;
  // A second CloseEnum, or one with no open enumeration, reports XpErrFileNotOpen.
  if (d.dir == nullptr) return XpErrFileNotOpen;
  ::closedir(d.dir);
  d.dir = nullptr;
  d.done = true;
  d.currentName = XpString();
  return XpOk;
}

std::int64_t XpDir::Count(bool recursive) {
  int fd = OpenDirectory(path_);
  // An unopenable directory counts as 0 entries, while GetSize reports -1 for the same case.
  if (fd < 0) return 0;
  std::int64_t count = 0;
  (void)Walk(fd, recursive, &count, nullptr);
  return count;
}

std::int64_t XpDir::GetSize() {
  int fd = OpenDirectory(path_);
  if (fd < 0) return -1;
  std::int64_t size = 0;
  // Only a failure to open the top directory gives -1. Unreadable subdirectories just contribute
  // nothing.
  if (!Walk(fd, true, nullptr, &size)) return -1;
  return size;
}

XpResult XpDir::GetTimes(XpDateTime* creation, XpDateTime* modification, XpDateTime* access) {
  XpFileSys::Status status;
  // Any failure to read the status is reported as XpErrFileNotFound.
  if (XpFileSys::GetStatus(XpPathToNative(path_), &status) != 0) return XpErrFileNotFound;
  XpFileSys::StatusTimes(status, creation, modification, access);
  return XpOk;
}
