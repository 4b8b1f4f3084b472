// Shared by the two first-frame programs: prints the time since the parent
// took XP_BENCH_T0 (CLOCK_REALTIME, ns) and the peak resident set so far,
// then ends the process at once (teardown is not what is measured).
#pragma once

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

inline void XpReportFirstFrameAndExit() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const char* t0 = std::getenv("XP_BENCH_T0");
  long long start = t0 ? std::atoll(t0) : 0;
  long long ns = now.tv_sec * 1000000000LL + now.tv_nsec - start;
  long peakKb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "VmHWM:", 6) == 0) peakKb = std::atol(line + 6);
    std::fclose(f);
  }
  std::printf("%.1f %ld\n", static_cast<double>(ns) / 1e6, peakKb);
  std::fflush(stdout);
  ::_exit(0);
}
