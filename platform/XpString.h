// XpString and XpStringA: shared, copy-on-write strings.
//
// XpString holds UTF-16 text (char16_t units), XpStringA 8-bit text in the
// ANSI code page (see XpCodePage.h). Both are two words: a pointer to the
// characters and a pointer to a heap buffer that copies share through an
// atomic reference count. Copying or returning a string by value costs one
// atomic increment and no allocation; the first change to a shared string
// copies the text into a buffer of its own.
//
// Contracts callers rely on:
//  - Chars() is never null and always NUL-terminated. The pointer stays valid
//    until this string object is changed, assigned or destroyed.
//  - Empty strings, default-constructed or not, share one immortal process-wide
//    buffer whose count is never touched: default construction never
//    allocates and never contends between threads.
//  - Capacity grows in steps of 64 units: holding n units takes
//    (n / 64 + 1) * 64. A block is reallocated only when it is too small, or
//    when it is larger than 128 units and less than half of it would be used.
//  - Thread safety: strings that share a buffer may be copied and destroyed on
//    different threads at once. One string object must not be changed on one
//    thread while another thread reads or changes that same object.
//  - Running out of memory, or a text longer than about 2^31 units, ends the
//    process with a message on stderr: no caller could recover a half-built
//    text, and the alternative is silent corruption.
//
// Lengths, indexes and counts are in units (UTF-16 units or bytes).
#pragma once

#include "platform/XpFormat.h"
#include "sync/XpResult.h"

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace XpStringDetail {

// The shared buffer: this header, then `capacity` units of text.
struct XpStringBuffer {
  std::atomic<std::uint32_t> refCount;
  std::uint32_t length;
  std::int32_t capacity;  // in units, terminator included; a multiple of 64
};

template <class CharT>
struct XpEmptyStorage {
  XpStringBuffer header;
  CharT nul[4];
};

[[noreturn]] void XpStringOutOfMemory();

}  // namespace XpStringDetail

template <class CharT>
class XpStringT;

namespace XpStringDetail {

// The conversions behind ToAnsi, ToWide, FromUtf8 and ToUtf8.
XpStringT<char> ToAnsi(const XpStringT<char16_t>& s);
XpStringT<char16_t> ToWide(const XpStringT<char>& s);
XpStringT<char16_t> FromUtf8(std::string_view text);
std::string ToUtf8(const XpStringT<char16_t>& s);

}  // namespace XpStringDetail

template <class CharT>
class XpStringT {
 public:
  using Char = CharT;
  using View = std::basic_string_view<CharT>;

  // The empty string (shares the process-wide empty buffer).
  XpStringT() noexcept : chars_(s_empty.nul), buffer_(&s_empty.header) {}
  // A copy of a NUL-terminated text; null counts as the empty text.
  XpStringT(const CharT* text);  // NOLINT: implicit, like a string literal
  XpStringT(const CharT* text, std::size_t length);
  explicit XpStringT(View text) : XpStringT(text.data(), text.size()) {}

  XpStringT(const XpStringT& other) noexcept : chars_(other.chars_), buffer_(other.buffer_) {
    AddRef(buffer_);
  }
  // Leaves `other` empty.
  XpStringT(XpStringT&& other) noexcept : chars_(other.chars_), buffer_(other.buffer_) {
    other.chars_ = s_empty.nul;
    other.buffer_ = &s_empty.header;
  }
  ~XpStringT() { DropRef(buffer_); }

  XpStringT& operator=(const XpStringT& other) noexcept {
    Assign(other);
    return *this;
  }
  XpStringT& operator=(XpStringT&& other) noexcept {
    if (this != &other) {
      DropRef(buffer_);
      chars_ = other.chars_;
      buffer_ = other.buffer_;
      other.chars_ = s_empty.nul;
      other.buffer_ = &s_empty.header;
    }
    return *this;
  }
  XpStringT& operator=(const CharT* text) {
    Assign(text);
    return *this;
  }

  // Shares `other`'s buffer (nothing happens when both already share it).
  void Assign(const XpStringT& other) noexcept {
    if (buffer_ == other.buffer_) return;
    AddRef(other.buffer_);
    DropRef(buffer_);
    chars_ = other.chars_;
    buffer_ = other.buffer_;
  }
  // Copies the text in; null counts as empty. The text may point into this
  // string's own characters.
  void Assign(const CharT* text);
  void Assign(const CharT* text, std::size_t length);

  // Drops the reference early; the string is empty afterwards.
  void Release() noexcept {
    DropRef(buffer_);
    chars_ = s_empty.nul;
    buffer_ = &s_empty.header;
  }

  // Reading. None of these allocates.
  const CharT* Chars() const noexcept { return chars_; }
  std::size_t Length() const noexcept { return buffer_->length; }
  bool IsEmpty() const noexcept { return buffer_->length == 0; }
  // Pointer to the unit at `index`; no bounds check, callers stay below Length().
  const CharT* At(std::size_t index) const noexcept { return chars_ + index; }
  CharT operator[](std::size_t index) const noexcept { return chars_[index]; }
  View ToView() const noexcept { return View(chars_, buffer_->length); }
  // Units the buffer holds, terminator included; 0 for the shared empty buffer.
  int Capacity() const noexcept { return buffer_->capacity; }
  bool SharesBufferWith(const XpStringT& other) const noexcept { return buffer_ == other.buffer_; }

  // Ordinal comparison by unit value, like wcscmp: negative, zero or positive.
  int Compare(const CharT* text) const noexcept;
  int Compare(const XpStringT& other) const noexcept;
  // Comparison after Unicode simple case folding (full Unicode, not only
  // ASCII), by folded code point. XpStringA text is decoded from its code page.
  int CompareNoCase(const CharT* text) const;
  int CompareNoCase(const XpStringT& other) const { return CompareNoCase(other.chars_); }

  // Index of the first `ch` at or after `start` (below 0 counts as 0), or -1.
  int Find(CharT ch, int start = 0) const noexcept;
  // Index of the last `ch`, or -1.
  int ReverseFind(CharT ch) const noexcept;

  // Substrings. A count below 0 counts as 0; a count that covers the whole
  // string yields a copy sharing this buffer.
  XpStringT Left(int count) const;
  XpStringT Right(int count) const;
  // Right(length - start) then Left(count); start below 0 counts as 0, start
  // at or beyond the length yields a shared copy of the whole string.
  XpStringT Mid(int start, int count) const;
  XpStringT Mid(int start) const;

  // Appends; null counts as empty. The text may be (part of) this string.
  void Append(const CharT* text);
  void Append(const CharT* text, std::size_t length);
  void Append(const XpStringT& other) { Append(other.chars_, other.Length()); }
  void Append(CharT ch) { Append(&ch, 1); }
  XpStringT& operator+=(const XpStringT& other) {
    Append(other);
    return *this;
  }
  XpStringT& operator+=(const CharT* text) {
    Append(text);
    return *this;
  }
  XpStringT& operator+=(CharT ch) {
    Append(ch);
    return *this;
  }

  // printf-style formatting with type-checked arguments (see XpFormat.h).
  // Format replaces the text, AppendFormat appends to it. On a formatting
  // fault both return XpErrFormat, and XpErrNoMemory when the output cannot
  // be allocated; either way the string is left unchanged.
  template <class... Args>
  XpResult Format(const CharT* format, const Args&... args) {
    const XpFormatArg packed[sizeof...(Args) + 1] = {XpFormatArg(args)..., XpFormatArg(0)};
    return FormatArgs(false, format, std::span<const XpFormatArg>(packed, sizeof...(Args)));
  }
  template <class... Args>
  XpResult AppendFormat(const CharT* format, const Args&... args) {
    const XpFormatArg packed[sizeof...(Args) + 1] = {XpFormatArg(args)..., XpFormatArg(0)};
    return FormatArgs(true, format, std::span<const XpFormatArg>(packed, sizeof...(Args)));
  }
  XpResult FormatArgs(bool append, const CharT* format, std::span<const XpFormatArg> args);

  // Gives the string a buffer of its own (refCount 1) unless it has one.
  void MakeUnique();

  // Conversions through the ANSI code page (the thread's locale character
  // set; see XpCodePage.h). Invalid input is replaced, never fatal.
  XpStringT<char> ToAnsi() const
    requires std::is_same_v<CharT, char16_t>
  {
    // (if constexpr: clang 14 instantiates constrained members regardless)
    if constexpr (std::is_same_v<CharT, char16_t>) return XpStringDetail::ToAnsi(*this);
    else return {};
  }
  XpStringT<char16_t> ToWide() const
    requires std::is_same_v<CharT, char>
  {
    if constexpr (std::is_same_v<CharT, char>) return XpStringDetail::ToWide(*this);
    else return {};
  }

  // Conversions to and from UTF-8 whatever the locale, for files and
  // databases whose encoding is fixed.
  static XpStringT FromUtf8(std::string_view text)
    requires std::is_same_v<CharT, char16_t>
  {
    if constexpr (std::is_same_v<CharT, char16_t>) return XpStringDetail::FromUtf8(text);
    else return XpStringT(text);
  }
  std::string ToUtf8() const
    requires std::is_same_v<CharT, char16_t>
  {
    if constexpr (std::is_same_v<CharT, char16_t>) return XpStringDetail::ToUtf8(*this);
    else return std::string(ToView());
  }

  friend bool operator==(const XpStringT& a, const XpStringT& b) noexcept {
    return a.buffer_ == b.buffer_ ||
           (a.Length() == b.Length() && a.ToView() == b.ToView());
  }
  friend bool operator==(const XpStringT& a, const CharT* b) noexcept { return a.Compare(b) == 0; }
  friend std::strong_ordering operator<=>(const XpStringT& a, const XpStringT& b) noexcept {
    return a.Compare(b) <=> 0;
  }
  friend std::strong_ordering operator<=>(const XpStringT& a, const CharT* b) noexcept {
    return a.Compare(b) <=> 0;
  }

  // Concatenation builds the result in one buffer of the final size.
  friend XpStringT operator+(const XpStringT& a, const XpStringT& b) {
    return Concat(a.chars_, a.Length(), b.chars_, b.Length());
  }
  friend XpStringT operator+(const XpStringT& a, const CharT* b) {
    return Concat(a.chars_, a.Length(), b, TextLength(b));
  }
  friend XpStringT operator+(const CharT* a, const XpStringT& b) {
    return Concat(a, TextLength(a), b.chars_, b.Length());
  }
  friend XpStringT operator+(const XpStringT& a, CharT b) { return Concat(a.chars_, a.Length(), &b, 1); }

 private:
  using Buffer = XpStringDetail::XpStringBuffer;

  static void AddRef(Buffer* b) noexcept {
    if (b != &s_empty.header) b->refCount.fetch_add(1, std::memory_order_relaxed);
  }
  static void DropRef(Buffer* b) noexcept {
    // acq_rel: the last owner must see every other owner's reads finished
    // before it frees or rewrites the buffer.
    if (b != &s_empty.header && b->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      FreeBuffer(b);
    }
  }
  static void FreeBuffer(Buffer* b) noexcept;
  static std::size_t TextLength(const CharT* text) noexcept;
  static XpStringT Concat(const CharT* a, std::size_t na, const CharT* b, std::size_t nb);
  bool IsOwned() const noexcept {
    return buffer_ != &s_empty.header && buffer_->refCount.load(std::memory_order_acquire) == 1;
  }
  // Makes the string own a buffer with the capacity rule applied for
  // `length` units; keeps the first `keep` units of the text.
  void Reserve(std::size_t length, std::size_t keep);

  static constinit inline XpStringDetail::XpEmptyStorage<CharT> s_empty{{{0}, 0, 0}, {0, 0, 0, 0}};

  CharT* chars_;
  Buffer* buffer_;
};

using XpString = XpStringT<char16_t>;
using XpStringA = XpStringT<char>;

extern template class XpStringT<char16_t>;
extern template class XpStringT<char>;

template <class CharT>
struct std::hash<XpStringT<CharT>> {
  std::size_t operator()(const XpStringT<CharT>& s) const noexcept {
    return std::hash<std::basic_string_view<CharT>>()(s.ToView());
  }
};
