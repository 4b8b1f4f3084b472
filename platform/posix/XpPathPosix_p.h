// Helpers of the POSIX path code shared with the shell operations and the
// tests. Private to the platform library.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace XpUserDirs {

// The folder a user-dirs.dirs line gives for `key` (`XDG_PICTURES_DIR="$HOME/
// Pictures"`), "$HOME" replaced by `home`, trailing "/" dropped; empty when
// the line is about another key, malformed, or neither "$HOME"-relative nor
// absolute.
std::string ParseValue(std::string_view line, std::string_view key, const std::string& home);
// The folder for `key` from $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config), else $HOME/`englishName`; empty without a home folder.
std::string Lookup(const char* key, const char* englishName);

}  // namespace XpUserDirs

namespace XpPathPosix {

// mkdir -p: creates the missing folders of an absolute path with `mode`
// (umask applies). True when the path is a directory afterwards.
bool MakeDirectories(const std::string& path, mode_t mode);

}  // namespace XpPathPosix
