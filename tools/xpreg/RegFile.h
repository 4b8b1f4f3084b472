// Registry files in the text form that registry editors read and write:
//
//   Windows Registry Editor Version 5.00      (or REGEDIT4)
//
//   [HKEY_CURRENT_USER\Software\Orvo Corporation]
//   "Name"="text"            @="default value"   "Gone"=-
//   "Count"=dword:0000000a   "Blob"=hex:01,02    "Path"=hex(2):25,00,00,00
//   [-HKEY_LOCAL_MACHINE\Software\Old]
//
// Files are read as UTF-8 (with or without a BOM) or as UTF-16LE with a BOM,
// with LF or CRLF line ends; lines starting with ";" are comments and a line
// ending in "\" continues on the next. In REGEDIT4 files the hex(2) and
// hex(7) data are 8-bit text; they are converted to UTF-16. FormatRegFile
// writes version 5.00 in UTF-8 with LF line ends; parsing what it wrote and
// formatting again gives the same bytes.
#pragma once

#include "platform/XpRegistry.h"

#include <string>
#include <string_view>
#include <vector>

namespace xpreg {

struct RegFileValue {
  XpString name;        // empty for the default value "@"
  bool remove = false;  // "name"=-
  std::uint32_t type = REG_NONE;
  std::vector<std::uint8_t> data;
};

struct RegFileSection {
  int root = XpRegistryCurrentUser;
  XpString path;        // below the root, "\"-separated; empty for the root itself
  bool remove = false;  // [-KEY]
  int line = 0;         // where the section starts in the file
  std::vector<RegFileValue> values;
};

struct RegFile {
  std::vector<RegFileSection> sections;
};

// Parses a whole file. On a fault returns false with `error` set to
// "<fileName>:<line>: <reason>", and `out` unspecified.
bool ParseRegFile(std::string_view bytes, const std::string& fileName, RegFile* out, std::string* error);

// The version 5.00 text of `file`.
std::string FormatRegFile(const RegFile& file);

// The changes that importing the sections of `root` makes, in file order.
std::vector<XpRegistryChange> ChangesForRoot(const RegFile& file, int root);

// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
const char* RootName(int root);

}  // namespace xpreg
