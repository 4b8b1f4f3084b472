// Named mutexes on flock(2).
//
// Each name maps to three files in its namespace's folder, the name
// percent-encoded into <base>:
//   <base>.mutex    exclusive lock = owned; byte 0 is the "owned" marker,
//                   '1' from the moment of taking it to a clean release, so
//                   a new owner that finds it set knows the owner died.
//   <base>.handles  every process with a handle open holds a shared lock;
//                   an exclusive try tells whether anybody else has it open.
//   <base>.guard    held exclusively for the instant of a creation, so that
//                   the exclusive try and the shared lock that follows are
//                   one step for every other creator (flock converts a lock
//                   by dropping it first, which would let a second creator in).
//
// In the process, every handle to one name shares one XpNamedMutexObject
// that holds the two descriptors and tracks the owning thread. Strong
// references to objects are taken and dropped only under the registry lock,
// so an object and its locks are gone before a later Create of the same name
// looks at the files.
#include "sync/XpNamedMutex.h"

#include "sync/XpRuntimeFolder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

class XpNamedMutexObject {
 public:
  XpNamedMutexObject(std::string key, int mutexFd, int handlesFd) noexcept
      : key_(std::move(key)), mutexFd_(mutexFd), handlesFd_(handlesFd) {}
  ~XpNamedMutexObject() {
    // Closing drops both locks; the marker stays set when a thread still
    // owned the mutex, so the next owner is told it was abandoned.
    ::close(mutexFd_);
    ::close(handlesFd_);
  }
  XpNamedMutexObject(const XpNamedMutexObject&) = delete;
  XpNamedMutexObject& operator=(const XpNamedMutexObject&) = delete;

  const std::string key_;
  const int mutexFd_;
  const int handlesFd_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // The thread that owns the mutex or is taking the file lock for it; at
  // most one thread of the process goes to the file lock at a time.
  std::thread::id owner_;
  bool owned_ = false;
  unsigned recursion_ = 0;
};

namespace {

using Clock = std::chrono::steady_clock;
using Object = XpNamedMutexObject;

constexpr std::string_view kGlobalPrefix = "Global\\";
constexpr std::string_view kLocalPrefix = "Local\\";
constexpr auto kMaxPollSleep = std::chrono::milliseconds(10);

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<Object>> objects;
};

// Never destroyed: threads that end after main() still release through it.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// Drops one strong reference. Caller holds the registry lock.
void DropLocked(std::shared_ptr<Object>& object) {
  if (!object) return;
  std::string key = object->key_;
  object.reset();
  auto& objects = TheRegistry().objects;
  auto it = objects.find(key);
  if (it != objects.end() && it->second.expired()) objects.erase(it);
}

// The mutexes the current thread owns, to abandon them when it ends.
struct ThreadOwnership {
  std::vector<std::weak_ptr<Object>> owned;

  static bool Same(const std::weak_ptr<Object>& a, const std::shared_ptr<Object>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
  }
  void Add(const std::shared_ptr<Object>& object) {
    std::erase_if(owned, [](const std::weak_ptr<Object>& w) { return w.expired(); });
    owned.push_back(object);
  }
  void Remove(const std::shared_ptr<Object>& object) {
    std::erase_if(owned, [&](const std::weak_ptr<Object>& w) { return Same(w, object); });
  }
  ~ThreadOwnership() {
    const auto me = std::this_thread::get_id();
    for (auto& weak : owned) {
      std::lock_guard registryLock(TheRegistry().mutex);
      std::shared_ptr<Object> object = weak.lock();
      if (!object) continue;
      {
        std::lock_guard lock(object->mutex_);
        if (object->owned_ && object->owner_ == me) {
          ::flock(object->mutexFd_, LOCK_UN);  // marker stays set: abandoned
          object->owned_ = false;
          object->owner_ = {};
          object->recursion_ = 0;
          object->changed_.notify_all();
        }
      }
      DropLocked(object);
    }
  }
};

thread_local ThreadOwnership t_ownership;

std::string EncodeName(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '-';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // File names stop at 255 bytes; a long name keeps a readable head and a
  // hash of the whole ("~" never comes out of the encoding above).
  if (out.size() > 160) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    out.resize(120);
    out += '~';
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(hash >> shift) & 15];
  }
  return out;
}

struct Location {
  std::string base;  // folder + "/" + encoded name
  unsigned fileMode = 0600;
};

XpResult Locate(std::string_view name, bool create, Location* location) {
  bool global = false;
  if (name.starts_with(kGlobalPrefix)) {
    global = true;
    name.remove_prefix(kGlobalPrefix.size());
  } else if (name.starts_with(kLocalPrefix)) {
    name.remove_prefix(kLocalPrefix.size());
  }
  if (name.empty()) return XpErrFailed;
  std::string folder;
  if (global) {
    if (XpResult r = XpGetMachineRuntimeFolder(&folder, create); r != XpOk) return r;
    location->fileMode = 0666;  // other users' programs must lock and mark it too
  } else {
    std::string user;
    if (XpResult r = XpGetUserRuntimeFolder(&user); r != XpOk) return r;
    if (XpResult r = XpEnsureRuntimeSubfolder(user, "orvo-mutex", 0700, &folder); r != XpOk) return r;
    location->fileMode = 0600;
  }
  location->base = folder + "/" + EncodeName(name);
  return XpOk;
}

// Opens (creating when `create`) one lock file; -1 on failure. A link or
// anything but a regular file planted under the name is refused. The open
// without O_CREAT comes first because a sticky folder refuses O_CREAT on
// another user's existing file (fs.protected_regular).
int OpenLockFile(const std::string& path, unsigned mode, bool create) {
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
      fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd >= 0) ::fchmod(fd, mode);  // past the umask
    }
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  return -1;
}

bool Flock(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// 0 locked; XpErrTimeout; XpErrSync.
XpResult LockFile(int fd, bool forever, bool poll, Clock::time_point deadline) {
  if (forever) return Flock(fd, LOCK_EX) ? XpOk : XpErrSync;
  auto sleep = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return XpOk;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return XpErrSync;
    auto now = Clock::now();
    if (poll || now >= deadline) return XpErrTimeout;
    std::this_thread::sleep_for(std::min<Clock::duration>(sleep, deadline - now));
    sleep = std::min(sleep * 2, kMaxPollSleep);
  }
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int Get() const { return fd_; }
  int Take() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

XpNamedMutex::XpNamedMutex() noexcept = default;

XpNamedMutex::~XpNamedMutex() { Close(); }

XpNamedMutex::XpNamedMutex(XpNamedMutex&& other) noexcept : object_(std::move(other.object_)) {}

XpNamedMutex& XpNamedMutex::operator=(XpNamedMutex&& other) noexcept {
  if (this != &other) {
    Close();
    object_ = std::move(other.object_);
  }
  return *this;
}

XpResult XpNamedMutex::Create(std::string_view name, bool* alreadyExisted) noexcept {
  Close();
  if (alreadyExisted != nullptr) *alreadyExisted = false;
  Location location;
  if (XpResult r = Locate(name, true, &location); r != XpOk) return r;

  std::lock_guard registryLock(TheRegistry().mutex);
  auto& objects = TheRegistry().objects;
  if (auto it = objects.find(location.base); it != objects.end()) {
    if (std::shared_ptr<Object> object = it->second.lock()) {
      object_ = std::move(object);
      if (alreadyExisted != nullptr) *alreadyExisted = true;
      return XpOk;
    }
  }

  FdCloser guard(OpenLockFile(location.base + ".guard", location.fileMode, true));
  FdCloser handles(OpenLockFile(location.base + ".handles", location.fileMode, true));
  FdCloser mutex(OpenLockFile(location.base + ".mutex", location.fileMode, true));
  if (guard.Get() < 0 || handles.Get() < 0 || mutex.Get() < 0) return XpErrSync;
  if (!Flock(guard.Get(), LOCK_EX)) return XpErrSync;
  bool existed = false;
  if (::flock(handles.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return XpErrSync;
    existed = true;
  }
  if (!Flock(handles.Get(), LOCK_SH)) return XpErrSync;
  // The guard is released when its descriptor closes, on return.

  auto object = std::make_shared<Object>(location.base, mutex.Take(), handles.Take());
  objects[location.base] = object;
  object_ = std::move(object);
  if (alreadyExisted != nullptr) *alreadyExisted = existed;
  return XpOk;
}

XpResult XpNamedMutex::Wait(int timeoutMilliseconds) noexcept {
  if (!object_) return XpErrInvalidHandle;
  Object& o = *object_;
  const auto me = std::this_thread::get_id();
  const bool forever = timeoutMilliseconds < 0;
  const bool poll = timeoutMilliseconds == 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMilliseconds, 0));

  std::unique_lock lock(o.mutex_);
  if (o.owned_ && o.owner_ == me) {
    ++o.recursion_;
    return XpOk;
  }
  while (o.owner_ != std::thread::id()) {
    if (forever) {
      o.changed_.wait(lock);
      continue;
    }
    if (poll || Clock::now() >= deadline) return XpErrTimeout;
    o.changed_.wait_until(lock, deadline);
  }
  o.owner_ = me;
  lock.unlock();

  XpResult result = LockFile(o.mutexFd_, forever, poll, deadline);
  bool abandoned = false;
  if (result == XpOk) {
    char marker = 0;
    abandoned = ::pread(o.mutexFd_, &marker, 1, 0) == 1 && marker == '1';
    // Best effort: a marker that cannot be written only loses the abandoned
    // report, never the ownership.
    (void)!::pwrite(o.mutexFd_, "1", 1, 0);
  }

  lock.lock();
  if (result != XpOk) {
    o.owner_ = {};
    o.changed_.notify_all();
    return result;
  }
  o.owned_ = true;
  o.recursion_ = 1;
  t_ownership.Add(object_);
  return abandoned ? XpErrAbandoned : XpOk;
}

XpResult XpNamedMutex::Release() noexcept {
  if (!object_) return XpErrInvalidHandle;
  Object& o = *object_;
  std::lock_guard lock(o.mutex_);
  if (!o.owned_ || o.owner_ != std::this_thread::get_id()) return XpErrNotOwner;
  if (--o.recursion_ > 0) return XpOk;
  (void)!::pwrite(o.mutexFd_, "0", 1, 0);
  ::flock(o.mutexFd_, LOCK_UN);
  o.owned_ = false;
  o.owner_ = {};
  t_ownership.Remove(object_);
  o.changed_.notify_all();
  return XpOk;
}

void XpNamedMutex::Close() noexcept {
  if (!object_) return;
  std::lock_guard registryLock(TheRegistry().mutex);
  DropLocked(object_);
}

XpResult XpNamedMutex::Query(std::string_view name, XpNamedMutexState* state) noexcept {
  *state = XpNamedMutexState::kAbsent;
  Location location;
  if (XpResult r = Locate(name, false, &location); r != XpOk) return r;
  auto openExisting = [&](const char* suffix) {
    int fd = OpenLockFile(location.base + suffix, location.fileMode, false);
    if (fd < 0 && errno != ENOENT) return -2;
    return fd;
  };
  FdCloser guard(openExisting(".guard"));
  if (guard.Get() == -2) return XpErrSync;
  if (guard.Get() < 0) return XpOk;  // never created
  if (!Flock(guard.Get(), LOCK_EX)) return XpErrSync;
  FdCloser handles(openExisting(".handles"));
  FdCloser mutex(openExisting(".mutex"));
  if (handles.Get() == -2 || mutex.Get() == -2) return XpErrSync;
  if (handles.Get() < 0 || mutex.Get() < 0) return XpOk;
  if (::flock(handles.Get(), LOCK_EX | LOCK_NB) == 0) return XpOk;  // nobody has it open
  if (::flock(mutex.Get(), LOCK_EX | LOCK_NB) == 0) {
    *state = XpNamedMutexState::kFree;
  } else {
    if (errno != EWOULDBLOCK) return XpErrSync;
    *state = XpNamedMutexState::kHeld;
  }
  return XpOk;
}
