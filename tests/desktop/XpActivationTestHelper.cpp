// Child process of the activation tests: the "first copy". It reports on
// stdout and runs until its stdin ends.
//
//   serve APP    mark no window, print "ready", then "activated" per request
//   window APP   map a plain X11 top-level window, mark it (the built-in
//                raise answers requests), print "ready <window id>"
//   die APP      mark, then die by SIGKILL (leaves its socket behind)
//
// Exit 2: bad arguments; 3: marking failed.
#include "desktop/XpActivation.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

void WaitForStdinEnd() {
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string command = argv[1];
  const XpString app = XpString::FromUtf8(argv[2]);

  if (command == "serve" || command == "die") {
    XpActivation::SetHandler([](XpWindowHandle) {
      std::fputs("activated\n", stdout);
      std::fflush(stdout);
    });
    if (!XpActivation::Mark(0, app)) return 3;
    if (command == "die") ::kill(::getpid(), SIGKILL);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    WaitForStdinEnd();
    XpActivation::Stop();
    return 0;
  }
  if (command == "window") {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return 3;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(d, w, StructureNotifyMask);
    XMapWindow(d, w);
    for (XEvent e;;) {
      XNextEvent(d, &e);
      if (e.type == MapNotify) break;
    }
    if (!XpActivation::Mark(w, app)) return 3;
    std::printf("ready %lu\n", static_cast<unsigned long>(w));
    std::fflush(stdout);
    WaitForStdinEnd();
    XpActivation::Stop();
    XCloseDisplay(d);
    return 0;
  }
  return 2;
}
