// Small helpers shared by the file tests.
#pragma once

#include "platform/XpString.h"

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace xpfiletest {

// Wraps XpString::FromUtf8 so that tests can write their text as plain UTF-8 literals.
inline XpString X(const std::string& utf8) { return XpString::FromUtf8(utf8); }

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  // The trunc mode replaces any file a previous case left at this path instead of appending to it.
  // A failed open or write is not reported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, the same as an empty file, because the
  // iterator range is empty.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names in a folder ("." and ".." left out), hidden ones included.
inline std::set<std::string> ListFolder(const std::string& folder) {
  std::set<std::string> names;
  // If the folder cannot be opened, the result is an empty set rather than an error.
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    ::closedir(d);
  }
  return names;
}

}  // namespace xpfiletest
