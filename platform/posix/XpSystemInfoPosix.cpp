/*
 * Reports Linux system facts: the kernel version from uname, memory from /proc/meminfo with
 * sysinfo as the fallback, the processor count from sysconf, and the wall and boot clocks.
 */
#include "platform/XpSystemInfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Reads "Name:   123 kB" lines from /proc/meminfo. False if either is missing
// (kernels before 3.14 have no MemAvailable).
bool ReadMeminfo(std::uint64_t& total, std::uint64_t& available) {
  std::FILE* f = std::fopen("/proc/meminfo", "re");
  if (f == nullptr) return false;
  char line[256];
  int found = 0;
  // found is a bit set, 1 for MemTotal and 2 for MemAvailable; reading stops once it is 3.
  while (found != 3 && std::fgets(line, sizeof line, f)) {
    unsigned long long kb = 0;
    if (std::sscanf(line, "MemTotal: %llu kB", &kb) == 1) {
      total = kb * 1024, found |= 1;
    } else if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
      available = kb * 1024, found |= 2;
    }
  }
  std::fclose(f);
  return found == 3;
}

}  // namespace

XpResult XpSystemInfo::GetOsVersion(int* platform, int* major, int* minor) {
  if (platform) *platform = kPlatformOther;
  if (major) *major = 0;
  if (minor) *minor = 0;
  struct utsname u;
  if (uname(&u) != 0) return XpErrFailed;
  int ma = 0, mi = 0;
  // A release of "6.8.0-generic" gives 6 and 8; a release of "6" alone leaves minor at 0.
  if (std::sscanf(u.release, "%d.%d", &ma, &mi) < 1) return XpErrFailed;
  if (major) *major = ma;
  if (minor) *minor = mi;
  return XpOk;
}

XpSystemInfo::MemoryStatus XpSystemInfo::GetMemoryStatus() {
  MemoryStatus m;
  if (ReadMeminfo(m.totalPhysical, m.availablePhysical)) return m;
  struct sysinfo si;
  if (sysinfo(&si) == 0) {
    m.totalPhysical = static_cast<std::uint64_t>(si.totalram) * si.mem_unit;
    // Without MemAvailable, free plus buffer memory stands in for available memory; page cache is
    // not counted.
    m.availablePhysical = static_cast<std::uint64_t>(si.freeram + si.bufferram) * si.mem_unit;
  }
  return m;
}

int XpSystemInfo::GetProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // Never below 1.
  return n > 0 ? static_cast<int>(n) : 1;
}

std::int64_t XpSystemInfo::GetCurrentTimeSeconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::uint32_t XpSystemInfo::GetTickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  // Also counts time spent in suspend; the 32-bit result wraps after 2^32 ms, about 49.7 days.
  return static_cast<std::uint32_t>(ms);
}
