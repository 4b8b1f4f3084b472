// The portable half of XpRegistry: path and name forms, typed reads and
// writes, string lists. The hives themselves are in posix/XpRegistryStore.cpp.
#include "platform/XpRegistry.h"

#include "platform/XpCaseFold.h"
#include "platform/posix/XpRegistryStore.h"

#include <cstring>

namespace XpRegistryDetail {

namespace {

// Limits that the parsers below check: key path components in UTF-16 units, and whole value names.
constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Standard UTF-8 byte patterns of one to four bytes, for example U+00E9 gives C3 A9. Lone
// surrogates get three-byte forms like any other BMP unit, which is what lets ToWtf8 keep unpaired
// surrogates.
void AppendCodePoint(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Valid pairs are passed as one code point. Unpaired surrogates are passed unchanged, so ToWtf8
// and FromWtf8 round-trip any UTF-16 text.
template <class Fn>
void ForEachCodePoint(std::u16string_view text, Fn fn) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
      fn(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      fn(static_cast<char32_t>(c));
    }
  }
}

// Appends to out rather than replacing it, which ParseKeyPath relies on to join components. The
// fast path covers only the ASCII units before the first non-ASCII one; the remainder is folded
// per code point and written as WTF-8.
void AppendFolded(std::string& out, std::u16string_view text) {
  // Most names are ASCII: fold those without the table.
  std::size_t i = 0;
  while (i < text.size() && text[i] < 0x80) ++i;
  std::size_t at = out.size();
  out.resize(at + i);
  char* p = out.data() + at;
  for (std::size_t k = 0; k < i; ++k) {
    char c = static_cast<char>(text[k]);
    p[k] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  if (i < text.size()) {
    ForEachCodePoint(text.substr(i), [&](char32_t cp) { AppendCodePoint(out, XpFoldCase(cp)); });
  }
}

// Splits on both "\" and "/" and skips empty parts, so "a//b\" yields "a" and "b", and an empty
// path yields nothing and succeeds. The <= bound makes the text after the last separator count as
// a part.
template <class Fn>
bool ForEachComponent(std::u16string_view path, Fn fn) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && path[end] != u'\\' && path[end] != u'/') ++end;
    std::u16string_view part = path.substr(start, end - start);
    if (!part.empty()) {
      // On an over-long component or an embedded NUL it returns false, but fn has already seen the
      // earlier parts.
      if (part.size() > kMaxKeyName || part.find(u'\0') != std::u16string_view::npos) return false;
      fn(part);
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string ToWtf8(std::u16string_view text) {
  std::string out;
  // A lower bound: each UTF-16 unit becomes at least one byte.
  out.reserve(text.size());
  ForEachCodePoint(text, [&](char32_t cp) { AppendCodePoint(out, cp); });
  return out;
}

XpString FromWtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the count of continuation bytes; a stray continuation byte gives -1. The
    // size test requires every continuation byte to be present in the text.
    int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // A bad sequence costs exactly one byte and one U+FFFD, then decoding resumes at the next
    // byte.
    if (!ok || cp > 0x10FFFF) {  // only our own writes land here; be safe anyway
      out += u'\uFFFD';
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(extra) + 1;
    // Splits code points above the BMP back into a pair: 0x10000 gives D800 DC00. Three-byte
    // surrogate forms from ToWtf8 come back as single units.
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return XpString(out.data(), out.size());
}

// text keeps the caller's spelling. folded holds the case-folded components joined by "\", so
// "Software/Foo//Bar" and "SOFTWARE\foo\bar" give the same folded form. On failure *out is only
// partly filled.
bool ParseKeyPath(const XpString& path, KeyPath* out) {
  out->text = path;
  out->folded.clear();
  out->folded.reserve(path.Length());
  return ForEachComponent(path.ToView(), [&](std::u16string_view part) {
    if (!out->folded.empty()) out->folded += '\\';
    AppendFolded(out->folded, part);
  });
}

// Uses the original-case text, giving the components as the caller spelled them.
std::vector<XpString> KeyNames(const KeyPath& path) {
  std::vector<XpString> names;
  ForEachComponent(path.text.ToView(), [&](std::u16string_view part) { names.emplace_back(part.data(), part.size()); });
  return names;
}

// Value names are not split, so separators stay in the name. An empty name is accepted.
bool ParseValueName(std::u16string_view name, ValueName* out) {
  if (name.size() > kMaxValueName || name.find(u'\0') != std::u16string_view::npos) return false;
  out->name = XpString(name.data(), name.size());
  out->folded.clear();
  AppendFolded(out->folded, name);
  return true;
}

}  // namespace XpRegistryDetail

using namespace XpRegistryDetail;

namespace {

// The classic interface reads "/" in value names as "\".
XpString Backslashed(const XpString& text) {
  // A negative Find result means there is no "/", so the text is returned without building a copy.
  if (text.Find(u'/') < 0) return text;
  std::u16string s(text.ToView());
  for (auto& c : s) {
    if (c == u'/') c = u'\\';
  }
  return XpString(s.data(), s.size());
}

std::vector<std::uint8_t> StringBytes(const XpString& text) {
  // UTF-16LE with a terminating zero unit: "ab" gives 61 00 62 00 00 00. The zero-filled vector
  // supplies the terminator.
  std::vector<std::uint8_t> bytes((text.Length() + 1) * 2);
  for (std::size_t i = 0; i < text.Length(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
  }
  return bytes;
}

// Little-endian: 0x01020304 gives 04 03 02 01.
std::vector<std::uint8_t> DwordBytes(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// "Item" with 3 gives "Item3", the entry naming SetStringList and GetStringList share.
XpString DecimalName(const XpString& name, std::size_t i) {
  XpString s(name);
  s.Append(XpString::FromUtf8(std::to_string(i)));
  return s;
}

}  // namespace

XpRegistry::XpRegistry() = default;

// Any failure from Close is discarded here.
XpRegistry::~XpRegistry() {
  if (key_) Close();
}

XpResult XpRegistry::Open(const XpString& path, int root, int access) {
  // A previously open key is released first, so an Open that fails leaves this object closed.
  if (key_) Close();
  access &= XpRegistryRead | XpRegistryWrite;
  if (access == 0) return XpErrFailed;
  auto key = std::make_unique<KeyRef>();
  if (!ParseKeyPath(path, &key->path)) return XpErrFailed;
  key->hive = Hive::ForRoot(root);
  if (!key->hive) return XpErrFailed;
  // A write open checks only that the hive can be written and does not look the key up; a
  // read-only open requires the key to exist.
  XpResult r = (access & XpRegistryWrite) ? key->hive->CheckWritable() : key->hive->FindKey(key.get());
  if (r != XpOk) return XpErrFailed;
  // State is committed only after every check has passed.
  key_ = std::move(key);
  path_ = path;
  root_ = root;
  access_ = access;
  return XpOk;
}

XpResult XpRegistry::Close() {
  if (!key_) return XpErrFailed;
  XpResult r = XpOk;
  // A key opened for writing and never used still has to exist afterwards.
  if (key_->id == 0) r = key_->hive->BindOrCreate(key_.get());
  // The key is released even when BindOrCreate fails; only the result reports that failure.
  key_.reset();
  return r == XpOk ? XpOk : XpErrFailed;
}

bool XpRegistry::ReadRaw(const XpString& name, bool slashes, std::uint32_t* type,
                         std::vector<std::uint8_t>* data) const {
  if (!CanRead()) return false;
  ValueName v;
  // Lookups use the folded name, so value names match regardless of case. GetValue passes slashes
  // as false to keep "/" as written.
  if (!ParseValueName((slashes ? Backslashed(name) : name).ToView(), &v)) return false;
  return key_->hive->ReadValue(key_.get(), v.folded, type, data) == XpOk;
}

XpResult XpRegistry::WriteRaw(const XpString& name, std::uint32_t type,
                              std::span<const std::uint8_t> data) {
  if (!CanWrite()) return XpErrFailed;
  ValueWrite w;
  if (!ParseValueName(name.ToView(), &w.name)) return XpErrFailed;
  w.type = type;
  // The span refers to the caller's bytes, which stay alive for the duration of the WriteValues
  // call.
  w.data = data;
  return key_->hive->WriteValues(key_.get(), std::span<const ValueWrite>(&w, 1)) == XpOk ? XpOk
                                                                                      : XpErrFailed;
}

bool XpRegistry::ValueExists(const XpString& name) const {
  std::uint32_t type;
  std::vector<std::uint8_t> data;
  // A stored value with no data bytes counts as absent.
  return ReadRaw(name, true, &type, &data) && !data.empty();
}

int XpRegistry::GetInt(const XpString& name, int defaultValue) const {
  std::uint32_t type;
  std::vector<std::uint8_t> data;
  // More than four bytes would not fit the caller's 32-bit buffer.
  if (!ReadRaw(name, true, &type, &data) || type != REG_DWORD || data.empty() || data.size() > 4) {
    return defaultValue;
  }
  std::uint32_t v = 0;
  // Little-endian assembly of one to four bytes: 2A 01 gives 0x012A, which is 298. FF FF FF FF
  // becomes -1 after the cast.
  for (std::size_t i = 0; i < data.size(); ++i) v |= static_cast<std::uint32_t>(data[i]) << (8 * i);
  return static_cast<int>(v);
}

bool XpRegistry::GetBool(const XpString& name, bool defaultValue) const {
  // Any non-zero stored number reads as true; the default goes through GetInt as 1 or 0.
  return GetInt(name, defaultValue ? 1 : 0) != 0;
}

XpString XpRegistry::GetString(const XpString& name, const XpString& defaultValue) const {
  std::uint32_t type;
  std::vector<std::uint8_t> data;
  if (!ReadRaw(name, true, &type, &data) || type != REG_SZ) return defaultValue;
  // An odd last byte still forms a unit with a zero high byte.
  std::u16string text;
  // Stops at the first zero unit and also accepts data with no terminator: bytes 61 00 62 give
  // "ab".
  for (std::size_t i = 0; i < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (i + 1 < data.size() ? data[i + 1] << 8 : 0));
    if (c == 0) break;
    text += c;
  }
  return XpString(text.data(), text.size());
}

bool XpRegistry::GetBinary(const XpString& name, void* buffer, std::uint32_t* size) const {
  std::uint32_t type;
  std::vector<std::uint8_t> data;
  // On entry *size is the buffer's capacity; on success it is the byte count. On any failure *size
  // is left unchanged. An empty value succeeds even with a null buffer.
  if (size == nullptr || !ReadRaw(name, true, &type, &data) || type != REG_BINARY ||
      data.size() > *size || (buffer == nullptr && !data.empty())) {
    return false;
  }
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  *size = static_cast<std::uint32_t>(data.size());
  return true;
}

XpResult XpRegistry::SetInt(const XpString& name, int value) {
  // Always stored as four bytes, so negative values keep their two's-complement bits.
  return WriteRaw(Backslashed(name), REG_DWORD, DwordBytes(static_cast<std::uint32_t>(value)));
}

XpResult XpRegistry::SetBool(const XpString& name, bool value) { return SetInt(name, value ? 1 : 0); }

XpResult XpRegistry::SetString(const XpString& name, const XpString& text) {
  return WriteRaw(Backslashed(name), REG_SZ, StringBytes(text));
}

XpResult XpRegistry::SetStringList(const XpString& name, const std::vector<XpString>& list) {
  if (!CanWrite()) return XpErrFailed;
  XpString base = Backslashed(name);
  std::vector<std::vector<std::uint8_t>> bytes;
  // The reservation makes sure push_back never reallocates, so the spans already stored in writes
  // keep pointing at live buffers.
  bytes.reserve(list.size() + 1);
  std::vector<ValueWrite> writes(list.size() + 1);
  // Layout: "Files" holding {"x", "y"} is written as FilesCount = 2, Files0 = "x" and Files1 =
  // "y", all in one WriteValues call. Entries left from an earlier, longer list remain, but
  // GetStringList reads only Count of them.
  bytes.push_back(DwordBytes(static_cast<std::uint32_t>(list.size())));
  if (!ParseValueName((base + u"Count").ToView(), &writes[0].name)) return XpErrFailed;
  writes[0].type = REG_DWORD;
  writes[0].data = bytes.back();
  for (std::size_t i = 0; i < list.size(); ++i) {
    bytes.push_back(StringBytes(list[i]));
    if (!ParseValueName(DecimalName(base, i).ToView(), &writes[i + 1].name)) return XpErrFailed;
    writes[i + 1].type = REG_SZ;
    writes[i + 1].data = bytes.back();
  }
  return key_->hive->WriteValues(key_.get(), writes) == XpOk ? XpOk : XpErrFailed;
}

std::vector<XpString> XpRegistry::GetStringList(const XpString& name,
                                                const std::vector<XpString>& defaults) const {
  // The defaults are returned whole only when the Count value is missing. A Count that is not a
  // DWORD reads as 0, and a negative Count also gives an empty list.
  if (!ValueExists(name + u"Count")) return defaults;
  int count = GetInt(name + u"Count", 0);
  std::vector<XpString> list;
  for (int i = 0; i < count; ++i) {
    auto index = static_cast<std::size_t>(i);
    // Each missing or non-string entry falls back to the default at the same index, or to empty
    // beyond the defaults.
    list.push_back(GetString(DecimalName(name, index), index < defaults.size() ? defaults[index] : XpString()));
  }
  return list;
}

std::vector<XpString> XpRegistry::EnumKeys() const {
  std::vector<XpString> names;
  // An unreadable key gives an empty list; the ListSubkeys result is not checked.
  if (CanRead()) key_->hive->ListSubkeys(key_.get(), &names);
  return names;
}

std::vector<XpString> XpRegistry::EnumValues() const {
  std::vector<XpRegistryValue> values;
  std::vector<XpString> names;
  if (CanRead() && key_->hive->ListValues(key_.get(), false, &values) == XpOk) {
    names.reserve(values.size());
    // Only the names are kept, moved out of the listed values.
    for (auto& v : values) names.push_back(std::move(v.name));
  }
  return names;
}

XpResult XpRegistry::DeleteKey(const XpString& path, int root) {
  KeyPath p;
  // IsRoot refuses a path with no components, so a hive root cannot be deleted.
  if (!ParseKeyPath(path, &p) || p.IsRoot()) return XpErrFailed;
  auto hive = Hive::ForRoot(root);
  return hive && hive->DeleteKey(p) == XpOk ? XpOk : XpErrFailed;
}

XpResult XpRegistry::DeleteValue(const XpString& fullPath, int root) {
  std::u16string_view full = fullPath.ToView();
  // Splits at the last separator of either kind: "A\B/Name" gives key "A\B" and value "Name". With
  // no separator the key part is empty and the whole text is the value name.
  std::size_t cut = full.find_last_of(u"\\/");
  std::u16string_view keyPart = cut == std::u16string_view::npos ? std::u16string_view() : full.substr(0, cut);
  std::u16string_view name = cut == std::u16string_view::npos ? full : full.substr(cut + 1);
  XpRegistry key;
  if (key.Open(XpString(keyPart), root, XpRegistryRead | XpRegistryWrite) != XpOk) return XpErrFailed;
  return key.RemoveValue(XpString(name));
}

XpResult XpRegistry::GetValue(const XpString& name, std::uint32_t* type,
                              std::vector<std::uint8_t>* data) const {
  std::uint32_t t;
  std::vector<std::uint8_t> d;
  // Both outputs are optional, and neither is touched on failure.
  if (!ReadRaw(name, false, &t, &d)) return XpErrFailed;
  if (type) *type = t;
  if (data) *data = std::move(d);
  return XpOk;
}

XpResult XpRegistry::SetValue(const XpString& name, std::uint32_t type, std::span<const std::uint8_t> data) {
  return WriteRaw(name, type, data);
}

XpResult XpRegistry::RemoveValue(const XpString& name) {
  ValueName v;
  if (!CanWrite() || !ParseValueName(name.ToView(), &v)) return XpErrFailed;
  return key_->hive->RemoveValue(key_.get(), v.folded) == XpOk ? XpOk : XpErrFailed;
}

XpResult XpRegistry::ReadValues(std::vector<XpRegistryValue>* values) const {
  // Cleared first, so on failure the caller sees an empty list.
  values->clear();
  if (!CanRead()) return XpErrFailed;
  return key_->hive->ListValues(key_.get(), true, values) == XpOk ? XpOk : XpErrFailed;
}

XpResult XpRegistry::ReadTree(const XpString& path, int root, std::vector<XpRegistryKeyDump>* keys) {
  keys->clear();
  KeyPath p;
  if (!ParseKeyPath(path, &p)) return XpErrFailed;
  auto hive = Hive::ForRoot(root);
  return hive && hive->ReadTree(p, keys) == XpOk ? XpOk : XpErrFailed;
}

XpResult XpRegistry::ApplyChanges(int root, const std::vector<XpRegistryChange>& changes) {
  auto hive = Hive::ForRoot(root);
  return hive && hive->ApplyChanges(changes) == XpOk ? XpOk : XpErrFailed;
}

std::string XpRegistry::HivePath(int root) { return Hive::PathForRoot(root); }

// Heap-allocated; returns null on failure, and the caller releases the result with CloseRegistry.
XpRegistry* OpenRegistry(const XpString& path, int root, int access) {
  auto* key = new XpRegistry();
  if (key->Open(path, root, access) != XpOk) {
    delete key;
    return nullptr;
  }
  return key;
}

XpRegistry* OpenRegistrySubKey(const XpRegistry* parent, const XpString& relativePath, int access) {
  if (parent == nullptr || !parent->IsOpen()) return nullptr;
  // An access with neither the read nor the write bit inherits the parent's access.
  if ((access & (XpRegistryRead | XpRegistryWrite)) == 0) access = parent->GetAccess();
  // The "/" join works because ForEachComponent treats "/" as a separator and skips empty parts.
  return OpenRegistry(parent->GetPath() + u"/" + relativePath, parent->GetRoot(), access);
}

XpResult CloseRegistry(XpRegistry* registry) {
  // A null pointer succeeds. Otherwise the object is always deleted, and the result is that of
  // Close, which fails for an object that is no longer open.
  if (registry == nullptr) return XpOk;
  XpResult r = registry->Close();
  delete registry;
  return r;
}
