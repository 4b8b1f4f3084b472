// Small queries about the machine: system version, memory, processors, time.
//
// On Linux the version is the running kernel's, and the platform code is 0
// (not a Windows family): code that branches on the platform takes its POSIX
// path. All functions are thread-safe.
#pragma once

#include "sync/XpResult.h"

#include <cstdint>

class XpSystemInfo {
 public:
  // Platform codes of GetOsVersion.
  static constexpr int kPlatformOther = 0;    // anything else, Linux included
  static constexpr int kPlatformWin9x = 1;
  static constexpr int kPlatformWinNT = 2;

  struct MemoryStatus {
    std::uint64_t totalPhysical = 0;      // bytes
    std::uint64_t availablePhysical = 0;  // bytes the system can hand out without swapping
  };

  // Sets every given output to 0 first, then fills them: `platform` with the
  // platform code, `major` and `minor` with the system's version (for kernel
  // "6.1.0-18-amd64", 6 and 1). `major` and `minor` may be null. Returns 0, or
  // XpErrFailed when the system cannot say (outputs stay 0).
  [[nodiscard]] static XpResult GetOsVersion(int* platform, int* major = nullptr, int* minor = nullptr);

  // Physical memory from the kernel, full 64-bit counts. Zeros if unknown.
  static MemoryStatus GetMemoryStatus();
  static std::uint64_t GetTotalPhysicalMemory() { return GetMemoryStatus().totalPhysical; }
  static std::uint64_t GetAvailablePhysicalMemory() { return GetMemoryStatus().availablePhysical; }

  // Processors online now; at least 1.
  static int GetProcessorCount();

  // Seconds since 1970-01-01 00:00 UTC.
  static std::int64_t GetCurrentTimeSeconds();

  // Milliseconds since boot (suspend included), truncated to 32 bits: it wraps
  // after about 49.7 days, so compare tick counts by unsigned difference.
  static std::uint32_t GetTickCount();
};
