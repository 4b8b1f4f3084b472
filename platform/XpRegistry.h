// XpRegistry: one open key of the registry store.
//
// The registry is a tree of keys under two roots, the current user's and the
// local machine's. Each key holds named, typed values. On Linux each root is
// one SQLite database file, a "hive" (docs/registry.md has the schema, the
// file locations and the locking).
//
// Contracts callers rely on:
//  - Key paths and value names are case-insensitive (Unicode simple case
//    folding) and case-preserving: a key or value keeps the spelling it was
//    created with. "/" and "\" both separate key path components; empty
//    components (leading, trailing or doubled separators) are ignored.
//  - Through the value functions of the classic interface (GetInt, SetString,
//    ValueExists, ...) every "/" in a value name reads as "\". The typed
//    interface (GetValue, SetValue, RemoveValue, ReadValues) takes value names
//    exactly as given, so any name a registry file can hold is reachable.
//  - Enumerations list names in ascending order of their case-folded code
//    points, so "alpha" < "Beta" < "gamma"; the order does not depend on the
//    order of creation.
//  - Opening for reading (access 1) fails when the key does not exist.
//    Opening with the write bit creates the key and its missing parents. That
//    open only checks that the hive can be written; the key is looked up, or
//    created, by the first operation on the object (or by Close at the latest),
//    so that open, read, close costs one database round trip.
//  - When the key is deleted (by anyone) while an object has it open, reads
//    through the object give the defaults, enumerations are empty and writes
//    fail; a key created later under the same path is a different key.
//  - A write that returned XpOk is on disk: it survives a crash of the process
//    and of the machine. Writes by several threads and processes are
//    serialised; none is lost and none sees "database is locked".
//  - A hive that cannot be used (missing, no permission, corrupt) reads as an
//    empty tree: reads give the defaults, opening for writing and writing give
//    XpErrFailed, and one line on stderr names the file and the reason
//    (a missing hive that is only read is not an error and stays quiet). A
//    corrupt file is never written to.
//  - Thread safety: one object is used by one thread at a time; different
//    objects may be used on different threads at once.
//  - Limits: a key name up to 255 UTF-16 units, a value name up to 16383, data
//    up to 16 MiB; names cannot contain NUL. Longer names fail as bad input.
#pragma once

#include "platform/XpString.h"
#include "sync/XpResult.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Roots. Any root other than XpRegistryLocalMachine means the current user.
inline constexpr int XpRegistryCurrentUser = 0;
inline constexpr int XpRegistryLocalMachine = 1;

// Access bits for Open.
inline constexpr int XpRegistryRead = 1;
inline constexpr int XpRegistryWrite = 2;

// Value types. The store keeps any 32-bit type number with its raw bytes;
// these are the ones with a meaning.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;         // UTF-16LE text with its terminator
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;  // the same, with %VARIABLES% to expand
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;      // 32-bit little-endian
inline constexpr std::uint32_t REG_MULTI_SZ = 7;   // UTF-16LE texts, each terminated, then an empty one
inline constexpr std::uint32_t REG_QWORD = 11;     // 64-bit little-endian

// One value as stored: name as spelt when created, type, raw bytes.
struct XpRegistryValue {
  XpString name;
  std::uint32_t type = REG_NONE;
  std::vector<std::uint8_t> data;
};

// One key of a subtree read by XpRegistry::ReadTree.
struct XpRegistryKeyDump {
  XpString path;  // from the root, as spelt when created, "\"-separated
  std::vector<XpRegistryValue> values;
};

// One change of XpRegistry::ApplyChanges. Paths are from the root.
struct XpRegistryChange {
  enum class Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
  Kind kind = Kind::CreateKey;
  XpString path;
  XpString name;  // SetValue, DeleteValue: the value name, exactly as given
  std::uint32_t type = REG_NONE;
  std::vector<std::uint8_t> data;
};

namespace XpRegistryDetail {
class Hive;
struct KeyRef;
}  // namespace XpRegistryDetail

class XpRegistry {
 public:
  XpRegistry();
  // Closes the key when one is open.
  virtual ~XpRegistry();
  XpRegistry(const XpRegistry&) = delete;
  XpRegistry& operator=(const XpRegistry&) = delete;

  // Closes an open key first, then opens `path` under `root` with `access`
  // (XpRegistryRead, XpRegistryWrite or both). XpErrFailed when access has
  // neither bit, the path is malformed, the key is missing (read only) or the
  // hive cannot be written (write bit); the object is then closed.
  [[nodiscard]] XpResult Open(const XpString& path, int root, int access);
  // XpErrFailed when no key is open, or when a key opened for writing and
  // never used could not be created; the object is closed afterwards anyway.
  XpResult Close();

  bool IsOpen() const { return key_ != nullptr; }
  // The path as given to Open, separators untouched.
  XpString GetPath() const { return path_; }
  int GetRoot() const { return root_; }
  int GetAccess() const { return access_; }

  // Reads. Without an open key, without the read bit, or when the value is
  // missing, of another type or empty, they give the default (or false).
  // True when the value exists and its data is not empty, whatever its type.
  bool ValueExists(const XpString& name) const;
  // A REG_DWORD of 1 to 4 bytes, read as a signed 32-bit number.
  int GetInt(const XpString& name, int defaultValue) const;
  bool GetBool(const XpString& name, bool defaultValue) const;
  // A REG_SZ (REG_EXPAND_SZ and REG_MULTI_SZ count as another type); the text
  // ends at the first NUL or at the end of the data, terminator or not.
  XpString GetString(const XpString& name, const XpString& defaultValue) const;
  // A REG_BINARY of at most *size bytes is copied to `buffer` and *size set
  // to its length; otherwise false and *size untouched.
  bool GetBinary(const XpString& name, void* buffer, std::uint32_t* size) const;

  // Writes: XpErrFailed without an open key, without the write bit, or when
  // the store fails.
  [[nodiscard]] XpResult SetInt(const XpString& name, int value);
  [[nodiscard]] XpResult SetBool(const XpString& name, bool value);
  [[nodiscard]] XpResult SetString(const XpString& name, const XpString& text);

  // A string list is name + "Count" (REG_DWORD) and name + "0", name + "1", ...
  // (REG_SZ). SetStringList writes the counter and all items in one
  // transaction; items beyond a shorter new list stay in place.
  [[nodiscard]] XpResult SetStringList(const XpString& name, const std::vector<XpString>& list);
  // `defaults` unless the counter exists; otherwise that many items, item i
  // defaulting to defaults[i] or the empty string.
  std::vector<XpString> GetStringList(const XpString& name, const std::vector<XpString>& defaults) const;

  // Names of the subkeys and of the values, in the documented order; empty
  // when nothing is open or there is nothing.
  std::vector<XpString> EnumKeys() const;
  std::vector<XpString> EnumValues() const;

  // Deletes a key with everything below it. XpErrFailed when the key does not
  // exist, the path names the root itself, or the hive cannot be written.
  static XpResult DeleteKey(const XpString& path, int root);
  // Splits `fullPath` at its last separator into key and value name and
  // deletes that value. XpErrFailed when it does not exist.
  static XpResult DeleteValue(const XpString& fullPath, int root);

  // The typed interface, for tools and codecs. Names are taken as given.
  // XpErrFailed when the key is not open for reading or the value is missing.
  [[nodiscard]] XpResult GetValue(const XpString& name, std::uint32_t* type,
                                  std::vector<std::uint8_t>* data) const;
  [[nodiscard]] XpResult SetValue(const XpString& name, std::uint32_t type,
                                  std::span<const std::uint8_t> data);
  [[nodiscard]] XpResult RemoveValue(const XpString& name);
  // All values with their data, in the enumeration order, from one snapshot.
  [[nodiscard]] XpResult ReadValues(std::vector<XpRegistryValue>* values) const;

  // The key at `path` and every key below it with their values, from one
  // snapshot, parents before children and siblings in the enumeration order.
  // XpErrFailed when the key does not exist.
  [[nodiscard]] static XpResult ReadTree(const XpString& path, int root,
                                         std::vector<XpRegistryKeyDump>* keys);
  // Applies all changes in one transaction, or none of them. Deleting a key or
  // value that does not exist is not an error here; creating a key that
  // exists is not either.
  [[nodiscard]] static XpResult ApplyChanges(int root, const std::vector<XpRegistryChange>& changes);

  // The file that holds `root`'s hive for this process's environment.
  static std::string HivePath(int root);

 private:
  bool CanRead() const { return key_ != nullptr && (access_ & XpRegistryRead) != 0; }
  bool CanWrite() const { return key_ != nullptr && (access_ & XpRegistryWrite) != 0; }
  bool ReadRaw(const XpString& name, bool slashes, std::uint32_t* type,
               std::vector<std::uint8_t>* data) const;
  XpResult WriteRaw(const XpString& name, std::uint32_t type, std::span<const std::uint8_t> data);

  std::unique_ptr<XpRegistryDetail::KeyRef> key_;
  XpString path_;
  int root_ = 0;
  int access_ = XpRegistryRead;
};

// A new object opened as by Open, or null when Open fails.
XpRegistry* OpenRegistry(const XpString& path, int root, int access);
// A new object at parent's path + "/" + relativePath under parent's root, with
// `access`, or parent's access when `access` has neither bit. Null when parent
// is null or closed, or the open fails.
XpRegistry* OpenRegistrySubKey(const XpRegistry* parent, const XpString& relativePath, int access);
// Closes and deletes; the result of Close, XpOk for null.
XpResult CloseRegistry(XpRegistry* registry);
