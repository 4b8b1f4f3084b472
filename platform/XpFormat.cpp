// The formatter behind XpString::Format and XpStringA::Format.
//
// One template serves both character types. Integers are converted here.
// e/E/f/g/G take std::to_chars, which the standard defines as printf in the
// "C" locale; '#' and the locale's decimal point are applied here.
#include "platform/XpFormat.h"

#include "platform/XpCodePage.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <langinfo.h>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// XpFormatBuffer

template <class CharT>
XpFormatBuffer<CharT>::~XpFormatBuffer() {
  if (data_ != inline_) std::free(data_);
}

template <class CharT>
bool XpFormatBuffer<CharT>::Grow(std::size_t extra) {
  if (failed_) return false;
  constexpr std::size_t kMaxUnits = PTRDIFF_MAX / sizeof(CharT);
  if (extra > kMaxUnits - size_) {
    failed_ = true;
    return false;
  }
  std::size_t wanted = size_ + extra;
  std::size_t capacity = capacity_ <= kMaxUnits / 2 ? capacity_ * 2 : kMaxUnits;
  if (capacity < wanted) capacity = wanted;
  CharT* grown;
  if (data_ == inline_) {
    grown = static_cast<CharT*>(std::malloc(capacity * sizeof(CharT)));
    if (grown != nullptr) std::memcpy(grown, inline_, size_ * sizeof(CharT));
  } else {
    grown = static_cast<CharT*>(std::realloc(data_, capacity * sizeof(CharT)));
  }
  if (grown == nullptr) {
    failed_ = true;
    return false;
  }
  data_ = grown;
  capacity_ = capacity;
  return true;
}

template <class CharT>
void XpFormatBuffer<CharT>::Append(const CharT* s, std::size_t n) {
  if (n > capacity_ - size_ && !Grow(n)) return;
  std::memcpy(data_ + size_, s, n * sizeof(CharT));
  size_ += n;
}

template <class CharT>
void XpFormatBuffer<CharT>::AppendFill(CharT c, std::size_t n) {
  if (n > capacity_ - size_ && !Grow(n)) return;
  std::fill_n(data_ + size_, n, c);
  size_ += n;
}

template class XpFormatBuffer<char16_t>;
template class XpFormatBuffer<char>;

// ---------------------------------------------------------------------------
// The formatter

namespace {

enum class Length : std::uint8_t { None, H, L, LL, I32, I64, Z };

struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  int width = 0;
  int precision = -1;  // -1: none
  Length length = Length::None;
};

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the digits of `v` so that they end at `end`; returns their start.
template <class CharT>
CharT* WriteDecimal(std::uint64_t v, CharT* end) {
  while (v >= 100) {
    const char* pair = kDigitPairs + (v % 100) * 2;
    v /= 100;
    *--end = static_cast<CharT>(pair[1]);
    *--end = static_cast<CharT>(pair[0]);
  }
  if (v >= 10) {
    const char* pair = kDigitPairs + v * 2;
    *--end = static_cast<CharT>(pair[1]);
    *--end = static_cast<CharT>(pair[0]);
  } else {
    *--end = static_cast<CharT>('0' + v);
  }
  return end;
}

template <class CharT>
CharT* WriteHex(std::uint64_t v, CharT* end, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    *--end = static_cast<CharT>(digits[v & 15]);
    v >>= 4;
  } while (v != 0);
  return end;
}

template <class CharT>
CharT* WriteOctal(std::uint64_t v, CharT* end) {
  do {
    *--end = static_cast<CharT>('0' + (v & 7));
    v >>= 3;
  } while (v != 0);
  return end;
}

// Bits of the C type a length modifier names for an integer conversion.
int LengthBits(Length length) {
  switch (length) {
    case Length::H:
      return 16;
    case Length::None:
    case Length::I32:
      return 32;
    case Length::L:
      return static_cast<int>(sizeof(long) * CHAR_BIT);
    case Length::Z:
      return static_cast<int>(sizeof(std::size_t) * CHAR_BIT);
    case Length::LL:
    case Length::I64:
      return 64;
  }
  return 32;
}

bool IsInteger(const XpFormatArg& arg) {
  return arg.kind == XpFormatArg::Kind::Signed || arg.kind == XpFormatArg::Kind::Unsigned;
}

// The bits of an integer argument as a 64-bit pattern (signed ones sign-extended).
std::uint64_t RawBits(const XpFormatArg& arg) {
  return arg.kind == XpFormatArg::Kind::Signed ? static_cast<std::uint64_t>(arg.i) : arg.u;
}

// A character-sized argument (char, signed char) passed to a byte conversion
// stands for its bits, as the C promotion to unsigned char would have it.
std::int64_t ByteValue(const XpFormatArg& arg) {
  if (arg.kind == XpFormatArg::Kind::Signed && arg.size == 1) return static_cast<unsigned char>(arg.i);
  return arg.kind == XpFormatArg::Kind::Signed ? arg.i : static_cast<std::int64_t>(arg.u);
}

std::int64_t CodePointValue(const XpFormatArg& arg) {
  if (arg.kind == XpFormatArg::Kind::Signed) return arg.i;
  return arg.u > 0x7FFFFFFF ? -1 : static_cast<std::int64_t>(arg.u);
}

template <class CharT>
std::size_t TextLength(const CharT* s, std::size_t max) {
  if constexpr (sizeof(CharT) == 1) {
    return strnlen(s, max);
  } else {
    std::size_t n = 0;
    while (n < max && s[n] != 0) ++n;
    return n;
  }
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

template <class CharT>
class Formatter {
 public:
  Formatter(XpFormatBuffer<CharT>& out, std::span<const XpFormatArg> args) : out_(out), args_(args) {}

  bool Run(const CharT* format);

 private:
  const XpFormatArg* Take() { return next_ < args_.size() ? &args_[next_++] : nullptr; }
  bool TakeStar(int& value);
  static bool ParseNumber(const CharT*& p, int& value);

  bool FormatInteger(const Spec& spec, CharT conv);
  bool FormatReal(const Spec& spec, CharT conv);
  bool FormatChar(const Spec& spec);
  bool FormatText(const Spec& spec);
  bool FormatPointer(const Spec& spec);

  void WriteNumber(const Spec& spec, std::uint64_t magnitude, CharT sign, int base, bool upper, bool hexPrefix);
  void PadBefore(const Spec& spec, std::size_t units) {
    if (!spec.left && static_cast<std::size_t>(spec.width) > units) out_.AppendFill(' ', spec.width - units);
  }
  void PadAfter(const Spec& spec, std::size_t units) {
    if (spec.left && static_cast<std::size_t>(spec.width) > units) out_.AppendFill(' ', spec.width - units);
  }
  void WriteField(const Spec& spec, const CharT* s, std::size_t n) {
    PadBefore(spec, n);
    out_.Append(s, n);
    PadAfter(spec, n);
  }
  void AppendAscii(const char* s, std::size_t n);
  void WriteReal(const Spec& spec, const char* text, std::size_t len, bool finite);

  XpFormatBuffer<CharT>& out_;
  std::span<const XpFormatArg> args_;
  std::size_t next_ = 0;
};

template <class CharT>
bool Formatter<CharT>::ParseNumber(const CharT*& p, int& value) {
  std::int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    if (v > INT_MAX) return false;
    ++p;
  }
  value = static_cast<int>(v);
  return true;
}

template <class CharT>
bool Formatter<CharT>::TakeStar(int& value) {
  const XpFormatArg* arg = Take();
  if (arg == nullptr || !IsInteger(*arg) || arg->size > sizeof(int)) return false;
  value = static_cast<int>(static_cast<std::uint32_t>(RawBits(*arg)));
  return true;
}

template <class CharT>
bool Formatter<CharT>::Run(const CharT* p) {
  for (;;) {
    const CharT* run = p;
    if constexpr (sizeof(CharT) == 1) {
      p = strchrnul(p, '%');
    } else {
      while (*p != 0 && *p != '%') ++p;
    }
    if (p != run) out_.Append(run, static_cast<std::size_t>(p - run));
    if (*p == 0) break;
    ++p;  // '%'
    if (*p == '%') {
      out_.Append('%');
      ++p;
      continue;
    }

    Spec spec;
    for (;; ++p) {
      if (*p == '-') spec.left = true;
      else if (*p == '+') spec.plus = true;
      else if (*p == ' ') spec.space = true;
      else if (*p == '#') spec.alt = true;
      else if (*p == '0') spec.zero = true;
      else break;
    }
    if (*p == '*') {
      ++p;
      int w;
      if (!TakeStar(w) || w == INT_MIN) return false;
      if (w < 0) {
        spec.left = true;
        w = -w;
      }
      spec.width = w;
    } else if (!ParseNumber(p, spec.width)) {
      return false;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        int prec;
        if (!TakeStar(prec)) return false;
        spec.precision = prec < 0 ? -1 : prec;
      } else if (!ParseNumber(p, spec.precision)) {
        return false;
      }
    }
    switch (*p) {
      case 'h':
        spec.length = Length::H;
        ++p;
        break;
      case 'l':
        ++p;
        if (*p == 'l') {
          spec.length = Length::LL;
          ++p;
        } else {
          spec.length = Length::L;
        }
        break;
      case 'z':
        spec.length = Length::Z;
        ++p;
        break;
      case 'I':
        if (p[1] == '3' && p[2] == '2') {
          spec.length = Length::I32;
        } else if (p[1] == '6' && p[2] == '4') {
          spec.length = Length::I64;
        } else {
          return false;
        }
        p += 3;
        break;
      default:
        break;
    }

    const CharT conv = *p++;
    bool ok;
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        ok = FormatInteger(spec, conv);
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G':
        ok = FormatReal(spec, conv);
        break;
      case 'c':
        ok = FormatChar(spec);
        break;
      case 's':
        ok = FormatText(spec);
        break;
      case 'p':
        ok = FormatPointer(spec);
        break;
      default:  // unknown conversion, %n, hh, j, t, L, a lone '%' at the end, ...
        ok = false;
        break;
    }
    if (!ok) return false;
  }
  return next_ == args_.size();
}

// [spaces][sign][0x][zeros][digits][spaces], the layout of C's integers.
template <class CharT>
void Formatter<CharT>::WriteNumber(const Spec& spec, std::uint64_t magnitude, CharT sign, int base, bool upper,
                                   bool hexPrefix) {
  CharT buffer[24];
  CharT* end = buffer + 24;
  CharT* digits = end;
  if (magnitude != 0 || spec.precision != 0) {
    if (base == 10) digits = WriteDecimal(magnitude, end);
    else if (base == 16) digits = WriteHex(magnitude, end, upper);
    else digits = WriteOctal(magnitude, end);
  }
  const std::size_t digitCount = static_cast<std::size_t>(end - digits);
  std::size_t zeros = spec.precision > 0 && static_cast<std::size_t>(spec.precision) > digitCount
                          ? spec.precision - digitCount
                          : 0;
  if (base == 8 && spec.alt && zeros == 0 && (digitCount == 0 || *digits != '0')) zeros = 1;
  CharT prefix[3];
  std::size_t prefixCount = 0;
  if (sign != 0) prefix[prefixCount++] = sign;
  if (hexPrefix) {
    prefix[prefixCount++] = '0';
    prefix[prefixCount++] = upper ? 'X' : 'x';
  }
  std::size_t total = prefixCount + zeros + digitCount;
  if (spec.zero && !spec.left && spec.precision < 0 && static_cast<std::size_t>(spec.width) > total) {
    zeros += spec.width - total;
    total = spec.width;
  }
  PadBefore(spec, total);
  if (prefixCount != 0) out_.Append(prefix, prefixCount);
  if (zeros != 0) out_.AppendFill('0', zeros);
  out_.Append(digits, digitCount);
  PadAfter(spec, total);
}

template <class CharT>
bool Formatter<CharT>::FormatInteger(const Spec& spec, CharT conv) {
  const XpFormatArg* arg = Take();
  if (arg == nullptr || !IsInteger(*arg)) return false;
  const int bits = LengthBits(spec.length);
  // An int or smaller fits any conversion; a wider one must not be cut.
  if (arg->size > sizeof(int) && arg->size * CHAR_BIT > bits) return false;

  // Convert to the C type the length names: keep its low bits, then
  // sign-extend for d and i.
  const int drop = 64 - bits;
  const std::uint64_t value = RawBits(*arg) << drop >> drop;
  if (conv == 'd' || conv == 'i') {
    const std::int64_t v = static_cast<std::int64_t>(value << drop) >> drop;
    const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    const CharT sign = v < 0 ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
    WriteNumber(spec, magnitude, sign, 10, false, false);
  } else if (conv == 'u') {
    WriteNumber(spec, value, 0, 10, false, false);
  } else if (conv == 'o') {
    WriteNumber(spec, value, 0, 8, false, false);
  } else {
    WriteNumber(spec, value, 0, 16, conv == 'X', spec.alt && value != 0);
  }
  return true;
}

template <class CharT>
void Formatter<CharT>::AppendAscii(const char* s, std::size_t n) {
  if constexpr (sizeof(CharT) == 1) {
    out_.Append(s, n);
  } else {
    bool ascii = true;
    for (std::size_t k = 0; k < n; ++k) ascii &= static_cast<unsigned char>(s[k]) < 0x80;
    if (!ascii) {  // a locale's decimal point may be outside ASCII
      std::u16string wide;
      XpAnsiToUtf16(std::string_view(s, n), wide);
      out_.Append(wide.data(), wide.size());
      return;
    }
    CharT chunk[64];
    while (n != 0) {
      const std::size_t m = std::min(n, sizeof(chunk) / sizeof(chunk[0]));
      for (std::size_t k = 0; k < m; ++k) chunk[k] = static_cast<CharT>(s[k]);
      out_.Append(chunk, m);
      s += m;
      n -= m;
    }
  }
}

namespace {

// printf's e/f/g digits for a finite or non-finite value, '#' included, in
// the "C" locale and always rounded to nearest. Returns the end, or null when
// [first, last) is too small.
char* ConvertReal(char* first, char* last, double v, char conv, int precision, bool alt) {
  if (!std::isfinite(v) || (conv == 'g' && !alt)) {
    const auto r = std::to_chars(first, last, v, std::chars_format::general, precision);
    return r.ec == std::errc() ? r.ptr : nullptr;
  }
  // Adds the point that '#' promises when no digit follows it: after the
  // first digit of a mantissa, or at the end of a fixed number.
  auto forcePoint = [last](char* begin, char* end, bool scientific) -> char* {
    if (end == last) return nullptr;
    char* at = end;
    if (scientific) {
      at = begin + (*begin == '-' ? 2 : 1);
      std::memmove(at + 1, at, static_cast<std::size_t>(end - at));
    }
    *at = '.';
    return end + 1;
  };
  if (conv == 'f' || conv == 'e') {
    const bool scientific = conv == 'e';
    const auto r = std::to_chars(first, last, v,
                                 scientific ? std::chars_format::scientific : std::chars_format::fixed, precision);
    if (r.ec != std::errc()) return nullptr;
    return alt && precision == 0 ? forcePoint(first, r.ptr, scientific) : r.ptr;
  }
  // %#g: the style %g would choose, keeping trailing zeros. The exponent is
  // the one after rounding to P significant digits.
  const int p = precision == 0 ? 1 : precision;
  const auto sci = std::to_chars(first, last, v, std::chars_format::scientific, p - 1);
  if (sci.ec != std::errc()) return nullptr;
  const char* e = sci.ptr;
  while (*--e != 'e') {
  }
  int x = 0;  // the output is not NUL-terminated: parse up to its end
  for (const char* d = e + 2; d != sci.ptr; ++d) x = x * 10 + (*d - '0');
  if (e[1] == '-') x = -x;
  if (p > x && x >= -4) {
    const auto r = std::to_chars(first, last, v, std::chars_format::fixed, p - 1 - x);
    if (r.ec != std::errc()) return nullptr;
    return p - 1 - x == 0 ? forcePoint(first, r.ptr, false) : r.ptr;
  }
  return p - 1 == 0 ? forcePoint(first, sci.ptr, true) : sci.ptr;
}

}  // namespace

// The digits never follow the thread's rounding mode, unlike glibc's printf:
// XpThread sets the x87 rounding field to truncation on its threads, and the
// same value must print the same on every thread.
template <class CharT>
bool Formatter<CharT>::FormatReal(const Spec& spec, CharT conv) {
  if (spec.length != Length::None && spec.length != Length::L) return false;  // %lf is %f, as in C
  const XpFormatArg* arg = Take();
  if (arg == nullptr || arg->kind != XpFormatArg::Kind::Real) return false;
  const double v = arg->d;
  const int precision = spec.precision < 0 ? 6 : spec.precision;

  // Sign, up to 309 integer digits, the point, the precision's digits and an
  // exponent; width is ours, so a huge width needs no huge scratch buffer.
  char local[512];
  const std::size_t need = 340 + static_cast<std::size_t>(precision);
  char* buf = local;
  if (need > sizeof(local)) {
    buf = static_cast<char*>(std::malloc(need));
    if (buf == nullptr) {
      // A request no buffer can meet marks `out_` failed, so the caller
      // sees XpErrNoMemory once the rest of the format is checked.
      out_.AppendFill('?', static_cast<std::size_t>(-1));
      return true;
    }
  }
  char* p = buf;
  if (!std::signbit(v) && (spec.plus || spec.space)) *p++ = spec.plus ? '+' : ' ';
  const char lower = static_cast<char>(conv == 'E' || conv == 'G' ? conv - 'A' + 'a' : conv);
  char* end = ConvertReal(p, buf + need - 1, v, lower, precision, spec.alt);
  if (end == nullptr) {
    if (buf != local) std::free(buf);
    return false;
  }
  if (lower != static_cast<char>(conv)) {
    for (char* c = p; c != end; ++c) {
      if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    }
  }
  // The locale's decimal point, as printf prints it (one byte in practice).
  const char* radix = nl_langinfo(RADIXCHAR);
  if (radix[0] != '\0' && radix[0] != '.' && radix[1] == '\0') {
    for (char* c = p; c != end; ++c) {
      if (*c == '.') *c = radix[0];
    }
  }
  WriteReal(spec, buf, static_cast<std::size_t>(end - buf), std::isfinite(v));
  if (buf != local) std::free(buf);
  return true;
}

template <class CharT>
void Formatter<CharT>::WriteReal(const Spec& spec, const char* text, std::size_t len, bool finite) {
  const std::size_t width = static_cast<std::size_t>(spec.width);
  if (spec.zero && !spec.left && width > len && finite) {
    // Zeros go between the sign and the digits; inf and nan pad with spaces.
    const std::size_t signCount = (text[0] == '-' || text[0] == '+' || text[0] == ' ') ? 1 : 0;
    AppendAscii(text, signCount);
    out_.AppendFill('0', width - len);
    AppendAscii(text + signCount, len - signCount);
  } else {
    PadBefore(spec, len);
    AppendAscii(text, len);
    PadAfter(spec, len);
  }
}

template <class CharT>
bool Formatter<CharT>::FormatChar(const Spec& spec) {
  if (spec.length != Length::None && spec.length != Length::H && spec.length != Length::L) return false;
  const XpFormatArg* arg = Take();
  if (arg == nullptr || !IsInteger(*arg) || arg->size > sizeof(int)) return false;

  // The "native" width is a code point in UTF-16 formats and a byte in 8-bit
  // ones; h (in UTF-16) and l (in 8-bit) name the other width, converted
  // through the code page.
  const bool byteWidth = sizeof(CharT) == 1 ? spec.length != Length::L : spec.length == Length::H;
  if (byteWidth) {
    const std::int64_t v = ByteValue(*arg);
    if (v < 0 || v > 0xFF) return false;
    const char byte = static_cast<char>(v);
    if constexpr (sizeof(CharT) == 1) {
      WriteField(spec, &byte, 1);
    } else {
      std::u16string wide;
      XpAnsiToUtf16(std::string_view(&byte, 1), wide);
      WriteField(spec, wide.data(), wide.size());
    }
    return true;
  }

  const std::int64_t cp = CodePointValue(*arg);
  if (cp < 0 || cp > 0x10FFFF) return false;
  char16_t units[2];
  std::size_t count = 1;
  if (cp > 0xFFFF) {
    units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    count = 2;
  } else {
    units[0] = static_cast<char16_t>(cp);
  }
  if constexpr (sizeof(CharT) == 2) {
    WriteField(spec, units, count);
  } else {
    std::string narrow;
    XpUtf16ToAnsi(std::u16string_view(units, count), narrow);
    WriteField(spec, narrow.data(), narrow.size());
  }
  return true;
}

// Text of the other width, converted through the code page and cut to
// `precision` units (-1: no limit) without splitting a character.
std::u16string ConvertText(const char* s, std::size_t n, int precision) {
  std::u16string wide;
  XpAnsiToUtf16(std::string_view(s, n), wide);
  if (precision >= 0 && wide.size() > static_cast<std::size_t>(precision)) {
    std::size_t count = static_cast<std::size_t>(precision);
    if (count != 0 && IsHighSurrogate(wide[count - 1])) --count;
    wide.resize(count);
  }
  return wide;
}

std::string ConvertText(const char16_t* s, std::size_t n, int precision) {
  std::string narrow;
  if (precision < 0) {
    XpUtf16ToAnsi(std::u16string_view(s, n), narrow);
    return narrow;
  }
  // One character at a time, so that a multi-byte character that does not
  // fit whole is left out in any code page.
  std::string piece;
  for (std::size_t k = 0; k < n;) {
    const std::size_t units = IsHighSurrogate(s[k]) && k + 1 < n ? 2 : 1;
    piece.clear();
    XpUtf16ToAnsi(std::u16string_view(s + k, units), piece);
    if (narrow.size() + piece.size() > static_cast<std::size_t>(precision)) break;
    narrow += piece;
    k += units;
  }
  return narrow;
}

template <class CharT>
bool Formatter<CharT>::FormatText(const Spec& spec) {
  if (spec.length != Length::None && spec.length != Length::H && spec.length != Length::L) return false;
  const XpFormatArg* arg = Take();
  if (arg == nullptr) return false;
  const bool wantNarrow = sizeof(CharT) == 1 ? spec.length != Length::L : spec.length == Length::H;
  const XpFormatArg::Kind want = wantNarrow ? XpFormatArg::Kind::Text8 : XpFormatArg::Kind::Text16;
  if (arg->kind != want) return false;

  const std::size_t maxUnits =
      spec.precision < 0 ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(spec.precision);
  const bool sameWidth = (sizeof(CharT) == 1) == wantNarrow;
  const void* raw = wantNarrow ? static_cast<const void*>(arg->text8) : static_cast<const void*>(arg->text16);

  if (raw == nullptr) {
    // As glibc: "(null)" unless the precision is too short for all of it.
    static constexpr CharT kNull[] = {'(', 'n', 'u', 'l', 'l', ')'};
    if (spec.precision >= 0 && spec.precision < 6) WriteField(spec, kNull, 0);
    else WriteField(spec, kNull, 6);
    return true;
  }

  if (sameWidth) {
    const CharT* s = static_cast<const CharT*>(raw);
    std::size_t n = TextLength(s, maxUnits);
    if constexpr (sizeof(CharT) == 2) {
      // Precision cut right after a high surrogate: drop it rather than
      // write half a pair (the unit past the precision is not ours to read).
      if (n == maxUnits && n != 0 && IsHighSurrogate(s[n - 1])) --n;
    }
    WriteField(spec, s, n);
    return true;
  }

  if constexpr (sizeof(CharT) == 2) {
    // One UTF-16 unit takes at most 4 bytes in any code page, so that many
    // bytes are enough to fill the precision.
    const std::size_t limit = maxUnits > static_cast<std::size_t>(-1) / 8 ? maxUnits : maxUnits * 4 + 4;
    const std::u16string wide = ConvertText(arg->text8, TextLength(arg->text8, limit), spec.precision);
    WriteField(spec, wide.data(), wide.size());
  } else {
    const std::string narrow = ConvertText(arg->text16, TextLength(arg->text16, maxUnits), spec.precision);
    WriteField(spec, narrow.data(), narrow.size());
  }
  return true;
}

template <class CharT>
bool Formatter<CharT>::FormatPointer(const Spec& spec) {
  if (spec.length != Length::None) return false;
  const XpFormatArg* arg = Take();
  if (arg == nullptr || arg->kind != XpFormatArg::Kind::Pointer) return false;
  if (arg->pointer == nullptr) {
    static constexpr CharT kNil[] = {'(', 'n', 'i', 'l', ')'};
    WriteField(spec, kNil, 5);
    return true;
  }
  // glibc prints a pointer as %#lx that honours the + and space flags.
  const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(arg->pointer));
  const CharT sign = spec.plus ? '+' : spec.space ? ' ' : 0;
  WriteNumber(spec, value, sign, 16, false, true);
  return true;
}

template <class CharT>
XpResult FormatAppend(XpFormatBuffer<CharT>& out, const CharT* format, std::span<const XpFormatArg> args) {
  if (format == nullptr) return XpErrFormat;
  Formatter<CharT> formatter(out, args);
  if (!formatter.Run(format)) return XpErrFormat;
  return out.Failed() ? XpErrNoMemory : XpOk;
}

}  // namespace

XpResult XpFormatAppend(XpFormatBuffer<char16_t>& out, const char16_t* format, std::span<const XpFormatArg> args) {
  return FormatAppend(out, format, args);
}

XpResult XpFormatAppend(XpFormatBuffer<char>& out, const char* format, std::span<const XpFormatArg> args) {
  return FormatAppend(out, format, args);
}
