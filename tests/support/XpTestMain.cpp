// main() of every test executable: sandbox the user's environment first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace xptest {
void SetSandboxDir(const std::string& dir);
}

int main(int argc, char** argv) {
  // mkdtemp replaces XXXXXX in place, which is why base.data() is passed; afterwards base holds
  // the real folder name.
  std::string base = std::filesystem::temp_directory_path().string() + "/xptest.XXXXXX";
  if (::mkdtemp(base.data()) == nullptr) {
    perror("mkdtemp");
    return 2;
  }
  xptest::SetSandboxDir(base);
  // Each variable is pointed into the sandbox, so HOME becomes <base>/home; the folder is created
  // first so the code under test finds it existing.
  const char* const folders[][2] = {
      {"HOME", "/home"},
      {"XDG_CONFIG_HOME", "/home/.config"},
      {"XDG_DATA_HOME", "/home/.local/share"},
      {"XDG_CACHE_HOME", "/home/.cache"},
      {"XDG_STATE_HOME", "/home/.local/state"},
      {"XDG_RUNTIME_DIR", "/run"},
      {"XP_REGISTRY_DIR", "/registry"},
      {"XP_RUNTIME_DIR", "/xprun"},
  };
  for (const auto& f : folders) {
    std::string path = base + f[1];
    std::filesystem::create_directories(path);
    setenv(f[0], path.c_str(), 1);
  }
  setenv("XDG_CONFIG_DIRS", (base + "/etc/xdg").c_str(), 1);
  setenv("XDG_DATA_DIRS", (base + "/usr/share").c_str(), 1);

  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  // The error_code overload keeps a removal failure from throwing, so rc is still returned.
  std::filesystem::remove_all(base, ec);
  return rc;
}
