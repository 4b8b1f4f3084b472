// Helpers shared by the test executables.
#pragma once

#include <string>

namespace xptest {

// The per-run temporary folder that HOME, the XDG folders, XP_REGISTRY_DIR
// and XP_RUNTIME_DIR point into. Removed when the run ends.
const std::string& SandboxDir();

// A fresh, empty folder inside the sandbox, unique per call.
std::string MakeTempDir(const std::string& hint = "t");

}  // namespace xptest
