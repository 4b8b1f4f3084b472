// File operations on Linux: directory chains, exclusive creation, copies
// through a temporary file that replaces the target by rename, moves and
// tree deletion without following links.
#include "platform/XpFileOps.h"

#include "platform/XpDateTime.h"
#include "platform/XpDir.h"
#include "platform/XpFile.h"
#include "platform/XpPath.h"
#include "platform/posix/XpFileSys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// A new empty hidden file beside `target` (".00000000.tmp" counting up),
// created exclusively; its path goes to `temp`. With `fd` it stays open for
// writing: reopening with O_TRUNC would make ext4 flush it at close.
XpResult ReserveTempBeside(const XpString& target, XpString* temp, int* fd = nullptr) {
  XpString folder = PathFolder(target);
  // A bare file name has no folder, so the temporary file goes into the current directory.
  if (folder.IsEmpty()) folder = u"./";
  for (std::uint32_t i = 0;; ++i) {
    char name[32];
    // Names go ".00000000.tmp", ".00000001.tmp", and so on, with eight zero-padded digits.
    std::snprintf(name, sizeof name, ".%08u.tmp", i);
    XpString path = folder + XpString::FromUtf8(name);
    std::string native = XpPathToNative(path);
    // O_EXCL lets only this call create the name. A name that already exists fails with EEXIST,
    // and the next number is tried.
    int created = XpFileSys::Open(native, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (created >= 0) {
      if (fd) {
        *fd = created;
      } else {
        XpFileSys::Close(created);
      }
      *temp = path;
      return XpOk;
    }
    // The loop stops at UINT32_MAX instead of wrapping back to 0. ENOENT means the target's folder
    // does not exist.
    if (errno == EEXIST && i != UINT32_MAX) continue;
    return errno == ENOENT ? XpErrFilePathNotFound : XpFileSys::ResultFromErrno(errno);
  }
}

// Fsyncs the folder that holds path, so a rename inside it reaches the medium. The folder is
// derived like this: "a/b" gives "a", "/b" gives "/", and "b" gives ".".
int FsyncFolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = XpFileSys::Open(folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -1;
  int r = XpFileSys::Fsync(fd);
  // The fsync's errno is restored after Close, so the caller reads the fsync error.
  int err = errno;
  XpFileSys::Close(fd);
  errno = err;
  return r;
}

void SetNames(XpFileProgress* progress, const XpString& source, const XpString& target) {
  if (progress == nullptr) return;
  progress->sourceName = source;
  progress->destinationName = target;
}

// Copies source onto target through a temporary file in the target's folder
// that is renamed over the target once complete. With `durable` the data
// and the rename reach the medium before success is reported.
XpResult CopyThroughTemp(const XpString& source, const XpString& target, XpFileProgress* progress,
                         bool durable) {
  SetNames(progress, source, target);
  const std::string src = XpPathToNative(source);
  const std::string dst = XpPathToNative(target);
  int in = XpFileSys::Open(src, O_RDONLY);
  if (in < 0) return XpFileSys::ResultFromErrno(errno, src.c_str());
  struct stat st;
  // A directory opens with O_RDONLY, so it is rejected here as an access error instead of being
  // copied.
  if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    XpResult r = S_ISDIR(st.st_mode) ? XpErrFileAccess : XpFileSys::ResultFromErrno(errno);
    XpFileSys::Close(in);
    return r;
  }
  (void)::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);

  XpString temp;
  int out = -1;
  // The temporary file sits in the target's folder, so the final rename stays within one file
  // system.
  XpResult r = ReserveTempBeside(target, &temp, &out);
  if (r != XpOk) {
    XpFileSys::Close(in);
    return r;
  }
  const std::string tmp = XpPathToNative(temp);

  std::uint64_t copied = 0;
  // st_size is passed as the expected length for the progress report.
  if (r == XpOk) r = XpFileSys::CopyData(in, out, static_cast<std::uint64_t>(st.st_size), progress, &copied);
  XpFileSys::Close(in);
  if (r == XpOk) {
    // Keep what a copy keeps on every desktop: permissions and the times.
    (void)::fchmod(out, st.st_mode & 0777);
    // futimens takes access time first and modification time second.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(out, times);
    // The data is synced before the rename, so the name never points at a file whose data is not
    // yet on the medium.
    if (durable && XpFileSys::Fsync(out) != 0) r = XpFileSys::ResultFromErrno(errno);
  }
  // Network file systems report write failures at close.
  if (out >= 0 && XpFileSys::Close(out) != 0 && r == XpOk) r = XpFileSys::ResultFromErrno(errno);
  // Until this rename succeeds the target is left untouched; the rename replaces it in one step.
  if (r == XpOk && XpFileSys::Calls().rename(tmp.c_str(), dst.c_str()) != 0) r = XpFileSys::ResultFromErrno(errno, dst.c_str());
  // Syncing the folder makes the rename itself durable.
  if (r == XpOk && durable && FsyncFolderOf(dst) != 0) r = XpFileSys::ResultFromErrno(errno);
  // On any failure only the temporary file is removed, so an existing target survives.
  if (r != XpOk) ::unlink(tmp.c_str());
  return r;
}

// Compares statfs's f_type with the magic numbers of network file systems.
bool IsNetworkType(long type) {
  switch (static_cast<unsigned long>(type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42ul:  // CIFS
    case 0xFE534D42ul:  // SMB2
    case CODA_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case V9FS_MAGIC:
    case 0x00C36400ul:  // Ceph
    case NCP_SUPER_MAGIC:
    case 0x65735546ul:  // FUSE: sshfs and friends; local FUSE file systems count too
      return true;
    default:
      return false;
  }
}

// Removes everything below the directory open at `fd` (taken over). Links
// are unlinked, never followed; `folder` names it for the progress report.
XpResult DeleteBelow(int fd, const XpString& folder, XpFileProgress* progress) {
  // Takes over fd as Walk does: the stream closes it, or it is closed here if fdopendir fails.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    XpResult r = XpFileSys::ResultFromErrno(errno);
    XpFileSys::Close(fd);
    return r;
  }
  XpResult r = XpOk;
  // Stops at the first error. The stream is closed on every path out.
  while (r == XpOk) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) r = XpFileSys::ResultFromErrno(errno);
      break;
    }
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    XpString path = JoinPath(folder, XpPathFromNative(name));
    struct stat st;
    // Without following links, a link to a directory is unlinked as a file and its target is never
    // touched.
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      r = XpFileSys::ResultFromErrno(errno);
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // The contents are removed depth first, and each directory is removed only after everything
      // below it.
      r = sub < 0 ? XpFileSys::ResultFromErrno(errno) : DeleteBelow(sub, path, progress);
      if (r == XpOk && ::unlinkat(::dirfd(dir), name, AT_REMOVEDIR) != 0) r = XpFileSys::ResultFromErrno(errno);
    } else if (::unlinkat(::dirfd(dir), name, 0) != 0) {
      r = XpFileSys::ResultFromErrno(errno);
      // A generic file error is reported as a delete failure.
      if (r == XpErrFile) r = XpErrFileDelete;
    }
    if (r == XpOk && progress != nullptr) {
      progress->destinationName = path;
      ++progress->done;
      // done and total count removed entries; DeleteTree sets total to the tree's entries plus
      // one. Example: done 3 of total 6 gives 50. The value is capped at 100, and a true result
      // from Update cancels the walk.
      double percent = progress->total > 0 ? 100.0 * static_cast<double>(progress->done) /
                                                 static_cast<double>(progress->total)
                                           : 0.0;
      if (XpFileProgress::Update(progress, percent > 100.0 ? 100.0 : percent)) r = XpErrFileCancelled;
    }
  }
  ::closedir(dir);
  return r;
}

}  // namespace

XpResult XpFileOperation::CreateDirectories(const XpString& path) {
  std::string native = XpPathToNative(path);
  // Only absolute paths are accepted, so the walk below always starts at the root.
  if (native.empty() || native[0] != '/') return XpErrFileBadPath;
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  auto makeOne = [](const std::string& dir) -> XpResult {
    if (::mkdir(dir.c_str(), 0777) == 0) return XpOk;
    int err = errno;
    if (err == ENOENT) return XpErrFilePathNotFound;
    return XpFileSys::ResultFromErrno(err, dir.c_str());
  };
  // Example: "/a/b/c" makes "/a", then "/a/b", then "/a/b/c" last. An ancestor that already exists
  // is passed over. The last mkdir's result is returned unfiltered.
  for (std::size_t i = native.find('/', 1); i != std::string::npos; i = native.find('/', i + 1)) {
    if (native[i - 1] == '/') continue;  // "//" adds nothing
    XpResult r = makeOne(native.substr(0, i));
    if (r != XpOk && r != XpErrFileExists) return r;
  }
  return makeOne(native);
}

XpResult XpFileOperation::CreateNewFile(const XpString& path) {
  std::string native = XpPathToNative(path);
  if (native.empty()) return XpErrFileBadArg;
  // O_EXCL makes this fail when anything already exists at the path.
  int fd = XpFileSys::Open(native, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return XpFileSys::ResultFromErrno(errno, native.c_str());
  XpFileSys::Close(fd);
  return XpOk;
}

bool XpFileOperation::IsNetworkPath(const XpString& path) {
  std::string native = XpPathToNative(path);
  // A path still to be created lies on its nearest existing ancestor's
  // file system.
  while (!native.empty()) {
    struct statfs fs;
    // When statfs fails, the last component is cut and the check is retried. Example:
    // "/mnt/s/new/f" is tried as "/mnt/s/new", then "/mnt/s". A relative path with no slash left
    // gives false.
    if (::statfs(native.c_str(), &fs) == 0) return IsNetworkType(fs.f_type);
    std::size_t slash = native.rfind('/');
    if (slash == std::string::npos) return false;
    native.resize(slash == 0 ? 1 : slash);
    // Cutting "/x" reaches the root, which is tried once.
    if (native == "/" && slash == 0) {
      return ::statfs("/", &fs) == 0 && IsNetworkType(fs.f_type);
    }
  }
  return false;
}

bool XpFileOperation::IsFileWritable(const XpString& path) {
  std::string native = XpPathToNative(path);
  struct stat st;
  // The owner write bit is checked first. The real test is whether a read-write open succeeds for
  // the calling process.
  if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return false;
  int fd = XpFileSys::Open(native, O_RDWR);
  if (fd < 0) return false;
  // The file is opened only as a test and is closed at once; a failing close also counts as not
  // writable.
  return XpFileSys::Close(fd) == 0;
}

XpResult XpFileOperation::CopyFile(const XpString& source, const XpString& target,
                                   XpFileProgress* progress) {
  return CopyThroughTemp(source, target, progress, false);
}

XpResult XpFileOperation::SafeCopy(const XpString& source, const XpString& target,
                                   XpFileProgress* progress) {
  return CopyThroughTemp(source, target, progress, true);
}

XpResult XpFileOperation::MoveFile(const XpString& source, const XpString& target,
                                   XpFileProgress* progress) {
  SetNames(progress, source, target);
  const std::string src = XpPathToNative(source);
  const std::string dst = XpPathToNative(target);
  struct stat st;
  if (::lstat(src.c_str(), &st) != 0) return XpFileSys::ResultFromErrno(errno, src.c_str());
  // Within one file system a rename moves the file in one step.
  if (XpFileSys::Calls().rename(src.c_str(), dst.c_str()) == 0) {
    (void)XpFileProgress::Update(progress, 100.0);
    return XpOk;
  }
  // Only a cross-device rename falls back to copying; any other failure is returned as is.
  if (errno != EXDEV) return XpFileSys::ResultFromErrno(errno, dst.c_str());
  // Another file system: the source goes only once the copy is complete.
  XpResult r = CopyFile(source, target, progress);
  // The source is deleted only after the copy succeeds, so a failed copy leaves it in place.
  if (r == XpOk) r = DeleteFile(source);
  return r;
}

XpResult XpFileOperation::DeleteFile(const XpString& path) {
  std::string native = XpPathToNative(path);
  struct stat st;
  // Directories are refused. For a link, the link itself is removed.
  if (::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return XpErrFileAccess;
  if (::unlink(native.c_str()) == 0) return XpOk;
  XpResult r = XpFileSys::ResultFromErrno(errno, native.c_str());
  // Generic failures are reported as a delete failure.
  return (r == XpErrFile || r == XpErrFailed) ? XpErrFileDelete : r;
}

XpResult XpFileOperation::CopyStreamToFile(XpAbstractFile& source, const XpString& target,
                                           XpFileProgress* progress) {
  XpString temp;
  // The temporary file is reserved closed here and reopened through XpFile below.
  XpResult r = ReserveTempBeside(target, &temp);
  if (r != XpOk) return r;
  // With nothrow, a failed allocation gives null instead of throwing.
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kCopyBufferSize]);
  if (!buffer) {
    (void)DeleteFile(temp);
    return XpErrNoMemory;
  }
  XpFile out(temp);
  r = out.Open(XpAbstractFile::kWrite);
  const std::int64_t sourceSize = source.GetSize();
  const std::int64_t start = source.GetPosition();
  // This is the number of bytes from the current position to the end. Example: size 1000 at
  // position 200 gives 800. An unknown size or a position at or past the end gives 0, and progress
  // then shows 100.
  const std::uint64_t expected =
      sourceSize > 0 && start >= 0 && sourceSize > start ? static_cast<std::uint64_t>(sourceSize - start) : 0;
  SetNames(progress, source.GetPath(), target);
  if (r == XpOk && XpFileProgress::Update(progress, 0.0)) r = XpErrFileCancelled;
  std::uint64_t copied = 0;
  while (r == XpOk) {
    std::uint64_t n = 0;
    XpResult rr = source.Read(buffer.get(), kCopyBufferSize, &n);
    if (rr != XpOk && rr != XpErrFileEof) {
      r = rr;
      break;
    }
    if (n > 0) r = out.Write(buffer.get(), n);
    if (r != XpOk) break;
    copied += n;
    double percent = expected == 0 ? 100.0 : static_cast<double>(copied) * 100.0 / static_cast<double>(expected);
    if (XpFileProgress::Update(progress, percent > 100.0 ? 100.0 : percent)) r = XpErrFileCancelled;
    // A short read is taken as the end of the source.
    if (n < kCopyBufferSize) break;
  }
  if (out.IsOpen()) {
    XpResult c = out.Close();
    if (r == XpOk) r = c;
  }
  // The length is checked only when the source size is known. A mismatch fails the copy even
  // though every read succeeded.
  if (r == XpOk && sourceSize >= 0 && copied != expected) r = XpErrFileCopy;
  if (r == XpOk) {
    XpDateTime creation, modification;
    if (source.GetTimes(&creation, &modification, nullptr) == XpOk) {
      (void)out.SetTimes(&creation, &modification, nullptr);
    }
    if (source.IsReadOnly()) {
      std::string tmp = XpPathToNative(temp);
      struct stat st;
      // Clears every write bit on a read-only source's copy before it takes the target's name.
      if (::stat(tmp.c_str(), &st) == 0) (void)::chmod(tmp.c_str(), st.st_mode & ~0222);
    }
    std::string tmp = XpPathToNative(temp), dst = XpPathToNative(target);
    if (XpFileSys::Calls().rename(tmp.c_str(), dst.c_str()) != 0) r = XpFileSys::ResultFromErrno(errno, dst.c_str());
  }
  if (r != XpOk) (void)DeleteFile(temp);
  return r;
}

XpResult XpFileOperation::DeleteTree(const XpString& path, bool recursive, XpFileProgress* progress) {
  std::string native = XpPathToNative(path);
  auto removeSelf = [&]() -> XpResult {
    if (::rmdir(native.c_str()) != 0) return XpFileSys::ResultFromErrno(errno, native.c_str());
    return XpOk;
  };
  // Without recursion only an empty directory can be removed, since rmdir fails on one that is not
  // empty.
  if (!recursive) return removeSelf();
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) return XpFileSys::ResultFromErrno(errno, native.c_str());
  if (!S_ISDIR(st.st_mode)) return XpErrFilePathNotFound;  // a link or a file is no tree
  // The extra one counts the root itself, so its removal brings done up to total.
  if (progress != nullptr && progress->total == 0) {
    XpDir dir(path);
    progress->total = dir.Count(true) + 1;
  }
  // O_NOFOLLOW makes the open fail if the path has become a link since the lstat.
  int fd = XpFileSys::Open(native, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return XpFileSys::ResultFromErrno(errno, native.c_str());
  XpResult r = DeleteBelow(fd, path, progress);
  if (r == XpOk) r = removeSelf();
  if (r == XpOk && progress != nullptr) {
    progress->destinationName = path;
    ++progress->done;
    (void)XpFileProgress::Update(progress, 100.0);  // nothing is left to cancel
  }
  return r;
}
