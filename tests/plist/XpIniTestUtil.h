// Helpers of the property-list tests: a compact, exact text form of a tree.
#pragma once

#include "plist/XpIniElement.h"

#include <ostream>
#include <string>

// gtest prints XpString as UTF-8 text.
inline void PrintTo(const XpString& s, std::ostream* os) { *os << '"' << s.ToUtf8() << '"'; }

namespace xptest {

// {key:value,...} for dictionaries in their key order, [a,b] for arrays,
// true/false, integers in decimal, reals with a point ("0.0", "1.5", "nan"),
// "text" for strings, <hex> for data and date(YYYY-MM-DD hh:mm:ss) or
// date(invalid). Every type reads differently, so equal dumps mean equal
// trees.
XpString DumpIni(const XpIniElement& node);

}  // namespace xptest
