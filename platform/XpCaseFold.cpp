/*
 * Folds code points through a table sorted by source code point, with a fast path for ASCII
 * letters, and compares UTF-16 texts by decoding both to code points and folding each side before
 * comparing. The table's order is checked at compile time, and the binary search in XpFoldCase
 * depends on that order.
 */
#include "platform/XpCaseFold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

struct FoldPair {
  std::uint32_t from;
  std::uint32_t to;
};

constexpr FoldPair kFolds[] = {
#include "platform/XpCaseFoldTable.inc"
};

static_assert(std::is_sorted(std::begin(kFolds), std::end(kFolds),
                             [](const FoldPair& a, const FoldPair& b) { return a.from < b.from; }));

char32_t NextCodePoint(std::u16string_view s, std::size_t& i) {
  char32_t c = s[i++];
  // Only a high surrogate followed by a low one forms a pair; any other unit is returned as it
  // stands.
  if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
  }
  return c;
}

}  // namespace

char32_t XpFoldCase(char32_t cp) noexcept {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  const auto* it = std::lower_bound(std::begin(kFolds), std::end(kFolds), cp,
                                    [](const FoldPair& p, char32_t v) { return p.from < v; });
  return (it != std::end(kFolds) && it->from == cp) ? it->to : cp;
}

int XpCompareFolded(std::u16string_view a, std::u16string_view b) noexcept {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x = XpFoldCase(NextCodePoint(a, i));
    char32_t y = XpFoldCase(NextCodePoint(b, j));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text is a folded prefix of the other, the longer one sorts after it.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}
