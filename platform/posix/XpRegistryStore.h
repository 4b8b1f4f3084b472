// Private: the registry hives behind XpRegistry, one SQLite database each.
#pragma once

#include "platform/XpRegistry.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace XpRegistryDetail {

// A key path with its lookup form: the components case-folded, WTF-8
// encoded and joined by "\" ("" for the root).
struct KeyPath {
  XpString text;  // as given
  std::string folded;
  bool IsRoot() const { return folded.empty(); }
};

// A value name with its lookup form.
struct ValueName {
  XpString name;
  std::string folded;
};

// Parses a key path ("/" and "\" separate, empty components ignored).
// False when a component is too long or holds a NUL.
bool ParseKeyPath(const XpString& path, KeyPath* out);
// The components of a parsed path, as spelt.
std::vector<XpString> KeyNames(const KeyPath& path);
// False when the name is too long or holds a NUL.
bool ParseValueName(std::u16string_view name, ValueName* out);
// UTF-16 <-> WTF-8 (UTF-8 that also carries lone surrogates, so every
// UTF-16 text survives the round trip).
std::string ToWtf8(std::u16string_view text);
XpString FromWtf8(std::string_view text);

class Hive;

// What an XpRegistry object holds: the hive and the key's row id, or 0 while
// a key opened for writing is not bound yet (see XpRegistry.h).
struct KeyRef {
  std::shared_ptr<Hive> hive;
  KeyPath path;
  std::int64_t id = 0;
};

struct ValueWrite {
  ValueName name;
  std::uint32_t type = REG_NONE;
  std::span<const std::uint8_t> data;
};

class Hive {
 public:
  // The hive of `root` for the current environment (XP_REGISTRY_DIR,
  // XDG_CONFIG_HOME, HOME). One object per file and process, kept open.
  static std::shared_ptr<Hive> ForRoot(int root);
  static std::string PathForRoot(int root);

  virtual ~Hive() = default;

  // Opens (creating the file if needed) for writing: XpErrFailed when the hive
  // cannot be written.
  virtual XpResult CheckWritable() = 0;
  // Binds key->id to an existing key; XpErrFailed when it does not exist.
  virtual XpResult FindKey(KeyRef* key) = 0;
  // Binds key->id, creating the key and its parents when missing.
  virtual XpResult BindOrCreate(KeyRef* key) = 0;

  // A value of the key (binding an unbound key first). XpErrFailed when the
  // value does not exist or the hive cannot be read.
  virtual XpResult ReadValue(KeyRef* key, const std::string& folded, std::uint32_t* type,
                             std::vector<std::uint8_t>* data) = 0;
  // All writes in one transaction.
  virtual XpResult WriteValues(KeyRef* key, std::span<const ValueWrite> writes) = 0;
  virtual XpResult RemoveValue(KeyRef* key, const std::string& folded) = 0;
  virtual XpResult ListSubkeys(KeyRef* key, std::vector<XpString>* names) = 0;
  virtual XpResult ListValues(KeyRef* key, bool withData, std::vector<XpRegistryValue>* values) = 0;

  virtual XpResult DeleteKey(const KeyPath& path) = 0;
  virtual XpResult ReadTree(const KeyPath& path, std::vector<XpRegistryKeyDump>* keys) = 0;
  virtual XpResult ApplyChanges(const std::vector<XpRegistryChange>& changes) = 0;
};

}  // namespace XpRegistryDetail
