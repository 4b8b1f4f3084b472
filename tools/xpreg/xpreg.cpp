// xpreg: reads and changes the registry store from the command line.
#include "tools/xpreg/RegFile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <strings.h>
#include <string>
#include <vector>

namespace {

enum Exit { kOk = 0, kNotFound = 1, kUsage = 2, kFailed = 3 };

const char kUsageText[] =
    "usage: xpreg query  [--machine] KEY [NAME]\n"
    "       xpreg add    [--machine] KEY [NAME [--type TYPE] [--data DATA]]\n"
    "       xpreg delete [--machine] KEY [NAME]\n"
    "       xpreg export [--machine] KEY FILE\n"
    "       xpreg import FILE\n"
    "       xpreg --help | --version\n";

const char kHelpText[] =
    "\n"
    "KEY is a path such as \"Software\\Orvo Corporation\"; \"/\" works as \"\\\" does, and\n"
    "case does not matter. It may start with HKEY_CURRENT_USER\\ (HKCU\\) or\n"
    "HKEY_LOCAL_MACHINE\\ (HKLM\\); --machine means the local machine too. Without\n"
    "either, KEY is under the current user. NAME \"\" is the key's default value.\n"
    "\n"
    "TYPE is REG_SZ (the default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,\n"
    "REG_BINARY or REG_NONE. DATA for REG_DWORD and REG_QWORD is decimal or 0x hex;\n"
    "for REG_BINARY and REG_NONE hex bytes (\"0a1b2c\", spaces and commas allowed);\n"
    "for REG_MULTI_SZ the items separated by the two characters \\0.\n"
    "\n"
    "export writes KEY and everything below it as a registry file (\"-\" for stdout);\n"
    "import applies a registry file as a whole or not at all.\n"
    "\n"
    "Hives: XP_REGISTRY_DIR/user.db and machine.db when XP_REGISTRY_DIR is set;\n"
    "otherwise $XDG_CONFIG_HOME/orvo/registry/user.db and\n"
    "/var/lib/orvo/registry/machine.db.\n"
    "\n"
    "Exit status: 0 done, 1 key or value not found, 2 usage error, 3 any other\n"
    "failure (unreadable or malformed file, hive that cannot be written).\n";

struct Args {
  std::vector<std::string> positional;
  bool machine = false;
  std::string type = "REG_SZ";
  std::string data;
  bool hasType = false, hasData = false;
};

// Prints the reason and the short usage text to stderr and returns kUsage, so any caller can end
// with `return Usage(...)` and exit with status 2.
int Usage(const std::string& why) {
  std::fprintf(stderr, "xpreg: %s\n%s", why.c_str(), kUsageText);
  return kUsage;
}

XpString Wide(const std::string& s) { return XpString::FromUtf8(s); }

// Splits an optional root prefix off KEY.
void SplitRoot(const std::string& key, bool machineFlag, int* root, XpString* path) {
  *root = machineFlag ? XpRegistryLocalMachine : XpRegistryCurrentUser;
  std::string rest = key;
  struct Prefix {
    const char* name;
    int root;
  } prefixes[] = {{"HKEY_CURRENT_USER", XpRegistryCurrentUser}, {"HKCU", XpRegistryCurrentUser},
                  {"HKEY_LOCAL_MACHINE", XpRegistryLocalMachine}, {"HKLM", XpRegistryLocalMachine}};
  for (const auto& p : prefixes) {
    std::size_t n = std::strlen(p.name);
    if (rest.size() >= n && strncasecmp(rest.c_str(), p.name, n) == 0 &&
        (rest.size() == n || rest[n] == '\\' || rest[n] == '/')) {
      *root = p.root;
      // Skips the prefix and its separator; std::min keeps substr in range when the prefix is the
      // whole string.
      rest = rest.substr(std::min(rest.size(), n + 1));
      break;
    }
  }
  *path = Wide(rest);
}

struct TypeName {
  const char* name;
  std::uint32_t type;
};
// Used both ways: TypeText maps a type to its name, and Add matches --type against these names
// without regard to case.
const TypeName kTypes[] = {{"REG_NONE", REG_NONE},     {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
                           {"REG_BINARY", REG_BINARY}, {"REG_DWORD", REG_DWORD}, {"REG_MULTI_SZ", REG_MULTI_SZ},
                           {"REG_QWORD", REG_QWORD}};

std::string TypeText(std::uint32_t type) {
  for (const auto& t : kTypes) {
    if (t.type == type) return t.name;
  }
  // Types not in the table still get a printable name, such as "REG_TYPE_11" for type 11.
  return "REG_TYPE_" + std::to_string(type);
}

// Reads the bytes as little-endian UTF-16 code units; a trailing odd byte is dropped.
std::u16string Units(const std::vector<std::uint8_t>& d) {
  std::u16string s;
  for (std::size_t i = 0; i + 1 < d.size(); i += 2) s += static_cast<char16_t>(d[i] | (d[i + 1] << 8));
  return s;
}

// Uppercase pairs with no separators, for example bytes 0a 1b become "0A1B". ParseData's hex
// branch reads this form back.
std::string Hex(const std::vector<std::uint8_t>& d) {
  std::string out;
  char b[4];
  for (auto byte : d) {
    std::snprintf(b, sizeof b, "%02X", byte);
    out += b;
  }
  return out;
}

// Renders stored data for display in the form that --data accepts for the same type, so a printed
// value can be passed back to add.
std::string DataText(std::uint32_t type, const std::vector<std::uint8_t>& d) {
  std::uint64_t n = 0;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::u16string s = Units(d);
      // A string value shows only up to its first NUL, so the terminator and anything stored after
      // it are not printed.
      if (auto z = s.find(u'\0'); z != std::u16string::npos) s.resize(z);
      return XpString(s.data(), s.size()).ToUtf8();
    }
    case REG_MULTI_SZ: {
      std::u16string s = Units(d);
      while (!s.empty() && s.back() == 0) s.pop_back();
      std::string out;
      for (char c : XpString(s.data(), s.size()).ToUtf8()) {
        if (c == '\0') {
          out += "\\0";
        } else {
          out += c;
        }
      }
      return out;
    }
    case REG_DWORD:
    case REG_QWORD:
      // Data of the wrong length for the type is not read as a number; it falls back to hex bytes.
      if (d.size() != (type == REG_DWORD ? 4u : 8u)) return Hex(d);
      // Assembles the number little-endian by walking from the last byte down. Example: 0a 00 00
      // 00 gives n = 0x0a, printed "0xa".
      for (std::size_t i = d.size(); i-- > 0;) n = (n << 8) | d[i];
      char b[24];
      std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(n));
      return b;
    default:
      return Hex(d);
  }
}

void PrintValue(const XpRegistryValue& v) {
  std::printf("    %s    %s    %s\n", v.name.IsEmpty() ? "(Default)" : v.name.ToUtf8().c_str(),
              TypeText(v.type).c_str(), DataText(v.type, v.data).c_str());
}

std::string KeyTitle(int root, const XpString& path) {
  std::string t = xpreg::RootName(root);
  if (!path.IsEmpty()) {
    t += '\\';
    t += path.ToUtf8();
  }
  return t;
}

// The stored spelling of the key's path, from the store.
XpString StoredPath(const XpString& path, int root) {
  std::vector<XpRegistryKeyDump> tree;
  if (XpRegistry::ReadTree(path, root, &tree) == XpOk && !tree.empty()) return tree.front().path;
  return path;
}

// Prints one value, or the key's title, its values and one line per direct subkey. A missing key
// or value exits with kNotFound, not kFailed.
int Query(const Args& a) {
  if (a.positional.size() < 2 || a.positional.size() > 3) return Usage("query takes KEY and an optional NAME");
  int root;
  XpString path;
  SplitRoot(a.positional[1], a.machine, &root, &path);
  XpRegistry key;
  if (key.Open(path, root, XpRegistryRead) != XpOk) {
    std::fprintf(stderr, "xpreg: no such key: %s\n", KeyTitle(root, path).c_str());
    return kNotFound;
  }
  if (a.positional.size() == 3) {
    XpRegistryValue v;
    v.name = Wide(a.positional[2]);
    if (key.GetValue(v.name, &v.type, &v.data) != XpOk) {
      std::fprintf(stderr, "xpreg: no such value: %s\n", a.positional[2].c_str());
      return kNotFound;
    }
    std::vector<XpRegistryValue> all;
    (void)key.ReadValues(&all);
    for (const auto& stored : all) {
      if (stored.name.CompareNoCase(v.name) == 0) v.name = stored.name;
    }
    PrintValue(v);
    return kOk;
  }
  XpString stored = StoredPath(path, root);
  std::vector<XpRegistryValue> values;
  if (key.ReadValues(&values) != XpOk) return kFailed;
  std::printf("%s\n", KeyTitle(root, stored).c_str());
  for (const auto& v : values) PrintValue(v);
  auto subkeys = key.EnumKeys();
  if (!subkeys.empty()) std::printf("\n");
  for (const auto& k : subkeys) {
    std::printf("%s\\%s\n", KeyTitle(root, stored).c_str(), k.ToUtf8().c_str());
  }
  return kOk;
}

// Rejects a sign or leading space up front because strtoull would accept them, and "-1" would wrap
// to a huge value. Only text longer than "0x" is read as hex. Example: "0x10" gives 16, while "0x"
// is read as decimal and fails at the 'x'.
bool ParseNumber(const std::string& text, bool qword, std::uint64_t* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0') return false;
  // A REG_DWORD must fit 32 bits; 4294967296 is refused, not truncated.
  if (!qword && v > 0xFFFFFFFFull) return false;
  *out = v;
  return true;
}

// Converts --data text into the stored byte form for `type`; on failure sets `why` for a usage
// error. Strings become UTF-16LE with a two-byte terminator.
bool ParseData(std::uint32_t type, const std::string& text, std::vector<std::uint8_t>* out, std::string* why) {
  auto utf16 = [&](const XpString& s) {
    for (char16_t c : s.ToView()) {
      out->push_back(static_cast<std::uint8_t>(c & 0xFF));
      out->push_back(static_cast<std::uint8_t>(c >> 8));
    }
  };
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      utf16(Wide(text));
      out->insert(out->end(), {0, 0});
      return true;
    case REG_MULTI_SZ: {
      // A trailing \0 only ends the list.
      std::size_t start = 0;
      // Each item ends in its own NUL, then one more NUL ends the list. Example: "a\0b" gives
      // a,0,0,b,0,0,0,0. Empty text gives only the final 0,0, and "\0" alone gives one empty item
      // followed by the final terminator.
      while (start < text.size()) {
        std::size_t cut = text.find("\\0", start);
        utf16(Wide(text.substr(start, cut == std::string::npos ? std::string::npos : cut - start)));
        out->insert(out->end(), {0, 0});
        if (cut == std::string::npos) break;
        start = cut + 2;
      }
      out->insert(out->end(), {0, 0});
      return true;
    }
    case REG_DWORD:
    case REG_QWORD: {
      std::uint64_t v;
      if (!ParseNumber(text, type == REG_QWORD, &v)) {
        *why = "DATA must be a " + std::string(type == REG_QWORD ? "64" : "32") +
               "-bit unsigned number, decimal or 0x hex";
        return false;
      }
      // Writes the number little-endian in 4 or 8 bytes, the layout DataText reads back.
      for (int i = 0; i < (type == REG_QWORD ? 8 : 4); ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
      return true;
    }
    default: {
      std::string digits;
      // Spaces and commas are ignored and any other non-hex character fails. Example: "0a 1b,2c"
      // gives the digits "0a1b2c", which become three bytes.
      for (char c : text) {
        if (c == ' ' || c == ',') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
          *why = "DATA must be hex bytes";
          return false;
        }
        digits += c;
      }
      if (digits.size() % 2 != 0) {
        *why = "DATA must be whole hex bytes";
        return false;
      }
      for (std::size_t i = 0; i < digits.size(); i += 2) {
        out->push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
      }
      return true;
    }
  }
}

// With only KEY, this opens the key for writing, which creates it, and sets no value. Without
// --data, a REG_SZ value holds just the terminator.
int Add(const Args& a) {
  if (a.positional.size() < 2 || a.positional.size() > 3) return Usage("add takes KEY and an optional NAME");
  if (a.positional.size() == 2 && (a.hasType || a.hasData)) return Usage("--type and --data need a NAME");
  int root;
  XpString path;
  SplitRoot(a.positional[1], a.machine, &root, &path);
  std::uint32_t type = REG_SZ;
  bool known = false;
  for (const auto& t : kTypes) {
    // The loop does not stop at a match, so matching ignores case ("reg_dword" works) and an
    // unknown name leaves `known` false.
    if (strcasecmp(a.type.c_str(), t.name) == 0) {
      type = t.type;
      known = true;
    }
  }
  if (!known) return Usage("unknown type " + a.type);
  std::vector<std::uint8_t> data;
  std::string why;
  // The data is checked before the store is opened, so bad DATA changes nothing and exits with
  // status 2.
  if (a.positional.size() == 3 && !ParseData(type, a.data, &data, &why)) return Usage(why);
  XpRegistry key;
  if (key.Open(path, root, XpRegistryRead | XpRegistryWrite) != XpOk) {
    std::fprintf(stderr, "xpreg: cannot open or create %s\n", KeyTitle(root, path).c_str());
    return kFailed;
  }
  if (a.positional.size() == 3) {
    if (key.SetValue(Wide(a.positional[2]), type, data) != XpOk) {
      std::fprintf(stderr, "xpreg: cannot write %s in %s\n", a.positional[2].c_str(), KeyTitle(root, path).c_str());
      return kFailed;
    }
  }
  // The exit status depends on Close, so a write that fails at close is still reported as kFailed.
  return key.Close() == XpOk ? kOk : kFailed;
}

int Delete(const Args& a) {
  if (a.positional.size() < 2 || a.positional.size() > 3) return Usage("delete takes KEY and an optional NAME");
  int root;
  XpString path;
  SplitRoot(a.positional[1], a.machine, &root, &path);
  XpRegistry key;
  // Opening read-only first lets a missing key or value exit with kNotFound instead of a write
  // failure. Write access is requested only once the target is known to exist.
  if (key.Open(path, root, XpRegistryRead) != XpOk) {
    std::fprintf(stderr, "xpreg: no such key: %s\n", KeyTitle(root, path).c_str());
    return kNotFound;
  }
  if (a.positional.size() == 3) {
    XpString name = Wide(a.positional[2]);
    if (key.GetValue(name, nullptr, nullptr) != XpOk) {
      std::fprintf(stderr, "xpreg: no such value: %s\n", a.positional[2].c_str());
      return kNotFound;
    }
    if (key.Open(path, root, XpRegistryRead | XpRegistryWrite) != XpOk || key.RemoveValue(name) != XpOk) {
      std::fprintf(stderr, "xpreg: cannot delete %s\n", a.positional[2].c_str());
      return kFailed;
    }
    return kOk;
  }
  // The handle is closed before the whole key is deleted through the static call.
  key.Close();
  if (path.IsEmpty()) return Usage("the root key cannot be deleted");
  if (XpRegistry::DeleteKey(path, root) != XpOk) {
    std::fprintf(stderr, "xpreg: cannot delete %s\n", KeyTitle(root, path).c_str());
    return kFailed;
  }
  return kOk;
}

// Dumps KEY and everything below it into one section per key, all in the key's root, and formats
// them as one registry file.
int Export(const Args& a) {
  if (a.positional.size() != 3) return Usage("export takes KEY and FILE");
  int root;
  XpString path;
  SplitRoot(a.positional[1], a.machine, &root, &path);
  std::vector<XpRegistryKeyDump> tree;
  if (XpRegistry::ReadTree(path, root, &tree) != XpOk) {
    std::fprintf(stderr, "xpreg: no such key: %s\n", KeyTitle(root, path).c_str());
    return kNotFound;
  }
  xpreg::RegFile file;
  for (auto& k : tree) {
    xpreg::RegFileSection s;
    s.root = root;
    s.path = k.path;
    // The dumped data is moved, not copied, because `tree` is not used after this loop.
    for (auto& v : k.values) s.values.push_back({v.name, false, v.type, std::move(v.data)});
    file.sections.push_back(std::move(s));
  }
  std::string text = xpreg::FormatRegFile(file);
  const std::string& out = a.positional[2];
  if (out == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Standard output is flushed here so that a failed write shows in the exit status.
    return std::fflush(stdout) == 0 ? kOk : kFailed;
  }
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  // The stream's state is checked after close, so a failed flush also counts as a failure.
  if (!f) {
    std::fprintf(stderr, "xpreg: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
    return kFailed;
  }
  return kOk;
}

int Import(const Args& a) {
  if (a.positional.size() != 2) return Usage("import takes FILE");
  // The hive of each section comes from its [key] line, so --machine is refused here, not ignored.
  if (a.machine) return Usage("import takes the hive from each [key] line; --machine does not apply");
  const std::string& name = a.positional[1];
  std::string bytes;
  if (name == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream f(name, std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "xpreg: cannot read %s: %s\n", name.c_str(), std::strerror(errno));
      return kFailed;
    }
    bytes.assign(std::istreambuf_iterator<char>(f), {});
  }
  xpreg::RegFile file;
  std::string error;
  // The whole file is parsed before anything is written, so a malformed file changes neither hive.
  if (!xpreg::ParseRegFile(bytes, name, &file, &error)) {
    std::fprintf(stderr, "xpreg: %s\nxpreg: nothing was imported\n", error.c_str());
    return kFailed;
  }
  auto user = xpreg::ChangesForRoot(file, XpRegistryCurrentUser);
  auto machine = xpreg::ChangesForRoot(file, XpRegistryLocalMachine);
  // See that both hives take writes before changing either.
  for (auto [changes, root] : {std::pair{&user, XpRegistryCurrentUser}, {&machine, XpRegistryLocalMachine}}) {
    XpRegistry probe;
    // The probe runs only for a hive that has changes, so a file touching only the current user
    // does not need a writable machine hive.
    if (!changes->empty() && probe.Open(u"", root, XpRegistryWrite) != XpOk) {
      std::fprintf(stderr, "xpreg: the %s hive cannot be written; nothing was imported\n", xpreg::RootName(root));
      return kFailed;
    }
  }
  if ((!user.empty() && XpRegistry::ApplyChanges(XpRegistryCurrentUser, user) != XpOk) ||
      (!machine.empty() && XpRegistry::ApplyChanges(XpRegistryLocalMachine, machine) != XpOk)) {
    std::fprintf(stderr, "xpreg: %s could not be imported\n", name.c_str());
    return kFailed;
  }
  return kOk;
}

}  // namespace

// Options may appear anywhere among the positional words. For --type and --data the last
// occurrence wins. --help and --version exit at once wherever they appear.
int main(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s%s", kUsageText, kHelpText);
      return kOk;
    }
    if (arg == "--version") {
      std::printf("xpreg %s\n", XP_VERSION);
      return kOk;
    }
    if (arg == "--machine") {
      a.machine = true;
    } else if (arg == "--type" || arg == "--data") {
      if (i + 1 >= argc) return Usage(arg + " needs a value");
      (arg == "--type" ? a.type : a.data) = argv[++i];
      (arg == "--type" ? a.hasType : a.hasData) = true;
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      return Usage("unknown option " + arg);
    } else {
      a.positional.push_back(arg);
    }
  }
  // The first positional word picks the command; each handler checks how many further words it
  // got.
  if (a.positional.empty()) return Usage("missing command");
  const std::string& cmd = a.positional[0];
  if (cmd == "query") return Query(a);
  if (cmd == "add") return Add(a);
  if (cmd == "delete") return Delete(a);
  if (cmd == "export") return Export(a);
  if (cmd == "import") return Import(a);
  return Usage("unknown command " + cmd);
}
