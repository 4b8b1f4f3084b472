// Replays the fuzz corpus through the fuzz target's entry point.
#include "tests/fuzz/XpIniFuzzTarget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Runs every file in XP_FUZZ_CORPUS through RunPlistInput, which returns an empty string when all
// of its checks pass. At least one file is required, so a wrong or empty corpus directory fails
// instead of passing vacuously.
TEST(XpIniFuzzReplayTest, EveryCorpusFilePasses) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(XP_FUZZ_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(xpfuzz::RunPlistInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "");
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
