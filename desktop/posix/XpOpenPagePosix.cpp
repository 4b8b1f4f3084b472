// Starting the opener: double fork, so the opener is nobody's child here and
// nothing waits for the browser; a close-on-exec pipe carries an exec failure
// back. Between the forks only async-signal-safe calls are made (the process
// may have other threads), so everything is prepared before.
#include "desktop/XpOpenPage_p.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace XpOpenPageDetail {

namespace {

// A program name without "/" is searched in PATH; empty when not found.
std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr && path[0] != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

void WriteErrno(int fd) {
  int error = errno;
  (void)!::write(fd, &error, sizeof error);
}

}  // namespace

XpResult StartOpener(const std::string& address) {
  std::vector<std::string> args;
  std::string program;
  if (const char* command = std::getenv("XP_OPEN_COMMAND"); command != nullptr && command[0] != '\0') {
    program = FindProgram(command);
    args = {command, address};
  } else if (program = FindProgram("xdg-open"); !program.empty()) {
    args = {"xdg-open", address};
  } else if (program = FindProgram("gio"); !program.empty()) {
    args = {"gio", "open", address};
  }
  if (program.empty()) return XpErrFailed;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return XpErrFailed;
  pid_t middle = ::fork();
  if (middle == 0) {
    pid_t opener = ::fork();
    if (opener == 0) {
      ::setsid();  // not in our process group, not hit by our terminal's signals
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction defaults {};
      defaults.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &defaults, nullptr);
      int devNull = ::open("/dev/null", O_RDONLY);
      if (devNull >= 0) ::dup2(devNull, 0);
      ::execve(program.c_str(), argv.data(), environ);
      WriteErrno(report[1]);
      ::_exit(127);
    }
    if (opener < 0) WriteErrno(report[1]);
    ::_exit(0);
  }
  ::close(report[1]);
  if (middle < 0) {
    ::close(report[0]);
    return XpErrFailed;
  }
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  // End of file: the opener's exec closed the last write end.
  int error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  return n == static_cast<ssize_t>(sizeof error) ? XpErrFailed : XpOk;
}

}  // namespace XpOpenPageDetail
