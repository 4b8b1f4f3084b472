/*
 * Checks XpSystemInfo against the kernel's own answers: the OS version against uname, memory and
 * processor counts against sysconf, and the clocks against time() and a short sleep.
 */
#include "platform/XpSystemInfo.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

TEST(XpSystemInfoTest, OsVersionIsTheKernels) {
  int platform = -1, major = -1, minor = -1;
  ASSERT_EQ(XpSystemInfo::GetOsVersion(&platform, &major, &minor), XpOk);
  EXPECT_EQ(platform, XpSystemInfo::kPlatformOther);
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  // The version must be the prefix of the release string; for a release such as "5.15.0", major 5
  // and minor 15 give the four-character prefix "5.15".
  EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor),
            std::string(u.release).substr(0, std::to_string(major).size() + 1 + std::to_string(minor).size()));
  EXPECT_GE(major, 3);
  platform = -1;
  // With only the platform pointer passed, the call still succeeds and sets platform to 0.
  EXPECT_EQ(XpSystemInfo::GetOsVersion(&platform), XpOk);  // major and minor are optional
  EXPECT_EQ(platform, 0);
}

TEST(XpSystemInfoTest, MemoryAndProcessors) {
  auto m = XpSystemInfo::GetMemoryStatus();
  EXPECT_GT(m.totalPhysical, 64ull << 20);
  EXPECT_GT(m.availablePhysical, 0u);
  EXPECT_LE(m.availablePhysical, m.totalPhysical);
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  EXPECT_EQ(XpSystemInfo::GetTotalPhysicalMemory(), static_cast<std::uint64_t>(pages) * page);
  EXPECT_EQ(XpSystemInfo::GetProcessorCount(), sysconf(_SC_NPROCESSORS_ONLN));
}

TEST(XpSystemInfoTest, Clocks) {
  std::int64_t before = std::time(nullptr);
  std::int64_t now = XpSystemInfo::GetCurrentTimeSeconds();
  EXPECT_GE(now, before);
  // Allows one second in case the wall clock ticks between the two reads.
  EXPECT_LE(now, before + 1);
  std::uint32_t t1 = XpSystemInfo::GetTickCount();
  usleep(20000);
  std::uint32_t t2 = XpSystemInfo::GetTickCount();
  // Unsigned subtraction keeps the difference right across a wraparound of the 32-bit tick count;
  // 15 ms of a 20 ms sleep leaves room for a coarse clock.
  EXPECT_GE(static_cast<std::uint32_t>(t2 - t1), 15u);
}

}  // namespace
