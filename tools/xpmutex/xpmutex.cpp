// xpmutex: lets installers and scripts take part in the suite's named-mutex
// protocol (hold a mutex while a command runs, or ask whether it is held).
#include "sync/XpNamedMutex.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// posix_spawnp passes this environment to COMMAND unchanged.
extern char** environ;

namespace {

// hold: 1 timed out, 3 failed; probe: 0 held, 1 free, 3 absent, 4 failed.
enum Exit { kHeld = 0, kTimedOut = 1, kFree = 1, kUsage = 2, kFailed = 3, kAbsent = 3, kProbeFailed = 4 };

// Shown after an error message on stderr, and before kHelpText for --help.
const char kUsageText[] =
    "usage: xpmutex hold [--timeout SECONDS] NAME [-- COMMAND [ARG...]]\n"
    "       xpmutex probe NAME\n"
    "       xpmutex --help | --version\n";

const char kHelpText[] =
    "\n"
    "hold   waits until it owns the named mutex (taking over one whose owner died),\n"
    "       then runs COMMAND (no shell: the words as given) while owning it and\n"
    "       exits with COMMAND's exit status (128 + N when signal N ended it; 127\n"
    "       when it cannot be started). Without COMMAND it owns the mutex until it\n"
    "       gets SIGTERM, SIGINT or SIGHUP, then releases it and exits 0. With\n"
    "       COMMAND those signals are passed on to it. --timeout gives up after\n"
    "       SECONDS (decimals allowed, 0 = try once): exit 1, COMMAND not run.\n"
    "probe  prints \"held\" (exit 0), \"free\" (exit 1) or \"absent\" (exit 3: no\n"
    "       process has it open), so `if xpmutex probe NAME; then` reads \"if held\".\n"
    "\n"
    "NAME is any text; \"Global\\NAME\" is shared by all users of the machine, any\n"
    "other name is the current user's. Lock files: $XDG_RUNTIME_DIR/orvo-mutex (or\n"
    "/tmp/orvo-UID/orvo-mutex) for user names, /run/lock/orvo for Global\\ names;\n"
    "with XP_RUNTIME_DIR set, $XP_RUNTIME_DIR/orvo-mutex and $XP_RUNTIME_DIR/machine.\n"
    "\n"
    "Exit status 2: usage error; hold 3: the mutex could not be used; probe 4:\n"
    "the mutex could not be read.\n";

int Usage(const char* why) {
  std::fprintf(stderr, "xpmutex: %s\n%s", why, kUsageText);
  return kUsage;
}

// Reports the result code in hex. probe passes kProbeFailed here because 3 already means absent
// for probe.
int Fail(const char* what, XpResult r, int exitCode = kFailed) {
  std::fprintf(stderr, "xpmutex: %s (result 0x%X)\n", what, static_cast<unsigned>(r));
  return exitCode;
}

// Milliseconds from a decimal number of seconds; -1 when malformed.
int ParseTimeout(const char* text) {
  char* end = nullptr;
  errno = 0;
  double seconds = std::strtod(text, &end);
  // The negated comparison also rejects NaN. The upper bound keeps the milliseconds within int
  // range: 2000000 s is 2000000000 ms.
  if (errno != 0 || end == text || *end != '\0' || !(seconds >= 0) || seconds > 2000000.0) return -1;
  // Rounds up, so a tiny positive timeout still waits: "0.0001" gives 1 ms, "1.5" gives 1500, and
  // "0" gives 0.
  return static_cast<int>(std::ceil(seconds * 1000.0));
}

// Prints one state word; a failure to read the state exits 4.
int Probe(const std::string& name) {
  XpNamedMutexState state;
  if (XpResult r = XpNamedMutex::Query(name, &state); r != XpOk) {
    return Fail("cannot read the mutex", r, kProbeFailed);
  }
  // An absent mutex leaves the switch and is reported after it.
  switch (state) {
    case XpNamedMutexState::kHeld:
      std::puts("held");
      return kHeld;
    case XpNamedMutexState::kFree:
      std::puts("free");
      return kFree;
    case XpNamedMutexState::kAbsent:
      break;
  }
  std::puts("absent");
  return kAbsent;
}

int Hold(const std::string& name, int timeoutMs, char** command) {
  // Blocked from the start so that a signal during the wait is not lost; the
  // command gets the default mask and dispositions back.
  sigset_t stops;
  // SIGTERM, SIGINT and SIGHUP form the stop set. It is used both for waiting without a command
  // and for restoring default handling in the child.
  sigemptyset(&stops);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, s);
  sigprocmask(SIG_BLOCK, &stops, nullptr);

  XpNamedMutex mutex;
  if (XpResult r = mutex.Create(name); r != XpOk) return Fail("cannot open the mutex", r);
  XpResult r = mutex.Wait(timeoutMs);
  // On timeout the command is never started and nothing is released.
  if (r == XpErrTimeout) {
    std::fprintf(stderr, "xpmutex: timed out waiting for %s\n", name.c_str());
    return kTimedOut;
  }
  // An abandoned mutex is now owned by this process, so after a notice on stderr it is treated as
  // a success.
  if (r == XpErrAbandoned) {
    std::fprintf(stderr, "xpmutex: %s was abandoned by its owner; taken over\n", name.c_str());
  } else if (r != XpOk) {
    return Fail("cannot wait for the mutex", r);
  }

  int exitCode = 0;
  // Without a command the process sleeps in sigwait until one of the stop signals arrives. Because
  // those signals are blocked, none of them ends the process first.
  if (command == nullptr) {
    int signal = 0;
    sigwait(&stops, &signal);
  } else {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    // The child starts with an empty mask and default handling for the stop signals, which undoes
    // the blocking above.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &stops);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    int spawnError = posix_spawnp(&child, command[0], nullptr, &attr, command, environ);
    posix_spawnattr_destroy(&attr);
    if (spawnError != 0) {
      std::fprintf(stderr, "xpmutex: cannot run %s: %s\n", command[0], std::strerror(spawnError));
      exitCode = 127;
    } else {
      // Pass stop signals on and keep owning the mutex until the command ends.
      sigset_t watched = stops;
      // SIGCHLD is blocked as well, so sigwait can wake when the child ends. waitpid with WNOHANG
      // is tried before each wait, so an exit that happened before the block is not missed.
      sigaddset(&watched, SIGCHLD);
      sigprocmask(SIG_BLOCK, &watched, nullptr);
      int status = 0;
      for (;;) {
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        int signal = 0;
        sigwait(&watched, &signal);
        // Each stop signal is forwarded to the child, and the loop keeps waiting until the child
        // is gone.
        if (signal != SIGCHLD) kill(child, signal);
      }
      // Example: a command ended by SIGTERM (15) gives 143.
      exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  // Reached after the command ends, after a stop signal, or when the command could not be started;
  // the mutex is released in each case.
  mutex.Release();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("missing command");
  std::string verb = argv[1];
  if (verb == "--help" || verb == "-h") {
    std::printf("%s%s", kUsageText, kHelpText);
    return 0;
  }
  if (verb == "--version") {
    std::printf("xpmutex %s\n", XP_VERSION);
    return 0;
  }
  if (verb == "probe") {
    if (argc != 3) return Usage("probe takes one NAME");
    if (argv[2][0] == '\0') return Usage("empty NAME");
    return Probe(argv[2]);
  }
  if (verb != "hold") return Usage(("unknown command " + verb).c_str());

  // Stays -1 when no --timeout is given.
  int timeoutMs = -1;
  int i = 2;
  // --timeout is only recognised directly after "hold".
  if (i < argc && std::strcmp(argv[i], "--timeout") == 0) {
    if (i + 1 >= argc) return Usage("--timeout needs SECONDS");
    timeoutMs = ParseTimeout(argv[i + 1]);
    if (timeoutMs < 0) return Usage("--timeout needs a number of seconds");
    i += 2;
  }
  if (i >= argc || argv[i][0] == '\0') return Usage("missing NAME");
  std::string name = argv[i++];
  char** command = nullptr;
  if (i < argc) {
    if (std::strcmp(argv[i], "--") != 0) return Usage("COMMAND must follow --");
    if (i + 1 >= argc) return Usage("missing COMMAND after --");
    // The command words run to the end of argv. argv[argc] is a null pointer, which terminates the
    // list as posix_spawnp needs.
    command = argv + i + 1;
  }
  return Hold(name, timeoutMs, command);
}
