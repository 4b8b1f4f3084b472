// Seams and helpers of the POSIX shell operations, for the platform library
// and its tests only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace XpShellOpsPosix {

// The calls RenameFile makes; tests replace them to drive the retry loop.
struct Hooks {
  int (*rename)(const char* from, const char* to);
  void (*sleepMilliseconds)(unsigned milliseconds);
};
Hooks& TestHooks();
void ResetTestHooks();

// Percent-encodes a path for a .trashinfo Path= line: bytes other than
// A-Z a-z 0-9 - _ . ~ / become %XX (upper-case hex).
std::string EncodeTrashPath(std::string_view path);
// Splits RunProgram's argument text (see XpShellOps.h) into UTF-8 arguments.
std::vector<std::string> SplitArguments(std::u16string_view text);

}  // namespace XpShellOpsPosix
