// Child process for the cross-process registry tests. The hive folder comes
// from XP_REGISTRY_DIR, set by the parent. Exit codes: 0 done, 3 a write
// failed, 2 bad arguments.
//
//   write N TAG   writes the REG_DWORDs TAG0 .. TAG<N-1> = their index
//   churn         rewrites a counter, a 64 KiB block and a three-item list
//                 with the same number, forever, printing each number once
//                 its writes have returned
#include "platform/XpRegistry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char16_t kKey[] = u"Software\\Orvo Corporation\\RegistryTest";

int Write(int count, const char* tag) {
  XpRegistry key;
  if (key.Open(kKey, XpRegistryCurrentUser, XpRegistryRead | XpRegistryWrite) != XpOk) return 3;
  XpString prefix = XpString::FromUtf8(tag);
  for (int i = 0; i < count; ++i) {
    if (key.SetInt(prefix + XpString::FromUtf8(std::to_string(i)), i) != XpOk) return 3;
  }
  return 0;
}

int Churn() {
  XpRegistry key;
  if (key.Open(kKey, XpRegistryCurrentUser, XpRegistryRead | XpRegistryWrite) != XpOk) return 3;
  int n = key.GetInt(u"n", 0);
  std::vector<std::uint8_t> block(64 * 1024);
  for (;;) {
    ++n;
    std::memset(block.data(), n & 0xFF, block.size());
    XpString text = XpString::FromUtf8(std::to_string(n));
    if (key.SetValue(u"block", REG_BINARY, block) != XpOk) return 3;
    if (key.SetStringList(u"list", {text, text, text}) != XpOk) return 3;
    if (key.SetInt(u"n", n) != XpOk) return 3;
    std::printf("%d\n", n);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "write") == 0) return Write(std::atoi(argv[2]), argv[3]);
  if (argc == 2 && std::strcmp(argv[1], "churn") == 0) return Churn();
  return 2;
}
