/*
 * Implements the storage of XpStringT for UTF-16 and narrow text. A string points either at the
 * static empty buffer s_empty or into a malloc'd block that holds an XpStringBuffer header
 * (reference count, length, capacity) followed by the characters and a terminating NUL. Mutators
 * first make the block their own, copying out of a shared or static buffer and dropping its
 * reference, then grow or shrink it through Reserve and ResizeBlock. Capacities are rounded to
 * multiples of 64 characters. Running out of memory or exceeding kMaxLength aborts instead of
 * throwing, and encoding conversion and case folding go to the code page and case folding helpers.
 */
#include "platform/XpString.h"

#include "platform/XpCaseFold.h"
#include "platform/XpCodePage.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace XpStringDetail {

// Every failed allocation and every length past kMaxLength ends here, so callers never have to
// handle a null block.
void XpStringOutOfMemory() {
  std::fputs("XpString: out of memory\n", stderr);
  std::abort();
}

}  // namespace XpStringDetail

namespace {

using XpStringDetail::XpStringBuffer;

// Longest text a buffer may hold: the capacity is a signed 32-bit count.
constexpr std::size_t kMaxLength = INT32_MAX - 64;

// Rounds up to the next multiple of 64 strictly above length, which always leaves room for the
// NUL: 0 gives 64, 63 gives 64 and 64 gives 128.
std::int32_t WantedCapacity(std::size_t length) {
  if (length > kMaxLength) XpStringDetail::XpStringOutOfMemory();
  return static_cast<std::int32_t>((length / 64 + 1) * 64);
}

// The characters start right after the header, in the same allocation.
template <class CharT>
CharT* CharsOf(XpStringBuffer* b) {
  return reinterpret_cast<CharT*>(b + 1);
}

// Capacity counts characters, not bytes. A null old block gets a fresh header with reference count
// 1 and length 0. Otherwise realloc keeps the header but may move the block, so callers must
// recompute chars_ afterwards.
template <class CharT>
XpStringBuffer* ResizeBlock(XpStringBuffer* old, std::int32_t capacity) {
  std::size_t bytes = sizeof(XpStringBuffer) + static_cast<std::size_t>(capacity) * sizeof(CharT);
  void* p = old ? std::realloc(old, bytes) : std::malloc(bytes);
  if (p == nullptr) XpStringDetail::XpStringOutOfMemory();
  auto* b = static_cast<XpStringBuffer*>(p);
  if (old == nullptr) {
    new (&b->refCount) std::atomic<std::uint32_t>(1);
    b->length = 0;
  }
  b->capacity = capacity;
  return b;
}

// WantedCapacity(length) exceeds length, so chars[length] is always inside the block.
template <class CharT>
XpStringBuffer* NewBuffer(const CharT* text, std::size_t length) {
  XpStringBuffer* b = ResizeBlock<CharT>(nullptr, WantedCapacity(length));
  CharT* chars = CharsOf<CharT>(b);
  if (length) std::memcpy(chars, text, length * sizeof(CharT));
  chars[length] = 0;
  b->length = static_cast<std::uint32_t>(length);
  return b;
}

}  // namespace

// Blocks come from malloc and realloc, so they go back through free.
template <class CharT>
void XpStringT<CharT>::FreeBuffer(Buffer* b) noexcept {
  std::free(b);
}

template <class CharT>
std::size_t XpStringT<CharT>::TextLength(const CharT* text) noexcept {
  return text ? std::char_traits<CharT>::length(text) : 0;
}

template <class CharT>
XpStringT<CharT>::XpStringT(const CharT* text) : XpStringT(text, TextLength(text)) {}

// A zero length takes the static empty buffer and allocates nothing.
template <class CharT>
XpStringT<CharT>::XpStringT(const CharT* text, std::size_t length) {
  if (length == 0) {
    chars_ = s_empty.nul;
    buffer_ = &s_empty.header;
    return;
  }
  buffer_ = NewBuffer(text, length);
  chars_ = CharsOf<CharT>(buffer_);
}

// When the buffer is shared or static, only its first `keep` characters are copied into a new
// block of our own; an owned block keeps its whole content.
template <class CharT>
void XpStringT<CharT>::Reserve(std::size_t length, std::size_t keep) {
  std::int32_t wanted = WantedCapacity(length);
  if (!IsOwned()) {
    Buffer* fresh = NewBuffer(chars_, keep);
    DropRef(buffer_);
    buffer_ = fresh;
  }
  std::int32_t cap = buffer_->capacity;
  // The block is kept when it is large enough and not more than twice the need, or when it is 128
  // or smaller. For example, capacity 1024 with 128 wanted is shrunk by realloc, while capacity
  // 128 with 64 wanted is kept.
  bool keepBlock = cap >= wanted && (wanted >= cap / 2 || cap <= 128);
  if (!keepBlock) buffer_ = ResizeBlock<CharT>(buffer_, wanted);
  chars_ = CharsOf<CharT>(buffer_);
}

// Copies the text into a block of our own, with reference count 1, when the current one is shared
// or is the static empty buffer.
template <class CharT>
void XpStringT<CharT>::MakeUnique() {
  if (IsOwned()) return;
  std::size_t n = Length();
  Buffer* fresh = NewBuffer(chars_, n);
  DropRef(buffer_);
  buffer_ = fresh;
  chars_ = CharsOf<CharT>(fresh);
}

template <class CharT>
void XpStringT<CharT>::Assign(const CharT* text) {
  Assign(text, TextLength(text));
}

template <class CharT>
void XpStringT<CharT>::Assign(const CharT* text, std::size_t length) {
  // Empty text keeps an owned block, shrinking a large one to 64 and writing the NUL. A shared
  // block is released instead.
  if (length == 0) {
    if (IsOwned()) {
      Reserve(0, 0);
      chars_[0] = 0;
      buffer_->length = 0;
    } else {
      Release();
    }
    return;
  }
  // Strictly less than the capacity, so the terminating NUL still fits.
  if (IsOwned() && length < static_cast<std::size_t>(buffer_->capacity)) {
    // Move the text to the front before resizing: it may lie in the part of
    // our own block that a shrinking reallocation gives back.
    std::memmove(chars_, text, length * sizeof(CharT));
    Reserve(length, length);
  } else if (IsOwned()) {
    // Longer than our block, so the text is not our own.
    Reserve(length, 0);
    std::memcpy(chars_, text, length * sizeof(CharT));
  } else {
    // The new block is built before DropRef, because `text` may point into the shared buffer that
    // is being released.
    Buffer* fresh = NewBuffer(text, length);
    DropRef(buffer_);
    buffer_ = fresh;
    chars_ = CharsOf<CharT>(fresh);
  }
  chars_[length] = 0;
  buffer_->length = static_cast<std::uint32_t>(length);
}

template <class CharT>
void XpStringT<CharT>::Append(const CharT* text) {
  Append(text, TextLength(text));
}

template <class CharT>
void XpStringT<CharT>::Append(const CharT* text, std::size_t length) {
  if (length == 0) return;
  std::size_t old = Length();
  // Written as a subtraction so that old + length cannot wrap around.
  if (old > kMaxLength - length) XpStringDetail::XpStringOutOfMemory();
  if (IsOwned()) {
    // The text may be part of our own block, which Reserve may move.
    bool inside = text >= chars_ && text < chars_ + old;
    std::size_t offset = inside ? static_cast<std::size_t>(text - chars_) : 0;
    Reserve(old + length, old);
    if (inside) text = chars_ + offset;
    std::memmove(chars_ + old, text, length * sizeof(CharT));
  } else {
    // A shared buffer stays alive until the new one holds both parts.
    Buffer* fresh = ResizeBlock<CharT>(nullptr, WantedCapacity(old + length));
    CharT* chars = CharsOf<CharT>(fresh);
    std::memcpy(chars, chars_, old * sizeof(CharT));
    std::memcpy(chars + old, text, length * sizeof(CharT));
    DropRef(buffer_);
    buffer_ = fresh;
    chars_ = chars;
  }
  chars_[old + length] = 0;
  buffer_->length = static_cast<std::uint32_t>(old + length);
}

template <class CharT>
XpStringT<CharT> XpStringT<CharT>::Concat(const CharT* a, std::size_t na, const CharT* b,
                                          std::size_t nb) {
  XpStringT result;
  // Two empty parts give the static empty string, with no allocation.
  if (na + nb == 0) return result;
  if (na > kMaxLength - nb) XpStringDetail::XpStringOutOfMemory();
  Buffer* fresh = ResizeBlock<CharT>(nullptr, WantedCapacity(na + nb));
  CharT* chars = CharsOf<CharT>(fresh);
  if (na) std::memcpy(chars, a, na * sizeof(CharT));
  if (nb) std::memcpy(chars + na, b, nb * sizeof(CharT));
  chars[na + nb] = 0;
  fresh->length = static_cast<std::uint32_t>(na + nb);
  result.buffer_ = fresh;
  result.chars_ = chars;
  return result;
}

// Compares code units as unsigned values, so in the narrow form bytes above 0x7F sort after ASCII.
// A null text counts as empty, and the comparison stops at the first NUL.
template <class CharT>
int XpStringT<CharT>::Compare(const CharT* text) const noexcept {
  using U = std::make_unsigned_t<CharT>;
  const CharT* a = chars_;
  const CharT* b = text ? text : s_empty.nul;
  while (*a && *a == *b) ++a, ++b;
  return static_cast<int>(static_cast<U>(*a)) - static_cast<int>(static_cast<U>(*b));
}

template <class CharT>
int XpStringT<CharT>::Compare(const XpStringT& other) const noexcept {
  // Both strings point at the same buffer, which means the same characters, so the scan is
  // skipped.
  if (buffer_ == other.buffer_) return 0;
  return Compare(other.chars_);
}

// Narrow strings are converted to UTF-16 through the code page, so both character types fold and
// order alike.
template <class CharT>
int XpStringT<CharT>::CompareNoCase(const CharT* text) const {
  const CharT* b = text ? text : s_empty.nul;
  if constexpr (std::is_same_v<CharT, char16_t>) {
    return XpCompareFolded(ToView(), std::u16string_view(b));
  } else {
    std::u16string wa, wb;
    XpAnsiToUtf16(ToView(), wa);
    XpAnsiToUtf16(std::string_view(b), wb);
    return XpCompareFolded(wa, wb);
  }
}

// A negative start searches from 0; the result is the index found, or -1.
template <class CharT>
int XpStringT<CharT>::Find(CharT ch, int start) const noexcept {
  std::size_t n = Length();
  std::size_t from = start < 0 ? 0 : static_cast<std::size_t>(start);
  for (std::size_t i = from; i < n; ++i) {
    if (chars_[i] == ch) return static_cast<int>(i);
  }
  return -1;
}

template <class CharT>
int XpStringT<CharT>::ReverseFind(CharT ch) const noexcept {
  for (std::size_t i = Length(); i-- > 0;) {
    if (chars_[i] == ch) return static_cast<int>(i);
  }
  return -1;
}

template <class CharT>
XpStringT<CharT> XpStringT<CharT>::Left(int count) const {
  if (count <= 0) return XpStringT();
  // Asking for the whole text returns a copy of *this, which shares the buffer instead of copying
  // the characters.
  if (static_cast<std::size_t>(count) >= Length()) return *this;
  return XpStringT(chars_, static_cast<std::size_t>(count));
}

template <class CharT>
XpStringT<CharT> XpStringT<CharT>::Right(int count) const {
  if (count <= 0) return XpStringT();
  std::size_t n = Length();
  if (static_cast<std::size_t>(count) >= n) return *this;
  return XpStringT(chars_ + n - count, static_cast<std::size_t>(count));
}

template <class CharT>
XpStringT<CharT> XpStringT<CharT>::Mid(int start, int count) const {
  std::size_t n = Length();
  std::size_t from = start < 0 ? 0 : static_cast<std::size_t>(start);
  if (from >= n) return *this;
  if (count <= 0) return XpStringT();
  // The count is clamped to what remains: start 2 and count 10 on "hello" take 3 characters,
  // giving "llo".
  std::size_t take = std::min(static_cast<std::size_t>(count), n - from);
  if (from == 0 && take == n) return *this;
  return XpStringT(chars_ + from, take);
}

template <class CharT>
XpStringT<CharT> XpStringT<CharT>::Mid(int start) const {
  // INT_MAX asks for everything from start, and the clamp at the take step cuts it to the rest of
  // the text.
  return Mid(start, INT_MAX);
}

template <class CharT>
XpResult XpStringT<CharT>::FormatArgs(bool append, const CharT* format,
                                      std::span<const XpFormatArg> args) {
  // The text is formatted into a separate buffer first, so on any format error the string stays as
  // it was.
  if (format == nullptr) return XpErrFormat;
  XpFormatBuffer<CharT> out;
  XpResult r = XpFormatAppend(out, format, args);
  if (r != XpOk) return r;
  if (append) {
    Append(out.Data(), out.Size());
  } else {
    Assign(out.Data(), out.Size());
  }
  return XpOk;
}

// Explicit instantiations, so the member definitions in this file serve users of both character
// types.
template class XpStringT<char16_t>;
template class XpStringT<char>;

namespace XpStringDetail {

// Converts through a std::string temporary and then copies the result into a new XpString.
XpStringT<char> ToAnsi(const XpStringT<char16_t>& s) {
  std::string out;
  XpUtf16ToAnsi(s.ToView(), out);
  return XpStringT<char>(out.data(), out.size());
}

XpStringT<char16_t> ToWide(const XpStringT<char>& s) {
  std::u16string out;
  XpAnsiToUtf16(s.ToView(), out);
  return XpStringT<char16_t>(out.data(), out.size());
}

XpStringT<char16_t> FromUtf8(std::string_view text) {
  std::u16string out;
  XpUtf8ToUtf16(text, out);
  return XpStringT<char16_t>(out.data(), out.size());
}

std::string ToUtf8(const XpStringT<char16_t>& s) {
  std::string out;
  XpUtf16ToUtf8(s.ToView(), out);
  return out;
}

}  // namespace XpStringDetail

// Only the character pointer of v is kept, so the string must stay alive and unchanged while the
// argument is in use.
XpFormatArg::XpFormatArg(const XpString& v) : kind(Kind::Text16), text16(v.Chars()) {}
XpFormatArg::XpFormatArg(const XpStringA& v) : kind(Kind::Text8), text8(v.Chars()) {}
