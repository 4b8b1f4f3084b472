// printf-style formatting of UTF-16 and 8-bit text with type-checked arguments.
//
// The C library has no printf for char16_t, so XpString::Format and
// XpStringA::Format go through this formatter. Each argument travels with its
// type (XpFormatArg), and every conversion checks the argument it consumes:
// a malformed format, a missing or surplus argument, or an argument of the
// wrong kind is a formatting fault (XpErrFormat), never undefined behaviour.
//
// Conventions (the same for both character types unless said):
//   %[flags][width][.precision][length]conversion
//   flags: - + space # 0;  width and precision: digits or * (an int argument)
//   length: h l ll I32 I64 z (hh, j and t are not accepted)
//   conversions: d i u o x X c s e E f g G p %
//   In a UTF-16 format %s and %ls take UTF-16 text, %hs takes 8-bit text.
//   In an 8-bit format %s and %hs take 8-bit text, %ls takes UTF-16 text.
//   Text of the other width is converted through the ANSI code page.
//   A null text prints "(null)" (nothing with a precision below 6, as glibc).
//   %s precision counts output units and never splits a character (nor a
//   surrogate pair); with a precision, text of the format's width need not
//   be NUL-terminated. Width counts output units.
//   %c in a UTF-16 format takes a code point (a pair above U+FFFF), %hc a
//   byte; in an 8-bit format %c takes a byte (a char counts as its bits),
//   %lc a code point. Negative or too large values are faults.
//   %p prints as glibc: "(nil)" or 0x and lowercase hex.
//   %% is only the two characters together: "%5%" is a fault. %n is rejected.
// Numbers print exactly as the C library's snprintf prints the same
// conversion with the value converted to the type the length names (h: short,
// none: int, l: long, ll and I64: 64-bit, I32: 32-bit, z: size_t), so %hd of
// 70000 prints 4464 as C does. An integer argument wider than the conversion
// (an int64_t for %d) is a fault: that is the classic truncation bug. A *
// takes an int-sized or smaller integer. %lf is %f. Reals use LC_NUMERIC's
// decimal point and are always rounded to nearest, as snprintf rounds them
// in the default rounding mode: unlike glibc, the text does not change with
// the thread's rounding mode (XpThread's threads run with the x87 field set
// to truncation, and a value must print the same on every thread).
#pragma once

#include "sync/XpResult.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

template <class CharT>
class XpStringT;
using XpString = XpStringT<char16_t>;
using XpStringA = XpStringT<char>;

// One formatting argument: its kind, the byte size of the original integer
// type, and its value. Built implicitly from the caller's arguments.
struct XpFormatArg {
  enum class Kind : std::uint8_t { Signed, Unsigned, Real, Text16, Text8, Pointer };

  Kind kind;
  std::uint8_t size = 0;  // sizeof the integer type for Signed/Unsigned
  union {
    std::int64_t i;
    std::uint64_t u;
    double d;
    const char16_t* text16;
    const char* text8;
    const void* pointer;
  };

  template <class T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
  XpFormatArg(T v) {  // NOLINT: implicit on purpose
    using U = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
    size = static_cast<std::uint8_t>(sizeof(U));
    if constexpr (std::is_signed_v<U>) {
      kind = Kind::Signed;
      i = static_cast<std::int64_t>(v);
    } else {
      kind = Kind::Unsigned;
      u = static_cast<std::uint64_t>(v);
    }
  }
  XpFormatArg(double v) : kind(Kind::Real), d(v) {}
  XpFormatArg(float v) : kind(Kind::Real), d(v) {}
  XpFormatArg(const char16_t* v) : kind(Kind::Text16), text16(v) {}
  XpFormatArg(const char* v) : kind(Kind::Text8), text8(v) {}
  XpFormatArg(const XpString& v);
  XpFormatArg(const XpStringA& v);
  XpFormatArg(std::nullptr_t) : kind(Kind::Pointer), pointer(nullptr) {}
  template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char16_t> && !std::is_same_v<std::remove_cv_t<T>, char>)
  XpFormatArg(T* v) : kind(Kind::Pointer), pointer(v) {}
};

// A growable output buffer that starts in 256 units of inline storage, so
// short texts are formatted without touching the heap.
//
// When the heap refuses to grow it, the buffer keeps what it holds, drops
// every later append and reports Failed() until Clear(); XpFormatAppend
// then returns XpErrNoMemory. The text is not NUL-terminated.
template <class CharT>
class XpFormatBuffer {
 public:
  XpFormatBuffer() = default;
  XpFormatBuffer(const XpFormatBuffer&) = delete;
  XpFormatBuffer& operator=(const XpFormatBuffer&) = delete;
  ~XpFormatBuffer();

  void Append(CharT c) {
    if (size_ == capacity_ && !Grow(1)) return;
    data_[size_++] = c;
  }
  void Append(const CharT* s, std::size_t n);
  void AppendFill(CharT c, std::size_t n);

  const CharT* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  bool Failed() const { return failed_; }
  void Clear() {
    size_ = 0;
    failed_ = false;
  }

 private:
  bool Grow(std::size_t extra);

  CharT inline_[256];
  CharT* data_ = inline_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 256;
  bool failed_ = false;
};

extern template class XpFormatBuffer<char16_t>;
extern template class XpFormatBuffer<char>;

// Appends the formatted text to `out`. Returns XpOk, or XpErrFormat on a
// formatting fault, in which case what was appended so far stays in `out`
// (callers format into a scratch buffer and keep their text on a fault), or
// XpErrNoMemory when `out` could not grow (see XpFormatBuffer); a format
// fault is reported first.
[[nodiscard]] XpResult XpFormatAppend(XpFormatBuffer<char16_t>& out, const char16_t* format,
                                      std::span<const XpFormatArg> args);
[[nodiscard]] XpResult XpFormatAppend(XpFormatBuffer<char>& out, const char* format,
                                      std::span<const XpFormatArg> args);
