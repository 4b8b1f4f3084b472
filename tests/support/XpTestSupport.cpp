/*
 * Holds the run's sandbox path, set by main before the tests run, and hands out numbered
 * subfolders. The atomic counter keeps names unique across threads: hint "mutex" gives
 * <sandbox>/mutex.0, then mutex.1.
 */
#include "tests/support/XpTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace xptest {

namespace {
std::string g_sandbox;
std::atomic<int> g_counter{0};
}  // namespace

void SetSandboxDir(const std::string& dir) { g_sandbox = dir; }

const std::string& SandboxDir() { return g_sandbox; }

std::string MakeTempDir(const std::string& hint) {
  std::string dir = g_sandbox + "/" + hint + "." + std::to_string(g_counter.fetch_add(1));
  if (::mkdir(dir.c_str(), 0700) != 0) throw std::runtime_error("cannot create " + dir);
  return dir;
}

}  // namespace xptest
