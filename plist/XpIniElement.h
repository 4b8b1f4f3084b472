// Property lists: trees of typed values (XpIniElement and its family).
//
// A tree is made of dictionaries (text keys), arrays and scalar leaves:
// bool, 64-bit integer, real, text, date and binary data. Every operation
// exists on the base class with a neutral answer (null, 0 or
// XpErrIniNotSupported); each class overrides only what makes sense for it.
// There are no conversions: an integer cannot be read as a real or a text.
// Ask GetType first when the type is not known.
//
// Contracts callers rely on:
//  - Dictionary keys compare ordinally by UTF-16 unit (as wcscmp): "Name" and
//    "name" are different keys and "B" sorts before "a". Every traversal
//    (clearing, writing XML) goes in ascending key order. No stored key
//    contains "/"; the empty key is allowed.
//  - Paths are split at the first "/": the head selects a child and the rest
//    of the path is handed to it. In an array the head is read as a number
//    like atoi ("2" is item 2, "x" is item 0, "-1" appends in Add).
//  - A container owns its children. Pointers from GetElement and GetAt are
//    borrowed and stay valid until that child is removed, its container is
//    cleared, destroyed or reloaded.
//  - A failed Add or InsertAt leaves the container unchanged.
//  - Nothing throws. Running out of memory while creating a node gives
//    XpErrNoMemory; running out while growing a container's own storage is
//    not caught.
//  - No locking: a tree belongs to one thread at a time.
//  - Lookups (GetElement, GetAt, the getters) never allocate.
#pragma once

#include "platform/XpDateTime.h"
#include "platform/XpFile.h"
#include "platform/XpString.h"
#include "sync/XpResult.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Type codes (GetType, and the type to create in Add and InsertAt).
inline constexpr int XpIniTypeBool = 0;
inline constexpr int XpIniTypeInt = 1;
inline constexpr int XpIniTypeReal = 2;
inline constexpr int XpIniTypeString = 3;
inline constexpr int XpIniTypeData = 4;
inline constexpr int XpIniTypeDate = 5;
inline constexpr int XpIniTypeArray = 6;
inline constexpr int XpIniTypeDict = 7;

// UTF-16 text as the node operations take paths, keys and texts: a view, so
// that passing a literal or an XpString costs no allocation. The text must
// outlive the call. A null pointer is the empty text.
class XpIniText {
 public:
  XpIniText(const XpString& text) noexcept : view_(text.ToView()) {}  // NOLINT: implicit
  XpIniText(const char16_t* text) noexcept : view_(text ? text : u"") {}  // NOLINT: implicit
  XpIniText(std::u16string_view text) noexcept : view_(text) {}  // NOLINT: implicit
  std::u16string_view View() const noexcept { return view_; }

 private:
  std::u16string_view view_;
};

// The initial value of a node made by Add or InsertAt. Only three types read
// it: bool (true when `number` is not 0), int (`number`) and string (`text`).
// A real starts at 0.0, a date invalid, data and containers empty.
struct XpIniValue {
  XpIniValue() = default;
  template <class T>
    requires std::is_integral_v<T>
  XpIniValue(T n) : number(static_cast<std::int64_t>(n)) {}  // NOLINT: implicit; 0 is a number here
  XpIniValue(XpString t) : text(std::move(t)) {}  // NOLINT: implicit
  XpIniValue(const char16_t* t) : text(t) {}  // NOLINT: implicit
  // The integer from its two 32-bit halves.
  static XpIniValue FromWords(std::uint32_t low, std::uint32_t high) {
    return XpIniValue(static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low));
  }

  std::int64_t number = 0;
  XpString text;
};

// The XML reader (XpIniCodec.cpp) builds trees in place.
class XpIniReader;
class XpIniArena;

class XpIniElement {
 public:
  XpIniElement() = default;
  XpIniElement(const XpIniElement&) = delete;
  XpIniElement& operator=(const XpIniElement&) = delete;
  virtual ~XpIniElement() = default;

  // Containers: entries or items; 0 for scalars.
  virtual int GetCount() const { return 0; }
  // The node at `path`, or null.
  virtual XpIniElement* GetElement(XpIniText path) const;
  // Arrays: item `index` when 0 <= index < count; null otherwise.
  virtual XpIniElement* GetAt(int index) const;
  // Removes and destroys the node at `path` (and its subtree).
  virtual XpResult Remove(XpIniText path);
  // Arrays: XpErrIniNotFound outside 0..count-1; later items move down.
  virtual XpResult RemoveAt(int index);
  // Dictionaries only (the XML codec, XpIniCodec.h).
  virtual XpResult LoadFromFile(const XpString& path);
  virtual XpResult SaveToFile(const XpString& path) const;
  // Creates a node of `type` at `path`. XpErrIniExists when a dictionary
  // already has the key (the old value stays), XpErrIniNotFound when a step
  // of the path names no child, XpErrIniBadType outside 0..7. `created`
  // (optional) receives the new node, borrowed.
  virtual XpResult Add(XpIniText path, int type, const XpIniValue& value = {},
                       XpIniElement** created = nullptr);
  // Arrays: -1 appends, 0..count inserts before that position; any other
  // index gives XpErrIniNotFound before anything is created.
  virtual XpResult InsertAt(int index, int type, const XpIniValue& value = {},
                            XpIniElement** created = nullptr);
  virtual int GetType() const = 0;

  // Scalars. A getter on the wrong type answers XpErrIniNotSupported and
  // leaves its output alone.
  // Empties `target`, then writes the bytes at its position (0 after the
  // truncation when it was beyond the end). Empty data writes nothing.
  virtual XpResult GetData(XpAbstractFile* target) const;
  virtual XpResult GetDate(XpDateTime* value) const;
  virtual XpResult GetString(XpString* value) const;
  virtual XpResult GetReal(double* value) const;
  virtual XpResult GetInt64(std::int64_t* value) const;
  // Always stores the low 32 bits; XpErrIniRange when the value lies outside
  // the signed 32-bit range.
  virtual XpResult GetInt(int* value) const;
  virtual XpResult GetBool(bool* value) const;
  // Copies `length` bytes of `source` from `offset` (from its start); -1
  // means up to the end. A length of 0 stores empty data.
  virtual XpResult SetData(XpAbstractFile* source, std::int64_t offset, std::int64_t length);
  virtual XpResult SetDate(const XpDateTime& value);
  virtual XpResult SetString(XpIniText value);
  virtual XpResult SetReal(double value);
  virtual XpResult SetInt64(std::int64_t value);

  // Typed shorthands for Add and InsertAt.
  XpResult AddBool(XpIniText path, bool value) { return Add(path, XpIniTypeBool, value ? 1 : 0); }
  XpResult AddInt(XpIniText path, std::int64_t value) { return Add(path, XpIniTypeInt, value); }
  XpResult AddString(XpIniText path, XpString value) {
    return Add(path, XpIniTypeString, XpIniValue(std::move(value)));
  }
 protected:
  // Destroys a child: nodes a load made live in their dictionary's arena
  // and are destroyed in place; any other node is deleted.
  static void Destroy(XpIniElement* node) noexcept;

 private:
  friend class XpIniReader;
  bool inArena_ = false;

 protected:
  // Destroying the node frees nothing: Destroy skips the destructor of
  // such a node in an arena, which is most nodes of a loaded tree.
  bool ownsNothing_ = false;
};

class XpIniBool final : public XpIniElement {
 public:
  explicit XpIniBool(bool value = false) : value_(value ? 1 : 0) { ownsNothing_ = true; }
  int GetType() const override { return XpIniTypeBool; }
  XpResult GetBool(bool* value) const override;
  // Any non-zero value stores true.
  virtual XpResult SetBool(int value);

 private:
  std::uint8_t value_;
};

class XpIniInt final : public XpIniElement {
 public:
  explicit XpIniInt(std::int64_t value = 0) : value_(value) { ownsNothing_ = true; }
  int GetType() const override { return XpIniTypeInt; }
  XpResult GetInt64(std::int64_t* value) const override;
  XpResult GetInt(int* value) const override;
  XpResult SetInt64(std::int64_t value) override;

 private:
  std::int64_t value_;
};

class XpIniReal final : public XpIniElement {
 public:
  explicit XpIniReal(double value = 0.0) : value_(value) { ownsNothing_ = true; }
  int GetType() const override { return XpIniTypeReal; }
  XpResult GetReal(double* value) const override;
  XpResult SetReal(double value) override;

 private:
  double value_;
};

class XpIniString final : public XpIniElement {
 public:
  XpIniString() = default;
  explicit XpIniString(XpString value) : value_(std::move(value)) {}
  int GetType() const override { return XpIniTypeString; }
  XpResult GetString(XpString* value) const override;
  XpResult SetString(XpIniText value) override;
  // The text itself, without a copy.
  const XpString& Text() const noexcept { return value_; }

 private:
  XpString value_;
};


class XpIniMemChunk final : public XpIniElement {
 public:
  XpIniMemChunk() { ownsNothing_ = true; }
  ~XpIniMemChunk() override;
  int GetType() const override { return XpIniTypeData; }
  XpResult GetData(XpAbstractFile* target) const override;
  XpResult SetData(XpAbstractFile* source, std::int64_t offset, std::int64_t length) override;
  // Replaces the data with a copy of `size` bytes.
  XpResult SetBytes(const void* data, std::uint64_t size);
  // The bytes themselves (null when empty), without a copy.
  const std::uint8_t* Bytes() const noexcept { return bytes_; }
  std::uint64_t Size() const noexcept { return size_; }

 private:
  friend class XpIniReader;

  // An exact-size buffer rather than a memory file: a memory file stamps
  // the time when made and reserves 64 KiB, which a file with thousands of
  // small data values cannot afford.
  // Replaces the bytes; `owned` ones are freed with delete[], others live
  // in the arena of the load that made this chunk.
  void Adopt(std::uint8_t* bytes, std::uint64_t size, bool owned) noexcept;

  std::uint8_t* bytes_ = nullptr;
  std::uint64_t size_ = 0;
  bool ownsBytes_ = false;
};

class XpIniDate final : public XpIniElement {
 public:
  XpIniDate() { ownsNothing_ = true; }
  int GetType() const override { return XpIniTypeDate; }
  XpResult GetDate(XpDateTime* value) const override;
  XpResult SetDate(const XpDateTime& value) override;
  const XpDateTime& Date() const noexcept { return value_; }

 private:
  XpDateTime value_;  // invalid until set
};

class XpIniArray final : public XpIniElement {
 public:
  using Items = std::vector<XpIniElement*>;

  XpIniArray() = default;
  ~XpIniArray() override;  // destroys the items, first to last

  int GetType() const override { return XpIniTypeArray; }
  int GetCount() const override { return static_cast<int>(items_.size()); }
  XpIniElement* GetElement(XpIniText path) const override;
  XpIniElement* GetAt(int index) const override;
  XpResult Remove(XpIniText path) override;
  XpResult RemoveAt(int index) override;
  XpResult Add(XpIniText path, int type, const XpIniValue& value = {},
               XpIniElement** created = nullptr) override;
  XpResult InsertAt(int index, int type, const XpIniValue& value = {},
                    XpIniElement** created = nullptr) override;

  const Items& GetItems() const noexcept { return items_; }

 private:
  friend class XpIniReader;

  Items items_;
};

class XpIniDict final : public XpIniElement {
 public:
  // Ordinal order by UTF-16 unit; lookups by view need no key string.
  struct KeyLess {
    using is_transparent = void;
    bool operator()(const XpString& a, const XpString& b) const noexcept { return a.ToView() < b.ToView(); }
    bool operator()(const XpString& a, std::u16string_view b) const noexcept { return a.ToView() < b; }
    bool operator()(std::u16string_view a, const XpString& b) const noexcept { return a < b.ToView(); }
  };
  // Sorted by key (KeyLess), keys unique. A sorted vector rather than a
  // tree: files list keys in ascending order, so loading appends, and one
  // block per dictionary replaces a block per entry.
  using Entry = std::pair<XpString, XpIniElement*>;
  using Entries = std::vector<Entry>;

  // A dictionary that Release leaves alone (a node inside a tree, or one the
  // caller owns in some other way).
  XpIniDict() = default;
  ~XpIniDict() override;  // clears

  // A new empty root that Release destroys; null when memory runs out.
  static XpIniDict* Create() noexcept;
  // Destroys a root made by Create; does nothing to any other dictionary,
  // so a dictionary found inside a tree stays where it is.
  void Release() noexcept;

  int GetType() const override { return XpIniTypeDict; }
  int GetCount() const override { return static_cast<int>(entries_.size()); }
  XpIniElement* GetElement(XpIniText path) const override;
  XpResult Remove(XpIniText path) override;
  XpResult Add(XpIniText path, int type, const XpIniValue& value = {},
               XpIniElement** created = nullptr) override;

  // The XML form: see XpIniCodec.h for the format, the bounds and the
  // results. Every load clears the dictionary first, so after a failed load
  // it is empty or holds the pairs read before the failure.
  XpResult LoadFromFile(const XpString& path) override;
  XpResult SaveToFile(const XpString& path) const override;
  // XpErrFailed when there is no clipboard or no data in `format` (the
  // dictionary is then left as it was).
  virtual XpResult LoadFromClipboard(unsigned format);
  // An empty text puts nothing on the clipboard and answers 0.
  virtual XpResult SaveToClipboard(unsigned format) const;
  // The text ends at its first NUL, if any.
  virtual XpResult LoadFromText(XpIniText text);
  // `text` receives the whole document.
  virtual XpResult SaveToText(XpString* text) const;

  // Empties the dictionary in ascending key order.
  void Clear() noexcept;
  const Entries& GetEntries() const noexcept { return entries_; }

 private:
  friend class XpIniReader;

  Entries entries_;
  XpIniArena* arena_ = nullptr;  // the nodes of the last load, if any
  bool releaseDeletes_ = false;
};
