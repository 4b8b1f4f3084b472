// The activation socket: "orvo-<appName>.sock" in the per-user runtime
// folder, a stream socket served by one thread. A client sends "activate\n"
// and gets "ok\n" once the handler has run. Peers of another user are
// dropped unanswered.
#include "desktop/XpActivation_p.h"

#include "sync/XpRuntimeFolder.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace XpActivationDetail {

namespace {

// The request must match byte for byte. A client sending "activate" without the newline leaves
// ReadExactly waiting until the timeout, and the connection is then dropped unanswered.
constexpr char kRequest[] = "activate\n";
constexpr char kAnswer[] = "ok\n";
// Limits every poll in ReadExactly, so a same-user client that connects and then stays silent
// holds the single serving thread for only about two seconds per wait.
constexpr int kIoTimeoutMs = 2000;

// Built by StartSocketService and reached only through g_service. StopLocked tears it down by
// signalling the thread, joining it, unlinking the file and closing every descriptor.
struct Service {
  std::string path;
  ino_t inode = 0;  // of our socket file, so Stop removes ours and no other
  int listenFd = -1;
  // Serve polls stopPipe[0]; one byte written to stopPipe[1] makes it readable and ends the
  // serving loop.
  int stopPipe[2] = {-1, -1};
  std::thread thread;
};

std::mutex g_mutex;
Service* g_service = nullptr;  // under g_mutex

// "/" and other characters that do not belong in a file name are
// percent-encoded; the usual executable names pass unchanged.
bool SocketAddress(const std::string& appName, sockaddr_un* address, std::string* path) {
  std::string folder;
  if (XpGetUserRuntimeFolder(&folder) != XpOk) return false;
  static const char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (unsigned char c : appName) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      name += static_cast<char>(c);
    } else {
      name += '%';
      name += kHex[c >> 4];
      name += kHex[c & 15];
    }
  }
  *path = folder + "/orvo-" + name + ".sock";
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The comparison uses >= because sun_path must also hold the terminating NUL that the next line
  // copies.
  if (path->size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path->c_str(), path->size() + 1);
  return true;
}

bool SameUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // SO_PEERCRED reports the peer's credentials from connect time. A failed query counts as a
  // different user.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// Reads until `expected` came whole, or anything else, or the time is up.
bool ReadExactly(int fd, const char* expected) {
  std::string got;
  const std::size_t want = std::strlen(expected);
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kIoTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[16];
    ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, want - got.size()), 0);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got == expected;
}

bool SendAll(int fd, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    // MSG_NOSIGNAL turns a peer that hung up into an error return instead of SIGPIPE.
    ssize_t n = ::send(fd, text, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Clients are handled one at a time on the service thread. onRequest runs before the answer is
// sent, so a client reads "ok" only after the handler has returned. The loop ends on a stop byte
// or on a poll error other than EINTR.
void Serve(int listenFd, int stopFd, std::function<void()> onRequest) {
  for (;;) {
    pollfd p[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is checked before accept, so a connection still pending at stop time gets no answer.
    if (p[1].revents != 0) return;
    int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept, for example when the client already left, just goes back to polling.
    if (client < 0) continue;
    if (SameUser(client) && ReadExactly(client, kRequest)) {
      onRequest();
      SendAll(client, kAnswer);
    }
    ::close(client);
  }
}

// A socket file nobody serves is debris of a copy that died.
bool IsServed(const sockaddr_un& address) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Any connect error other than refused or missing counts as served, so an unclear case leaves
  // the file alone.
  bool served = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                (errno != ECONNREFUSED && errno != ENOENT);
  ::close(fd);
  return served;
}

// Caller holds g_mutex. The thread must be joined before listenFd and stopPipe[0] are closed,
// because it is polling both.
void StopLocked() {
  if (g_service == nullptr) return;
  Service* s = std::exchange(g_service, nullptr);
  char stop = 1;
  (void)!::write(s->stopPipe[1], &stop, 1);
  if (s->thread.joinable()) s->thread.join();
  struct stat st;
  // The inode check leaves alone a socket file that another instance bound at the same path after
  // ours was removed.
  if (::lstat(s->path.c_str(), &st) == 0 && st.st_ino == s->inode) ::unlink(s->path.c_str());
  ::close(s->listenFd);
  ::close(s->stopPipe[0]);
  ::close(s->stopPipe[1]);
  delete s;
}

void StopAtExit() {
  std::lock_guard lock(g_mutex);
  StopLocked();
}

}  // namespace

// Returns true while a service already runs, and the new onRequest is dropped. If bind hits
// EADDRINUSE and nobody answers at the path, the stale file is unlinked and bind is tried once
// more.
bool StartSocketService(const std::string& appName, std::function<void()> onRequest) {
  std::lock_guard lock(g_mutex);
  if (g_service != nullptr) return true;
  sockaddr_un address;
  std::string path;
  if (!SocketAddress(appName, &address, &path)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  auto bindIt = [&] { return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0; };
  bool bound = bindIt();
  if (!bound && errno == EADDRINUSE && !IsServed(address)) {
    ::unlink(path.c_str());
    bound = bindIt();
  }
  struct stat st;
  // Not connectable before listen(), so nobody slips in before the chmod.
  if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 || ::listen(fd, 8) != 0) {
    if (bound) ::unlink(path.c_str());
    ::close(fd);
    return false;
  }
  auto* s = new Service;
  s->path = path;
  s->inode = st.st_ino;
  s->listenFd = fd;
  if (::pipe2(s->stopPipe, O_CLOEXEC) != 0) {
    ::unlink(path.c_str());
    ::close(fd);
    delete s;
    return false;
  }
  // The thread starts before g_service is set, but both happen under g_mutex, so StopLocked never
  // sees a half-built service.
  s->thread = std::thread(Serve, fd, s->stopPipe[0], std::move(onRequest));
  g_service = s;
  static bool atExitRegistered = false;
  // atexit is registered once per process, even across stop and start cycles. StopAtExit does
  // nothing when the service is already stopped.
  if (!std::exchange(atExitRegistered, true)) std::atexit(StopAtExit);
  return true;
}

void StopSocketService() {
  std::lock_guard lock(g_mutex);
  StopLocked();
}

// True only when a server of the same user answered "ok", that is, after its handler ran. False
// when nobody serves the path.
bool RequestOverSocket(const std::string& appName) {
  sockaddr_un address;
  std::string path;
  if (!SocketAddress(appName, &address, &path)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            SameUser(fd) && SendAll(fd, kRequest) && ReadExactly(fd, kAnswer);
  ::close(fd);
  return ok;
}

}  // namespace XpActivationDetail
