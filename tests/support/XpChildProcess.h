// Child processes for cross-process tests: a helper executable started with
// pipes to its stdin and from its stdout and stderr, always bounded in time
// so that a broken child cannot hang the test run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xptest {

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the environment of the test process.
  // Started() is false when it could not be started.
  explicit ChildProcess(const std::vector<std::string>& argv);
  // Kills the child (SIGKILL) if it still runs, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  int Pid() const { return pid_; }

  bool WriteStdin(std::string_view bytes);
  void CloseStdin();
  // Reads stdout until `count` bytes came, it ends, or the time is up.
  std::string ReadStdout(std::size_t count, int timeoutMs);
  // Reads stdout up to and including the next "\n" (or the time is up).
  std::string ReadLine(int timeoutMs);
  // Everything the child wrote to stderr so far (reads without waiting).
  std::string Stderr();

  // The exit status, 128 + the signal when a signal ended it, or -1 when it
  // still runs after `timeoutMs` (it is left running; the destructor kills it).
  int Wait(int timeoutMs);
  void Signal(int signal);

 private:
  int pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::string err_;
};

// Runs a child to its end (stdin empty) and returns its exit status as
// ChildProcess::Wait does; `out` and `err` (may be null) get what it wrote.
// Killed after `timeoutMs`, giving -1.
int RunChild(const std::vector<std::string>& argv, std::string* out = nullptr,
             std::string* err = nullptr, int timeoutMs = 20000);

}  // namespace xptest
