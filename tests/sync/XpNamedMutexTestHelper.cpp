// Child process of the cross-process named-mutex tests. The runtime folder
// comes from XP_RUNTIME_DIR, set by the parent.
//
//   try NAME MS    wait MS ms; exit 0 owned (then released cleanly),
//                  1 timed out, 4 owned but abandoned
//   create NAME    exit 10 when this call created the mutex, 11 when it existed
//   die NAME       take it, then die by SIGKILL while owning it
//   race NAME      read one byte from stdin, create, write 'c' (created) or
//                  'e' (existed) to stdout, keep the handle until stdin ends
//
// Exit 2: bad arguments; 3: an unexpected failure.
#include "sync/XpNamedMutex.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* command = argv[1];
  if (std::strcmp(command, "race") == 0) {
    char go;
    if (::read(0, &go, 1) != 1) return 3;
    XpNamedMutex mutex;
    bool existed = false;
    if (mutex.Create(argv[2], &existed) != XpOk) return 3;
    char report = existed ? 'e' : 'c';
    if (::write(1, &report, 1) != 1) return 3;
    while (::read(0, &go, 1) > 0) {
    }
    return 0;
  }
  XpNamedMutex mutex;
  bool existed = false;
  if (mutex.Create(argv[2], &existed) != XpOk) return 3;

  if (std::strcmp(command, "try") == 0 && argc == 4) {
    XpResult r = mutex.Wait(std::atoi(argv[3]));
    if (r == XpErrTimeout) return 1;
    if (r != XpOk && r != XpErrAbandoned) return 3;
    if (mutex.Release() != XpOk) return 3;
    return r == XpOk ? 0 : 4;
  }
  if (std::strcmp(command, "create") == 0) return existed ? 11 : 10;
  if (std::strcmp(command, "die") == 0) {
    if (mutex.Wait(-1) != XpOk) return 3;
    ::kill(::getpid(), SIGKILL);
    return 3;
  }
  return 2;
}
