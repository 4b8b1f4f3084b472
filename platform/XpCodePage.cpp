// UTF-8 <-> UTF-16, the portable half of the code-page conversions.
#include "platform/XpCodePage.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// From 0x10000 upward a code point becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
// which gives 0xD83D and 0xDE00.
void AppendCodePoint(char32_t cp, std::u16string& out) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

}  // namespace

// Each maximal invalid subpart becomes one U+FFFD (the Unicode
// recommendation), so the output length stays predictable.
void XpUtf8ToUtf16(std::string_view in, std::u16string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  // Each input byte yields at most one UTF-16 unit (a 4-byte sequence yields 2), so in.size() more
  // units always suffice.
  out.reserve(out.size() + in.size());
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      out.push_back(c);
      ++p;
      continue;
    }
    int need;
    char32_t cp;
    // lo and hi bound only the first continuation byte. The lead byte narrows them to reject
    // overlong forms, encoded surrogates and values above U+10FFFF, and they reset to 80..BF after
    // it.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2, cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3, cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacement);
      ++p;
      continue;
    }
    ++p;
    bool ok = true;
    for (int i = 0; i < need; ++i) {
      // A bad or missing continuation byte is not consumed, so it is decoded again as the next
      // lead: E2 41 gives U+FFFD, then 'A'.
      if (p >= end || *p < lo || *p > hi) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (*p & 0x3F);
      ++p;
      lo = 0x80, hi = 0xBF;
    }
    if (ok) {
      AppendCodePoint(cp, out);
    } else {
      out.push_back(kReplacement);
    }
  }
}

void XpUtf16ToUtf8(std::u16string_view in, std::string& out) {
  // Three bytes per unit covers the worst case: a BMP unit needs at most 3, and a surrogate pair's
  // 2 units need 4.
  out.reserve(out.size() + in.size() * 3);
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
        ++i;
      } else {
        cp = kReplacement;  // lone surrogate
      }
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

