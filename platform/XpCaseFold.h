// Unicode simple case folding (CaseFolding.txt, status C and S).
//
// Folding maps every letter to one representative so that texts differing only
// in letter case compare equal: 'A' and 'a', 'Σ', 'σ' and 'ς', 'K' and the
// Kelvin sign. Simple folding never changes a text's length in code points.
#pragma once

#include <string_view>

// The folded form of one code point; code points without folding map to
// themselves.
char32_t XpFoldCase(char32_t cp) noexcept;

// Compares two UTF-16 texts code point by code point after folding: negative,
// zero or positive. A lone surrogate compares as its own unit value.
int XpCompareFolded(std::u16string_view a, std::u16string_view b) noexcept;
