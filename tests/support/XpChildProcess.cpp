/*
 * Starts a helper executable with three pipes and lets a test talk to it under deadlines. The
 * constructor spawns the child with its stdin, stdout and stderr on pipe ends, and keeps the
 * parent's ends in stdin_, stdout_ and stderr_. Every blocking read polls against a steady-clock
 * deadline, so no call waits past its time-out. Wait reaps the child by polling waitpid and caches
 * the result in status_ once reaped_ is set. Signal and the destructor check reaped_, so they
 * never kill a pid that was already reaped. RunChild chains these for a child that needs no input:
 * close stdin, read stdout, wait, then collect stderr.
 */
#include "tests/support/XpChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace xptest {

namespace {

using Clock = std::chrono::steady_clock;

// Clamps to 0 so that a passed deadline makes poll a non-blocking check; a negative poll time-out
// would wait forever.
int MillisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Resetting to -1 lets the destructor call this again after CloseStdin without closing the
// descriptor twice.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 actions below still give the
  // child plain descriptors 0, 1 and 2.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  if (::pipe2(err, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // args[0] is used as a path, with no PATH search; on failure pid stays -1 and Started() is
  // false.
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends were closed above, so stdout and stderr reach end-of-file once the child
  // exits, and the child sees end-of-file on stdin after CloseStdin.
  stdin_ = in[1];
  stdout_ = out[0];
  stderr_ = err[0];
  pid_ = pid;
  // A child that has died must not kill the test with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    // Reaping after SIGKILL leaves no zombie; the wait is bounded to 10 s.
    Wait(10000);
  }
  CloseFd(stdin_);
  CloseFd(stdout_);
  CloseFd(stderr_);
}

bool ChildProcess::WriteStdin(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(stdin_, bytes.data(), bytes.size());
    // Retries after a signal; short writes loop, advancing past the bytes already written.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ChildProcess::CloseStdin() { CloseFd(stdin_); }

std::string ChildProcess::ReadStdout(std::size_t count, int timeoutMs) {
  std::string got;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Ends when count bytes have come, when poll times out or fails, or when read hits end-of-file;
  // the result may be shorter than count.
  while (got.size() < count && stdout_ >= 0) {
    pollfd p{stdout_, POLLIN, 0};
    int ready = ::poll(&p, 1, MillisLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[256];
    // Reads no more than is still wanted, so bytes beyond count stay in the pipe; ReadLine relies
    // on this to stop at the newline.
    ssize_t n = ::read(stdout_, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

std::string ChildProcess::ReadLine(int timeoutMs) {
  std::string line;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Reads one byte at a time; on a time-out or end-of-file the line comes back without its
  // trailing newline.
  while (line.empty() || line.back() != '\n') {
    std::string c = ReadStdout(1, MillisLeft(deadline));
    if (c.empty()) break;
    line += c;
  }
  return line;
}

std::string ChildProcess::Stderr() {
  for (;;) {
    pollfd p{stderr_, POLLIN, 0};
    // A zero poll time-out makes this non-blocking; the text accumulates in err_, so each call
    // returns everything read so far.
    if (stderr_ < 0 || ::poll(&p, 1, 0) <= 0) break;
    char buffer[256];
    ssize_t n = ::read(stderr_, buffer, sizeof buffer);
    if (n <= 0) break;
    err_.append(buffer, static_cast<std::size_t>(n));
  }
  return err_;
}

int ChildProcess::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!reaped_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // For example, exit(3) gives 3 and a child ended by signal 15 gives 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return status_;
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

int RunChild(const std::vector<std::string>& argv, std::string* out, std::string* err,
             int timeoutMs) {
  ChildProcess child(argv);
  if (!child.Started()) return -1;
  child.CloseStdin();
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Takes at most 1 MiB; Wait then gets only whatever is left of the same time-out.
  std::string all = child.ReadStdout(1 << 20, timeoutMs);
  int code = child.Wait(MillisLeft(deadline));
  if (out != nullptr) *out = all;
  if (err != nullptr) *err = child.Stderr();
  return code;
}

}  // namespace xptest
