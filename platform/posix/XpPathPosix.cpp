// Special folders from the XDG base and user directories, and existence tests
// through stat(2), glob(3) and readdir(3).
#include "platform/XpPath.h"

#include "platform/XpSystemInfo.h"
#include "platform/posix/XpPathPosix_p.h"

#include <dirent.h>
#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Absolute paths only: a relative XDG value is to be ignored.
std::string AbsoluteEnv(const char* name) {
  // Unset, empty or relative values all give an empty string.
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '/' ? std::string(v) : std::string();
}

// HOME wins when absolute. Otherwise the password database entry for the real user ID is used,
// with a 16384-byte scratch buffer; any failure or a relative entry gives an empty string.
std::string HomeDir() {
  std::string home = AbsoluteEnv("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd pw;
  passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir && result->pw_dir[0] == '/') {
    return result->pw_dir;
  }
  return std::string();
}

// Keeps a lone "/", so the root never becomes empty.
void DropTrailingSlashes(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

struct UserDirInfo {
  const char* key;      // in user-dirs.dirs
  const char* english;  // folder name when the file does not say
  // Null for the desktop, which has no shared kind.
  const char* shared;   // kinds 6..9: the shared counterpart's folder name
};
// Kinds 1..5.
constexpr UserDirInfo kUserDirs[5] = {
    {"XDG_PICTURES_DIR", "Pictures", "Pictures"},
    {"XDG_VIDEOS_DIR", "Videos", "Videos"},
    {"XDG_MUSIC_DIR", "Music", "Music"},
    {"XDG_DOCUMENTS_DIR", "Documents", "Documents"},
    {"XDG_DESKTOP_DIR", "Desktop", nullptr},
};
// Indexed by kind - kFolderSharedPictures, in the same order as kUserDirs.
constexpr const char* kSharedDisplayNames[4] = {"Shared Pictures", "Shared Videos", "Shared Music",
                                                 "Shared Documents"};

// Fixed roots for the shared kinds and for common application data.
constexpr const char* kSharedRoot = "/srv/orvo";
constexpr const char* kCommonAppData = "/var/lib/orvo";

// readlink neither terminates nor reports truncation. A result that fills the buffer may be cut
// short, so the buffer doubles (1024, 2048, ...) until the result fits; a failure gives an empty
// string.
std::string ExecutablePath() {
  std::vector<char> buffer(1024);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<std::size_t>(n));
      // The kernel marks a replaced or removed executable so.
      constexpr std::string_view deleted = " (deleted)";
      if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
      return path;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string NativeFolder(int kind) {
  switch (kind) {
    case kFolderTemp: {
      std::string tmp = AbsoluteEnv("TMPDIR");
      if (tmp.empty()) tmp = "/tmp";
      DropTrailingSlashes(tmp);
      // The temp folder gets a trailing slash, as in "/tmp/", while "/" stays as it is.
      if (tmp != "/") tmp += '/';
      return tmp;
    }
    case kFolderPictures:
    case kFolderVideos:
    case kFolderMusic:
    case kFolderDocuments:
    case kFolderDesktop:
      // Index kind - 1 assumes these kinds are numbered 1 to 5 in the table's order.
      return XpUserDirs::Lookup(kUserDirs[kind - 1].key, kUserDirs[kind - 1].english);
    case kFolderSharedPictures:
    case kFolderSharedVideos:
    case kFolderSharedMusic:
    case kFolderSharedDocuments:
      // Example: the third shared kind gives kSharedRoot + "/Music". This assumes the shared kinds
      // are consecutive in the order of kUserDirs.
      return std::string(kSharedRoot) + "/" + kUserDirs[kind - kFolderSharedPictures].shared;
    case kFolderAppData: {
      std::string data = AbsoluteEnv("XDG_DATA_HOME");
      if (data.empty()) {
        std::string home = HomeDir();
        if (home.empty()) return std::string();
        data = home + "/.local/share";
      }
      DropTrailingSlashes(data);
      return data;
    }
    case kFolderProgram: {
      std::string exe = ExecutablePath();
      std::size_t slash = exe.rfind('/');
      // Keeps the trailing slash. It is empty when the executable's path is unknown or has no
      // slash.
      return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
    }
    case kFolderProgramFile:
      return ExecutablePath();
    case kFolderProfile: {
      std::string home = HomeDir();
      DropTrailingSlashes(home);
      return home;
    }
    case kFolderCommonAppData:
      return kCommonAppData;
    default:
      return std::string();
  }
}

// Per-user kinds are created with mode 0700 and the rest with 0755.
bool IsPerUserKind(int kind) {
  return !(kind >= kFolderSharedPictures && kind <= kFolderSharedDocuments) && kind != kFolderCommonAppData;
}

}  // namespace

// ---- user-dirs.dirs ----

namespace XpUserDirs {

// Example: `XDG_MUSIC_DIR="$HOME/Music"` with home "/home/u" gives "/home/u/Music". A different
// key, a missing `="`, or a relative value gives an empty string.
std::string ParseValue(std::string_view line, std::string_view key, const std::string& home) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (line.substr(i, key.size()) != key) return std::string();
  i += key.size();
  if (line.substr(i, 2) != "=\"") return std::string();
  i += 2;
  std::string value;
  for (; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;  // \" \\ \$ stand for the character
    value += line[i];
  }
  if (i >= line.size()) return std::string();  // unterminated
  // "$HOME" counts only as a whole word, so "$HOMEX/a" is rejected as not absolute.
  if (value.starts_with("$HOME") && (value.size() == 5 || value[5] == '/')) {
    if (home.empty()) return std::string();
    value = home + value.substr(5);
  } else if (value.empty() || value[0] != '/') {
    return std::string();  // only "$HOME/..." and absolute paths are allowed
  }
  DropTrailingSlashes(value);
  return value;
}

// Reads the whole file. A missing file, key or home leads to home + "/" + englishName, or an empty
// string when home is unknown.
std::string Lookup(const char* key, const char* englishName) {
  std::string home = HomeDir();
  DropTrailingSlashes(home);
  std::string config = AbsoluteEnv("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home + "/.config";
  std::string found;
  if (!config.empty()) {
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      std::string v = ParseValue(line, key, home);
      if (!v.empty()) found = v;  // the last line for a key wins, as in the shell
    }
  }
  if (!found.empty()) return found;
  return home.empty() ? std::string() : home + "/" + englishName;
}

}  // namespace XpUserDirs

// ---- Folders ----

namespace XpPathPosix {

// Creates each prefix in turn. Example: "/a/b/" tries "/a" and then "/a/b"; prefixes ending in "/"
// are skipped. An existing prefix is accepted, and the final stat fails when the path is a file.
bool MakeDirectories(const std::string& path, mode_t mode) {
  if (path.empty() || path[0] != '/') return false;
  std::string prefix;
  std::size_t pos = 1;
  for (;;) {
    std::size_t slash = path.find('/', pos);
    prefix = path.substr(0, slash);
    if (!prefix.empty() && prefix.back() != '/') {
      if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace XpPathPosix

// The program file is a file, so it is never created. A failed creation gives an empty string.
XpString GetSystemFolder(int kind, bool create) {
  std::string folder = NativeFolder(kind);
  if (folder.empty()) return XpString();
  if (create && kind != kFolderProgramFile &&
      !XpPathPosix::MakeDirectories(folder, IsPerUserKind(kind) ? 0700 : 0755)) {
    return XpString();
  }
  return XpPathFromNative(folder);
}

XpString GetSystemFolderDisplayName(int kind) {
  if (kind >= kFolderPictures && kind <= kFolderDesktop) {
    // xdg-user-dirs names the folders in the user's language; a folder that
    // is the home folder itself (a disabled entry) gets the English name.
    std::string folder = NativeFolder(kind);
    std::string home = HomeDir();
    DropTrailingSlashes(home);
    std::size_t slash = folder.rfind('/');
    // Example: "/home/u/Musik" gives "Musik". An empty folder, the home folder, or a name ending
    // in "/" falls back to the English name.
    if (folder.empty() || folder == home || slash == std::string::npos || slash + 1 == folder.size()) {
      return XpString::FromUtf8(kUserDirs[kind - 1].english);
    }
    return XpPathFromNative(std::string_view(folder).substr(slash + 1));
  }
  if (kind >= kFolderSharedPictures && kind <= kFolderSharedDocuments) {
    return XpString::FromUtf8(kSharedDisplayNames[kind - kFolderSharedPictures]);
  }
  return XpString();
}

namespace {
struct DisplayEntry {
  XpString folder;
  XpString name;
};
}  // namespace

XpString ToDisplayPath(const XpString& path) {
  // Read once; a static's initialisation is thread-safe.
  static const std::array<DisplayEntry, 9> table = [] {
    std::array<DisplayEntry, 9> t;
    // A user folder that is the home folder itself (a disabled XDG entry)
    // would rename every path below home, so it takes no part.
    const XpString home = GetSystemFolder(kFolderProfile, false);
    for (int kind = 1; kind <= 9; ++kind) {
      XpString folder = GetSystemFolder(kind, false);
      if (folder.Length() > 1) RemoveTrailingBackslash(folder);
      // The root folder is excluded as well, since it would rename every path.
      if (folder == home || folder == u"/") folder = XpString();
      t[kind - 1] = {folder, GetSystemFolderDisplayName(kind)};
    }
    return t;
  }();
  std::u16string_view v = path.ToView();
  for (const DisplayEntry& e : table) {
    std::u16string_view f = e.folder.ToView();
    if (f.empty() || !v.starts_with(f)) continue;
    // Example: "/home/u/Music/a.mp3" becomes the display name followed by "/a.mp3".
    if (v.size() == f.size() || v[f.size()] == u'/') return e.name + XpString(v.substr(f.size()));
  }
  return path;
}

XpString GetAppDataSubfolder(const XpString& a, const XpString& b, const XpString& c, bool create) {
  XpString folder = GetSystemFolder(kFolderAppData, false);
  if (folder.IsEmpty()) return XpString();
  folder = JoinPath(JoinPath(JoinPath(folder, a), b), c);
  // The result of creating the folders is ignored, so the path is returned even if they could not
  // be made.
  if (create) (void)XpPathPosix::MakeDirectories(XpPathToNative(folder), 0700);
  return folder;
}

// ---- Tests ----

bool PathExists(const XpString& path, bool* isFolder) {
  // Follows symlinks. An empty path is never found.
  struct stat st;
  if (path.IsEmpty() || ::stat(XpPathToNative(path).c_str(), &st) != 0) return false;
  if (isFolder) *isFolder = S_ISDIR(st.st_mode);
  return true;
}

bool FileExists(const XpString& path) {
  std::string native = XpPathToNative(path);
  if (native.empty()) return false;
  std::size_t slash = native.rfind('/');
  std::string_view last = std::string_view(native).substr(slash == std::string::npos ? 0 : slash + 1);
  // Wildcards count only in the last component. A name without them is checked with stat, which
  // takes the whole path literally.
  if (last.find_first_of("*?[") == std::string_view::npos) {
    struct stat st;
    return ::stat(native.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }
  // GLOB_MARK appends "/" to directories, so the matches need no stat.
  glob_t g{};
  bool found = false;
  // GLOB_PERIOD lets wildcards match names that start with a dot.
  if (::glob(native.c_str(), GLOB_NOSORT | GLOB_PERIOD | GLOB_MARK, nullptr, &g) == 0) {
    for (std::size_t i = 0; i < g.gl_pathc && !found; ++i) {
      std::string_view m = g.gl_pathv[i];
      // True as soon as any match is not a directory.
      found = !m.empty() && m.back() != '/';
    }
  }
  ::globfree(&g);
  return found;
}

bool FolderExists(const XpString& path) {
  bool isFolder = false;
  return PathExists(path, &isFolder) && isFolder;
}

// True if any entry starts with the title and a dot. Example: "report" matches "report.txt" and
// "report.old.bak", and folders count too. An empty folder part means the working folder.
bool HasFileWithTitle(const XpString& path) {
  XpString folder, title;
  SplitPath(path, &folder, &title, nullptr);
  std::string prefix = XpPathToNative(title) + ".";
  std::string dir = folder.IsEmpty() ? std::string(".") : XpPathToNative(folder);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).starts_with(prefix)) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

bool IsNtPlatform() {
  int platform = 0;
  // True only when the call succeeds and reports kPlatformWinNT.
  return XpSystemInfo::GetOsVersion(&platform) == XpOk && platform == XpSystemInfo::kPlatformWinNT;
}
