// Shell operations on Linux: the freedesktop.org trash, rename(2) with
// retries, and starting programs with fork and execv (never a shell).
#include "platform/XpShellOps.h"

#include "platform/XpFileOps.h"
#include "platform/XpPath.h"
#include "platform/posix/XpFileSys.h"
#include "platform/posix/XpPathPosix_p.h"
#include "platform/posix/XpShellOpsPosix_p.h"
#include "sync/XpThread.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace XpShellOpsPosix {

namespace {
// Adapts XpThread's sleep to the plain function pointer that Hooks stores.
void SleepMilliseconds(unsigned ms) { XpThread::SleepMilliseconds(ms); }
// The calls RenameFile makes start as the real rename and sleep; ResetTestHooks puts back this
// same pair after a test has swapped them.
Hooks g_hooks{&::rename, &SleepMilliseconds};
}  // namespace

Hooks& TestHooks() { return g_hooks; }
void ResetTestHooks() { g_hooks = Hooks{&::rename, &SleepMilliseconds}; }

// Works byte by byte, so multi-byte UTF-8 is encoded per byte: a blank becomes "%20" and "é"
// (bytes C3 A9) becomes "%C3%A9", while "/" stays as it is so the path keeps its folders.
std::string EncodeTrashPath(std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, then low nibble: ":" (0x3A) gives "%3A".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Blanks, tabs and line breaks outside quotes end an argument; quotes group text and are dropped,
// and "" inside quotes yields one quote. For example, one "two three" "say ""hi""" gives one, two
// three and say "hi". A bare "" gives an empty argument, because a quote alone marks an argument
// as started.
std::vector<std::string> SplitArguments(std::u16string_view text) {
  std::vector<std::string> args;
  std::u16string current;
  bool inArgument = false, quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'"') {
      inArgument = true;
      if (quoted && i + 1 < text.size() && text[i + 1] == u'"') {
        current += u'"';  // "" inside quotes
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (!quoted && (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r')) {
      if (inArgument) args.push_back(XpString(current.data(), current.size()).ToUtf8());
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  // Flushes the last argument, which has no trailing blank to end it.
  if (inArgument) args.push_back(XpString(current.data(), current.size()).ToUtf8());
  return args;
}

}  // namespace XpShellOpsPosix

// ---- Trash ----

namespace {

// Where RecyclePath puts an entry: the trash folder that holds files/ and info/, and the top
// directory that Path= lines are relative to.
struct TrashPlace {
  std::string dir;      // .../Trash or $topdir/.Trash-$uid
  std::string topdir;   // empty for the home trash (Path= is then absolute)
};

bool IsDirectory(const std::string& path) {
  struct stat st;
  // Uses lstat, not stat, so a symbolic link to a folder does not count as a folder.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The mount point holding `dir` (a canonical directory): its highest
// ancestor on the same device.
std::string MountTop(const std::string& dir, dev_t dev) {
  std::string top = dir;
  // Climbs one folder at a time and stops below the first parent on another device, or the first
  // parent stat cannot read. With /mnt on the root device and a stick mounted at /mnt/usb,
  // "/mnt/usb/docs" yields "/mnt/usb".
  while (top != "/") {
    std::size_t slash = top.rfind('/');
    std::string parent = slash == 0 ? std::string("/") : top.substr(0, slash);
    struct stat st;
    if (::stat(parent.c_str(), &st) != 0 || st.st_dev != dev) break;
    top = parent;
  }
  return top;
}

// The trash for an entry on device `dev` whose canonical folder is `dir`.
bool FindTrash(const std::string& dir, dev_t dev, TrashPlace* place) {
  // Order of choice: the home trash under the data folder when it shares the entry's device, then
  // a per-user folder inside a sticky $topdir/.Trash, then $topdir/.Trash-$uid.
  std::string dataHome = XpPathToNative(GetSystemFolder(kFolderAppData, false));
  if (!dataHome.empty() && XpPathPosix::MakeDirectories(dataHome, 0700)) {
    struct stat st;
    if (::stat(dataHome.c_str(), &st) == 0 && st.st_dev == dev) {
      place->dir = dataHome + "/Trash";
      place->topdir.clear();
      return true;
    }
  }
  std::string top = MountTop(dir, dev);
  std::string uid = std::to_string(::getuid());
  // base is empty for the root mount, so the paths become "/.Trash" rather than "//.Trash".
  std::string base = top == "/" ? std::string() : top;
  // An administrator's shared $topdir/.Trash: a real directory with the
  // sticky bit, never a symbolic link.
  struct stat st;
  std::string shared = base + "/.Trash";
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
    std::string mine = shared + "/" + uid;
    // mkdir fails when the folder already exists, so an existing one is accepted through
    // IsDirectory, which refuses a symbolic link.
    if (::mkdir(mine.c_str(), 0700) == 0 || IsDirectory(mine)) {
      place->dir = mine;
      place->topdir = top;
      return true;
    }
  }
  std::string own = base + "/.Trash-" + uid;
  // An existing entry is accepted only when lstat shows a real directory owned by this user;
  // anything else ends the search with no trash.
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return false;
  if (::lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  place->dir = own;
  place->topdir = top;
  return true;
}

std::string DeletionDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::tzset();
  // tzset makes localtime_r follow the current TZ. When the local time cannot be computed the date
  // is empty, and the info line then carries no date.
  if (::localtime_r(&now, &tm) == nullptr) return std::string();
  char buffer[32];
  // Local time with no zone offset, in the form year-month-dayThour:minute:second.
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  return buffer;
}

// "name", then "name.2.ext", "name.3.ext", ... (the number before the last
// extension, so the type stays recognisable).
std::string CandidateName(const std::string& name, unsigned n) {
  // For example, "report.txt" with n 3 gives "report.3.txt", "a" with n 2 gives "a.2", and
  // ".bashrc" with n 2 gives ".bashrc.2", because a leading dot is not taken as an extension.
  if (n == 1) return name;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + "." + std::to_string(n);
  return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

bool WriteAll(int fd, const std::string& text) {
  // True only when every byte was written.
  return XpFileSys::WriteFull(fd, text.data(), text.size()) == 0;
}

}  // namespace

// Moves one entry into the freedesktop.org trash: it claims and writes the .trashinfo, then
// renames the entry into files/ under the same name. It returns XpErrFileDelete whenever no trash
// on the entry's device can be found or prepared.
XpResult RecyclePath(const XpString& path) {
  std::string native = XpPathToNative(path);
  if (native.empty()) return XpErrFileBadArg;
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  // Trailing slashes are stripped first, so "/tmp/dir/" names "dir" in "/tmp"; a path without a
  // slash has the parent ".".
  std::size_t slash = native.rfind('/');
  std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
  std::string parent = slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : native.substr(0, slash));
  // Root, "." and ".." cannot be moved into a trash.
  if (name.empty() || name == "." || name == ".." || native == "/") return XpErrFileDelete;

  // The folder is resolved, the entry itself is not: a symbolic link goes to
  // the trash as a link.
  char resolved[PATH_MAX];
  if (::realpath(parent.c_str(), resolved) == nullptr) return XpErrFileDelete;
  std::string dir = resolved;
  // Avoids "//name" when the folder resolves to "/".
  std::string full = (dir == "/" ? std::string() : dir) + "/" + name;
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) return XpErrFileDelete;

  TrashPlace place;
  if (!FindTrash(dir, st.st_dev, &place)) return XpErrFileDelete;
  std::string filesDir = place.dir + "/files", infoDir = place.dir + "/info";
  if (!XpPathPosix::MakeDirectories(filesDir, 0700) || !XpPathPosix::MakeDirectories(infoDir, 0700)) {
    return XpErrFileDelete;
  }
  // The trash must lie on the entry's device: a rename never copies.
  struct stat trashSt;
  // files/ may be its own mount even when the trash folder was chosen by device, so the device is
  // checked here, before any info file is written for a rename that could not succeed.
  if (::stat(filesDir.c_str(), &trashSt) != 0 || trashSt.st_dev != st.st_dev) return XpErrFileDelete;
  // Path= is relative to $topdir in a top-directory trash.
  std::string recorded = full;
  // With the top directory "/mnt/usb" and the entry "/mnt/usb/docs/a.txt", Path= records
  // "docs/a.txt"; an entry outside the top directory is refused.
  if (!place.topdir.empty() && place.topdir != "/") {
    if (!full.starts_with(place.topdir + "/")) return XpErrFileDelete;
    recorded = full.substr(place.topdir.size() + 1);
  } else if (!place.topdir.empty()) {
    // For a top directory of "/" only the leading slash is dropped: "/srv/a.txt" is recorded as
    // "srv/a.txt".
    recorded = full.substr(1);
  }
  std::string info = "[Trash Info]\nPath=" + XpShellOpsPosix::EncodeTrashPath(recorded) +
                     "\nDeletionDate=" + DeletionDate() + "\n";

  // The info file claims the name (O_EXCL) before the entry moves in, so two
  // deleting processes never pick the same one.
  for (unsigned n = 1; n < 100000; ++n) {
    // Tries up to 99999 names, starting with the plain name, and skips each one whose info file
    // already exists.
    std::string candidate = CandidateName(name, n);
    std::string infoPath = infoDir + "/" + candidate + ".trashinfo";
    int fd = XpFileSys::Open(infoPath, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return XpErrFileDelete;
    }
    std::string target = filesDir + "/" + candidate;
    struct stat existing;
    // A files/ entry with no info file still blocks its name: the info file just claimed is
    // removed and the next number is tried.
    if (::lstat(target.c_str(), &existing) == 0) {  // an orphan without info file
      XpFileSys::Close(fd);
      ::unlink(infoPath.c_str());
      continue;
    }
    bool written = WriteAll(fd, info);
    // The close result counts too, so a failed close is treated as a failed write.
    written = XpFileSys::Close(fd) == 0 && written;
    // On a failed write or rename the claimed info file is removed, so no info file is left
    // pointing at an entry that never reached the trash.
    if (!written || ::rename(full.c_str(), target.c_str()) != 0) {
      ::unlink(infoPath.c_str());
      return XpErrFileDelete;
    }
    return XpOk;
  }
  return XpErrFileDelete;
}

// In batch mode nothing is reported and recycle errors become XpErrFileDelete; otherwise each path
// is reported at 0 and then 100. Both modes stop at the first path that fails and leave the later
// ones untouched.
XpResult DeleteList(const MultiString& paths, bool toRecycleBin, bool batch, XpFileProgress* progress) {
  if (batch) {
    if (toRecycleBin && paths.IsEmpty()) return XpErrNoMemory;
    for (const XpString& p : paths) {
      XpResult r = toRecycleBin ? RecyclePath(p) : XpFileOperation::DeleteFile(p);
      if (r != XpOk) return toRecycleBin ? XpErrFileDelete : r;
    }
    return XpOk;
  }
  // total is the number of paths; done is not advanced here.
  if (progress) progress->total = static_cast<std::int64_t>(paths.Count());
  for (const XpString& p : paths) {
    if (progress) {
      progress->sourceName = p;
      progress->percent = 0;
      (void)progress->Report(0);
    }
    XpResult r = toRecycleBin ? RecyclePath(p) : XpFileOperation::DeleteFile(p);
    if (r != XpOk) return r;
    if (progress) {
      progress->percent = 100;
      (void)progress->Report(100);
    }
  }
  return XpOk;
}

// Deletes or recycles one path. Unlike DeleteList, progress reaches 100 and done is incremented
// even when the delete failed.
XpResult DeletePath(const XpString& path, bool toRecycleBin, bool batch, XpFileProgress* progress) {
  if (path.IsEmpty()) return XpErrFileBadArg;
  // Batch mode reuses DeleteList with a one-item list and no progress.
  if (batch) return DeleteList(MultiString{path}, toRecycleBin, true, nullptr);
  if (progress) {
    progress->sourceName = path;
    progress->percent = 0;
    (void)progress->Report(0);
  }
  XpResult r = toRecycleBin ? RecyclePath(path) : XpFileOperation::DeleteFile(path);
  if (progress) {
    progress->percent = 100;
    (void)progress->Report(100);
    progress->done += 1;
  }
  return r;
}

// ---- Rename ----

XpResult RenameFile(const XpString& target, const XpString& source) {
  const std::string from = XpPathToNative(source), to = XpPathToNative(target);
  if (from.empty() || to.empty()) return XpErrFileBadArg;
  auto& hooks = XpShellOpsPosix::TestHooks();
  auto denied = [](int e) { return e == EACCES || e == EPERM || e == EBUSY; };
  int err = 0;
  // Makes up to 11 attempts, retrying only after EACCES, EPERM or EBUSY. Sleeps follow attempts 1
  // through 9, so the first retry is immediate and the longest total wait is 9 × 300 ms = 2.7 s.
  // Any other errno ends the loop at once.
  for (int attempt = 0; attempt <= 10; ++attempt) {
    if (hooks.rename(from.c_str(), to.c_str()) == 0) return XpOk;
    err = errno;
    if (!denied(err)) break;
    if (attempt > 0 && attempt < 10) hooks.sleepMilliseconds(300);
  }
  // A move between file systems (EXDEV) is reported as XpErrFileMove instead of going through the
  // general errno mapping.
  if (err == EXDEV) return XpErrFileMove;
  return XpFileSys::ResultFromErrno(err, from.c_str());
}

// ---- Programs ----

namespace {

// A child killed by signal 9 yields 137 (128 + 9); a status that shows neither exit nor signal
// yields -1.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Restarts waitpid after EINTR; any other failure, such as a child that was already collected,
// returns false.
bool WaitChild(pid_t pid, int* status) {
  for (;;) {
    if (::waitpid(pid, status, 0) == pid) return true;
    if (errno != EINTR) return false;
  }
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecChild(const char* program, char* const* argv, const char* folder, int reportFd) {
  // The signal mask inherited through fork is cleared, so the new program does not start with
  // signals blocked.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int err = 0;
  // An empty folder skips chdir; a chdir failure is reported the same way as an exec failure.
  if (folder[0] != '\0' && ::chdir(folder) != 0) {
    err = errno;
  } else {
    ::execv(program, argv);
    err = errno;
  }
  // Reached only when chdir or exec failed. The errno goes through the pipe so the parent can tell
  // the start failed, and exit code 127 marks the failure.
  ssize_t ignored = ::write(reportFd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

// Starts the program by its path, with argv[0] set to that path and the working folder set to the
// program's folder. With neither exitCode nor process it runs detached; with exitCode it waits for
// the end; with only process it returns the pid, which WaitProgram must collect later.
XpResult RunProgram(const XpString& program, const XpString& arguments, int* exitCode, XpProcessId* process) {
  // Rejects a program plus argument text of 500 UTF-16 units or more.
  if (program.Length() + arguments.Length() >= 500) return XpErrFileBadArg;
  if (program.IsEmpty()) return XpErrFileBadArg;

  // Everything the child needs is built before fork.
  const std::string path = XpPathToNative(program);
  const std::string folder = XpPathToNative(PathFolder(program));
  std::vector<std::string> args = XpShellOpsPosix::SplitArguments(arguments.ToView());
  args.insert(args.begin(), path);
  std::vector<char*> argv;
  // argv points into args, so args must stay alive and unchanged until exec.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int report[2];
  // O_CLOEXEC closes the write end on a successful exec. That is how the parent learns the start
  // worked: it reads end of file instead of an errno.
  if (::pipe2(report, O_CLOEXEC) != 0) return XpErrFailed;
  const bool detach = exitCode == nullptr && process == nullptr;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return XpErrFailed;
  }
  if (pid == 0) {
    ::close(report[0]);
    // When detached, the intermediate child exits at once so the parent's wait returns quickly,
    // and only the grandchild runs the program.
    if (detach) {
      // The grandchild is adopted by init, so nobody has to collect it.
      pid_t grandchild = ::fork();
      if (grandchild < 0) {
        int err = errno;
        // A failed second fork is reported the same way as a failed exec.
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
      }
      if (grandchild > 0) ::_exit(0);
    }
    ExecChild(path.c_str(), argv.data(), folder.c_str(), report[1]);
  }
  ::close(report[1]);
  int childErr = 0;
  ssize_t n;
  do {
    // Blocks until every write end is closed, by exec or by exit, or until an errno arrives; EINTR
    // restarts the read.
    n = ::read(report[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // n is sizeof(int) when the child reported an errno, and 0 when exec succeeded.
  const bool started = n == 0;  // the pipe closed on exec

  int status = 0;
  // In these cases the direct child has exited or is about to exit (after the second fork, or with
  // code 127 after a failed exec), so it is collected here.
  if (detach || !started) {
    WaitChild(pid, &status);
    return started ? XpOk : XpErrFailed;
  }
  if (exitCode) {
    // The wait happens before *process is set, so when both pointers are given the returned pid
    // has already been collected.
    if (!WaitChild(pid, &status)) return XpErrFailed;
    *exitCode = ExitCodeOf(status);
  }
  if (process) *process = pid;
  return XpOk;
}

XpResult WaitProgram(XpProcessId process, int* exitCode) {
  int status = 0;
  // Fails for a non-positive id, or for one that is not a child of this process or was already
  // collected.
  if (process <= 0 || !WaitChild(process, &status)) return XpErrFailed;
  if (exitCode) *exitCode = ExitCodeOf(status);
  return XpOk;
}
