#include "tests/desktop/XpDesktopTestUtil.h"

#include "desktop/XpUiBackend_p.h"
#include "tests/support/XpTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace xptest {
namespace {

pid_t g_xvfb = -1;

void StopXvfb() {
  if (g_xvfb > 0) {
    ::kill(g_xvfb, SIGTERM);
    ::waitpid(g_xvfb, nullptr, 0);
    g_xvfb = -1;
  }
}

// Xvfb picks a free display itself and writes its number to a pipe once it
// accepts connections (-displayfd), so two test processes starting at once
// can neither take the same number nor use a server that is not up yet.
std::string StartXvfb() {
  const char* candidates[] = {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"};
  std::string xvfb;
  for (const char* c : candidates)
    if (::access(c, X_OK) == 0) xvfb = c;
  if (xvfb.empty()) return "";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "";
  pid_t pid = ::fork();
  if (pid == 0) {
    // Gone with the test process, also when it crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::dup2(fds[1], 3);  // dup2 clears close-on-exec
    ::execl(xvfb.c_str(), "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return "";
  }
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[16];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return "";
  }
  g_xvfb = pid;
  std::atexit(StopXvfb);
  number.erase(number.find('\n'));
  number.insert(number.begin(), ':');  // not ":" + s: a false -Wrestrict in GCC 12 at -O3
  return number;
}

}  // namespace

const std::string& XvfbDisplay() {
  static const std::string display = [] {
    // GTK finds its MIME database and icon theme through XDG_DATA_DIRS, which
    // the test main points into the sandbox; add the system's read-only data.
    std::string dirs = std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "";
    ::setenv("XDG_DATA_DIRS", (dirs + ":/usr/local/share:/usr/share").c_str(), 1);
    // No session bus here: the accessibility bridge would only time out.
    // The accessible objects and their names exist without it.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    return StartXvfb();
  }();
  return display;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  return out;
}

UiSession::UiSession(const std::string& backend, const std::string& script) {
  XpUiResetForTests();
  std::string dir = MakeTempDir("ui");
  std::ofstream(dir + "/script") << script;
  transcript_ = dir + "/transcript";
  ::setenv("XP_UI", backend.c_str(), 1);
  ::setenv("XP_UI_SCRIPT", (dir + "/script").c_str(), 1);
  ::setenv("XP_UI_TRANSCRIPT", transcript_.c_str(), 1);
}

UiSession::~UiSession() { Finish(); }

std::vector<std::string> UiSession::Finish() {
  if (!finished_) {
    finished_ = true;
    XpUiResetForTests();
    ::unsetenv("XP_UI_SCRIPT");
    ::unsetenv("XP_UI_TRANSCRIPT");
  }
  return ReadLines(transcript_);
}

}  // namespace xptest
