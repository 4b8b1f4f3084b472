// The property-list node family: paths, containers and scalars. The XML
// codec is in XpIniCodec.cpp.
#include "plist/XpIniElement.h"

#include "plist/XpIniArena_p.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <new>

namespace {

struct SplitPath {
  std::u16string_view head;
  std::u16string_view rest;
  bool hasRest;
};

// Views into the caller's text, so they live only as long as it: "a/b/c" gives head "a", rest
// "b/c" and hasRest true; "a" gives head "a" and no rest; "a/" gives an empty rest with hasRest
// true.
SplitPath Split(std::u16string_view path) noexcept {
  std::size_t slash = path.find(u'/');
  if (slash == std::u16string_view::npos) return {path, {}, false};
  return {path.substr(0, slash), path.substr(slash + 1), true};
}

// Space, tab, LF, VT, FF and CR (codes 9 to 13), the set isspace takes in the C locale.
bool IsSpace(char16_t c) noexcept { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// An array path step as atoi reads it: white space, sign, digits up to the
// first other character; no digits read as 0. Out-of-range values saturate,
// which no array index can match.
int IndexFromText(std::u16string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  // Only one sign is taken: "--3" stops at the second '-' and reads as 0.
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Capping at INT_MAX + 1 keeps the long long from overflowing however many digits follow, and
    // still lets "-2147483648" come out as INT_MIN exactly.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  // A positive value that reached the cap saturates: "99999999999" gives INT_MAX, which no array
  // index can reach.
  if (value > INT_MAX) return INT_MAX;
  return static_cast<int>(value);
}

// Only bool, int and string take their start value from `value`; real, data, date, array and dict
// start empty. Null means an unlisted type or a failed allocation.
XpIniElement* NewElement(int type, const XpIniValue& value) noexcept {
  switch (type) {
    case XpIniTypeBool: return new (std::nothrow) XpIniBool(value.number != 0);
    case XpIniTypeInt: return new (std::nothrow) XpIniInt(value.number);
    case XpIniTypeReal: return new (std::nothrow) XpIniReal();
    case XpIniTypeString: return new (std::nothrow) XpIniString(value.text);
    case XpIniTypeData: return new (std::nothrow) XpIniMemChunk();
    case XpIniTypeDate: return new (std::nothrow) XpIniDate();
    case XpIniTypeArray: return new (std::nothrow) XpIniArray();
    case XpIniTypeDict: return new (std::nothrow) XpIniDict();
    default: return nullptr;
  }
}

// Checked before NewElement, so that a null result from it can be reported as XpErrNoMemory rather
// than as a bad type.
bool IsKnownType(int type) noexcept { return type >= XpIniTypeBool && type <= XpIniTypeDict; }

}  // namespace

// ---- XpIniElement: the neutral answers ----

void XpIniElement::Destroy(XpIniElement* node) noexcept {
  // A node in an arena is not freed one by one; its storage goes when the owning dict's arena is
  // reset. Only its destructor runs, and only when it owns something.
  if (node->inArena_) {
    if (!node->ownsNothing_) node->~XpIniElement();
  } else {
    delete node;
  }
}

// Every operation a node type does not override finds nothing or fails with XpErrIniNotSupported,
// so a path that runs through a scalar ends there.
XpIniElement* XpIniElement::GetElement(XpIniText) const { return nullptr; }
XpIniElement* XpIniElement::GetAt(int) const { return nullptr; }
XpResult XpIniElement::Remove(XpIniText) { return XpErrIniNotSupported; }
XpResult XpIniElement::RemoveAt(int) { return XpErrIniNotSupported; }
XpResult XpIniElement::LoadFromFile(const XpString&) { return XpErrIniNotSupported; }
XpResult XpIniElement::SaveToFile(const XpString&) const { return XpErrIniNotSupported; }
XpResult XpIniElement::Add(XpIniText, int, const XpIniValue&, XpIniElement**) { return XpErrIniNotSupported; }
XpResult XpIniElement::InsertAt(int, int, const XpIniValue&, XpIniElement**) { return XpErrIniNotSupported; }
XpResult XpIniElement::GetData(XpAbstractFile*) const { return XpErrIniNotSupported; }
XpResult XpIniElement::GetDate(XpDateTime*) const { return XpErrIniNotSupported; }
XpResult XpIniElement::GetString(XpString*) const { return XpErrIniNotSupported; }
XpResult XpIniElement::GetReal(double*) const { return XpErrIniNotSupported; }
XpResult XpIniElement::GetInt64(std::int64_t*) const { return XpErrIniNotSupported; }
XpResult XpIniElement::GetInt(int*) const { return XpErrIniNotSupported; }
XpResult XpIniElement::GetBool(bool*) const { return XpErrIniNotSupported; }
XpResult XpIniElement::SetData(XpAbstractFile*, std::int64_t, std::int64_t) { return XpErrIniNotSupported; }
XpResult XpIniElement::SetDate(const XpDateTime&) { return XpErrIniNotSupported; }
XpResult XpIniElement::SetString(XpIniText) { return XpErrIniNotSupported; }
XpResult XpIniElement::SetReal(double) { return XpErrIniNotSupported; }
XpResult XpIniElement::SetInt64(std::int64_t) { return XpErrIniNotSupported; }

// ---- Scalars ----

XpResult XpIniBool::GetBool(bool* value) const {
  *value = value_ != 0;
  return XpOk;
}

XpResult XpIniBool::SetBool(int value) {
  // Any nonzero value is stored as 1.
  value_ = value != 0 ? 1 : 0;
  return XpOk;
}

XpResult XpIniInt::GetInt64(std::int64_t* value) const {
  *value = value_;
  return XpOk;
}

XpResult XpIniInt::GetInt(int* value) const {
  *value = static_cast<int>(static_cast<std::uint32_t>(value_));
  return value_ < INT_MIN || value_ > INT_MAX ? XpErrIniRange : XpOk;
}

XpResult XpIniInt::SetInt64(std::int64_t value) {
  value_ = value;
  return XpOk;
}

XpResult XpIniReal::GetReal(double* value) const {
  *value = value_;
  return XpOk;
}

XpResult XpIniReal::SetReal(double value) {
  value_ = value;
  return XpOk;
}

XpResult XpIniString::GetString(XpString* value) const {
  *value = value_;
  return XpOk;
}

XpResult XpIniString::SetString(XpIniText value) {
  value_ = XpString(value.View());
  return XpOk;
}

XpResult XpIniDate::GetDate(XpDateTime* value) const {
  *value = value_;
  return XpOk;
}

XpResult XpIniDate::SetDate(const XpDateTime& value) {
  value_ = value;
  return XpOk;
}

XpResult XpIniMemChunk::GetData(XpAbstractFile* target) const {
  // The truncation's result is not looked at: a memory file without a
  // buffer refuses SetLength but is empty all the same.
  (void)target->SetLength(0);
  // An empty chunk leaves the target truncated without writing to it.
  if (size_ == 0) return XpOk;
  return target->Write(bytes_, size_);
}

XpResult XpIniMemChunk::SetData(XpAbstractFile* source, std::int64_t offset, std::int64_t length) {
  XpResult r = source->Seek(offset, XpAbstractFile::kFromStart);
  if (r != XpOk) return r;
  // -1 means up to the end, counted from the position after the seek: a 100-byte source with
  // offset 30 gives 70 bytes. An offset past the end makes this negative and is refused below.
  if (length == -1) length = source->GetSize() - source->GetPosition();
  if (length < 0) return XpErrFileBadArg;
  std::unique_ptr<std::uint8_t[]> bytes;
  if (length > 0) {
    // The buffer is zero-filled, so bytes a short read leaves unfilled read back as zeros.
    bytes.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(length)]());
    if (!bytes) return XpErrNoMemory;
    // A read of 0 bytes is refused as a bad argument, hence the test above.
    r = source->Read(bytes.get(), static_cast<std::uint64_t>(length));
  }
  // As a read into the chunk would: the length is set whatever the read gave.
  Adopt(bytes.release(), static_cast<std::uint64_t>(length), true);
  // The chunk has already been replaced, so a failed read returns its error with the new length in
  // place.
  return r;
}

XpResult XpIniMemChunk::SetBytes(const void* data, std::uint64_t size) {
  std::unique_ptr<std::uint8_t[]> bytes;
  if (size > 0) {
    // The bytes are copied, so the caller keeps ownership of `data`; a size of 0 leaves the chunk
    // with no buffer.
    bytes.reset(new (std::nothrow) std::uint8_t[size]);
    if (!bytes) return XpErrNoMemory;
    std::memcpy(bytes.get(), data, size);
  }
  Adopt(bytes.release(), size, true);
  return XpOk;
}

// Adopting nothing frees the buffer if this chunk owns it.
XpIniMemChunk::~XpIniMemChunk() { Adopt(nullptr, 0, false); }

// The old buffer is freed only if it was owned. ownsNothing_ mirrors ownership, so that Destroy
// can skip the destructor of an arena chunk whose bytes are borrowed.
void XpIniMemChunk::Adopt(std::uint8_t* bytes, std::uint64_t size, bool owned) noexcept {
  if (ownsBytes_) delete[] bytes_;
  bytes_ = bytes;
  size_ = size;
  ownsBytes_ = owned;
  ownsNothing_ = !owned;
}

// ---- XpIniArray ----

XpIniArray::~XpIniArray() {
  // The array owns its items and destroys each one.
  for (XpIniElement* item : items_) Destroy(item);
}

XpIniElement* XpIniArray::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return items_[static_cast<std::size_t>(index)];
}

XpIniElement* XpIniArray::GetElement(XpIniText path) const {
  SplitPath p = Split(path.View());
  // A head that is not a number reads as index 0, so "x/y" looks inside the first item.
  XpIniElement* child = GetAt(IndexFromText(p.head));
  if (!p.hasRest || child == nullptr) return child;
  return child->GetElement(p.rest);
}

XpResult XpIniArray::RemoveAt(int index) {
  if (index < 0 || index >= GetCount()) return XpErrIniNotFound;
  XpIniElement* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  Destroy(item);
  return XpOk;
}

XpResult XpIniArray::Remove(XpIniText path) {
  SplitPath p = Split(path.View());
  int index = IndexFromText(p.head);
  // On the last step an out-of-range index gives XpErrIniNotFound from RemoveAt.
  if (!p.hasRest) return RemoveAt(index);
  XpIniElement* child = GetAt(index);
  return child ? child->Remove(p.rest) : XpErrIniNotFound;
}

XpResult XpIniArray::InsertAt(int index, int type, const XpIniValue& value, XpIniElement** created) {
  int count = GetCount();
  // -1 appends; an index equal to the count appends as well, and later items shift up by one.
  if (index == -1) index = count;
  if (index < 0 || index > count) return XpErrIniNotFound;
  if (!IsKnownType(type)) return XpErrIniBadType;
  XpIniElement* node = NewElement(type, value);
  if (node == nullptr) return XpErrNoMemory;
  items_.insert(items_.begin() + index, node);
  if (created) *created = node;
  return XpOk;
}

XpResult XpIniArray::Add(XpIniText path, int type, const XpIniValue& value, XpIniElement** created) {
  SplitPath p = Split(path.View());
  int index = IndexFromText(p.head);
  // On the last step the index is the insertion point: "0" inserts at the front and "-1" appends.
  if (!p.hasRest) return InsertAt(index, type, value, created);
  XpIniElement* child = GetAt(index);
  return child ? child->Add(p.rest, type, value, created) : XpErrIniNotFound;
}

// ---- XpIniDict ----

XpIniDict::~XpIniDict() {
  // Clear runs before the arena is deleted, so that every arena node has had its destructor run
  // first.
  Clear();
  delete arena_;
}

XpIniDict* XpIniDict::Create() noexcept {
  XpIniDict* dict = new (std::nothrow) XpIniDict();
  // Only a dict made here is deleted by Release; for any other dict Release does nothing.
  if (dict) dict->releaseDeletes_ = true;
  return dict;
}

void XpIniDict::Release() noexcept {
  if (releaseDeletes_) delete this;
}

void XpIniDict::Clear() noexcept {
  // Ascending key order; the entries are taken out first, so no lookup
  // during the destruction can find a node being destroyed.
  Entries old;
  old.swap(entries_);
  for (Entry& entry : old) Destroy(entry.second);
  // Every node of the last load was a descendant, and is gone now.
  if (arena_) arena_->Reset();
}

namespace {

// The first entry whose key is not below `key`.
XpIniDict::Entries::const_iterator LowerBound(const XpIniDict::Entries& entries, std::u16string_view key) noexcept {
  // Entries are kept sorted by key in code-unit order, which this search relies on.
  return std::lower_bound(entries.begin(), entries.end(), key,
                          [](const XpIniDict::Entry& e, std::u16string_view k) { return e.first.ToView() < k; });
}

// The entry of `key`, or end. Small dictionaries are scanned: most keys are
// told apart by their length alone, without the text compares of a binary
// search.
XpIniDict::Entries::const_iterator Find(const XpIniDict::Entries& entries, std::u16string_view key) noexcept {
  // Up to 16 entries are scanned, comparing lengths before text; larger dicts use the binary
  // search below.
  if (entries.size() <= 16) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->first.Length() == key.size() && it->first.ToView() == key) return it;
    }
    return entries.end();
  }
  auto it = LowerBound(entries, key);
  return it != entries.end() && it->first.ToView() == key ? it : entries.end();
}

}  // namespace

XpIniElement* XpIniDict::GetElement(XpIniText path) const {
  SplitPath p = Split(path.View());
  auto it = Find(entries_, p.head);
  if (it == entries_.end()) return nullptr;
  if (!p.hasRest) return it->second;
  return it->second->GetElement(p.rest);
}

XpResult XpIniDict::Remove(XpIniText path) {
  SplitPath p = Split(path.View());
  auto it = Find(entries_, p.head);
  if (it == entries_.end()) return XpErrIniNotFound;
  // Nested removal is passed to the child; a scalar child answers XpErrIniNotSupported.
  if (p.hasRest) return it->second->Remove(p.rest);
  XpIniElement* node = it->second;
  entries_.erase(it);
  Destroy(node);
  return XpOk;
}

XpResult XpIniDict::Add(XpIniText path, int type, const XpIniValue& value, XpIniElement** created) {
  SplitPath p = Split(path.View());
  // The lookup's position is also the insertion point: one search per Add.
  auto it = LowerBound(entries_, p.head);
  bool exists = it != entries_.end() && it->first.ToView() == p.head;
  // Intermediate containers are never created: "a/b" needs "a" to exist, otherwise the result is
  // XpErrIniNotFound.
  if (p.hasRest) return exists ? it->second->Add(p.rest, type, value, created) : XpErrIniNotFound;
  // A duplicate key is refused and the existing node is left untouched, which is how the first of
  // a duplicated key wins.
  if (exists) return XpErrIniExists;
  if (!IsKnownType(type)) return XpErrIniBadType;
  XpIniElement* node = NewElement(type, value);
  if (node == nullptr) return XpErrNoMemory;
  // Inserting at the lower bound keeps the entries sorted.
  entries_.emplace(it, XpString(p.head), node);
  if (created) *created = node;
  return XpOk;
}
