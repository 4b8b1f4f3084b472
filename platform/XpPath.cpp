// Path text and natural ordering: no file-system access here (see
// posix/XpPathPosix.cpp for folders and existence tests).
#include "platform/XpPath.h"

#include "platform/XpCaseFold.h"

#include <cstdint>
#include <string_view>

namespace {

using View = std::u16string_view;

// False for an empty string, so the Length() - 1 index is only read when there is at least one
// unit.
bool EndsWith(const XpString& s, char16_t c) { return !s.IsEmpty() && s[s.Length() - 1] == c; }

// Converts npos to -1 so callers can add 1 and get 0 (search from the start) when the character is
// absent.
int LastIndex(View s, char16_t c) {
  std::size_t i = s.rfind(c);
  return i == View::npos ? -1 : static_cast<int>(i);
}

// Prefix test in the style's case rule.
bool StartsWithPath(View text, View prefix, XpPathStyle style) {
  // A longer prefix can never match; this check also keeps substr below from returning a shorter
  // head that folded comparison might still rank.
  if (prefix.size() > text.size()) return false;
  View head = text.substr(0, prefix.size());
  return style == XpPathStyle::Windows ? XpCompareFolded(head, prefix) == 0 : head == prefix;
}

}  // namespace

std::string XpPathToNative(const XpString& path) { return path.ToUtf8(); }
XpString XpPathFromNative(std::string_view path) { return XpString::FromUtf8(path); }

// Both positions come from the right. For "/a.b/c" sep is 4 and dot is 2, so the dot is not after
// the separator and the result is empty.
XpString PathExtension(const XpString& path, XpPathStyle style) {
  int sep = path.ReverseFind(XpPathSeparator(style));
  int dot = path.ReverseFind(u'.');
  return dot > sep ? XpString(path.ToView().substr(static_cast<std::size_t>(dot))) : XpString();
}

// Trailing separators are stripped first: "/a/b/" becomes "/a/b", the last separator is at 2, and
// the result is "b". "/" strips to empty and gives empty.
XpString PathFileName(const XpString& path, XpPathStyle style) {
  const char16_t sep = XpPathSeparator(style);
  View v = path.ToView();
  while (!v.empty() && v.back() == sep) v.remove_suffix(1);
  return XpString(v.substr(static_cast<std::size_t>(LastIndex(v, sep) + 1)));
}

// For "/a/b/" the last separator is at 4, so substr(5) gives empty.
XpString PathLastComponent(const XpString& path, XpPathStyle style) {
  // Through a view: XpString::Mid at the end would give the whole text.
  return XpString(path.ToView().substr(static_cast<std::size_t>(path.ReverseFind(XpPathSeparator(style)) + 1)));
}

void SplitPath(const XpString& path, XpString* folder, XpString* title, XpString* extension,
               XpPathStyle style) {
  const char16_t sep = XpPathSeparator(style);
  View v = path.ToView();
  // The size > 1 test keeps "/" intact, so "/" gives folder "/" and an empty title rather than
  // all-empty outputs.
  if (v.size() > 1 && v.back() == sep) v.remove_suffix(1);
  int lastSep = LastIndex(v, sep);
  int lastDot = LastIndex(v, u'.');
  auto start = static_cast<std::size_t>(lastSep + 1);
  if (folder) *folder = XpString(v.substr(0, start));
  // A dot counts only when it lies after the last separator. For "/a/b.txt" lastSep is 2 and
  // lastDot is 4, so start is 3, the title is "b" and the extension is ".txt".
  if (lastDot > lastSep) {
    auto dot = static_cast<std::size_t>(lastDot);
    if (title) *title = XpString(v.substr(start, dot - start));
    if (extension) *extension = XpString(v.substr(dot));
  } else {
    if (title) *title = XpString(v.substr(start));
    if (extension) *extension = XpString();
  }
}

XpString PathFolder(const XpString& path, XpPathStyle style) {
  XpString folder;
  SplitPath(path, &folder, nullptr, nullptr, style);
  return folder;
}

XpString PathTitle(const XpString& path, XpPathStyle style) {
  XpString title;
  SplitPath(path, nullptr, &title, nullptr, style);
  return title;
}

XpString JoinPath(const XpString& first, const XpString& second, XpPathStyle style) {
  const char16_t sep = XpPathSeparator(style);
  XpString result = first;
  // An empty first adds no separator, so JoinPath("", "b") is "b", not "/b".
  if (!first.IsEmpty() && !EndsWith(first, sep)) result.Append(sep);
  View tail = second.ToView();
  // Only one leading separator is removed: JoinPath("/a", "//b") gives "/a//b".
  if (!tail.empty() && tail.front() == sep) tail.remove_prefix(1);
  result.Append(tail.data(), tail.size());
  return result;
}

void RemoveTrailingBackslash(XpString& path, XpPathStyle style) {
  if (EndsWith(path, XpPathSeparator(style))) path = path.Left(static_cast<int>(path.Length()) - 1);
}

void AddTrailingBackslash(XpString& path, XpPathStyle style) {
  if (!EndsWith(path, XpPathSeparator(style))) path.Append(XpPathSeparator(style));
}

int ComparePaths(const XpString& a, const XpString& b, XpPathStyle style) {
  // Copies are needed because AddTrailingBackslash works in place.
  XpString pa = a, pb = b;
  AddTrailingBackslash(pa, style);
  AddTrailingBackslash(pb, style);
  View va = pa.ToView(), vb = pb.ToView();
  // The trailing separator stops a name prefix from counting as containment: "/ab" and "/a" become
  // "/ab/" and "/a/", neither is a prefix of the other, so they are disjoint. "/a" and "/a/b" give
  // kPathInsideFirst.
  if (va.size() == vb.size() && StartsWithPath(va, vb, style)) return kPathsEqual;
  if (va.size() < vb.size() && StartsWithPath(vb, va, style)) return kPathInsideFirst;
  if (vb.size() < va.size() && StartsWithPath(va, vb, style)) return kPathInsideSecond;
  return kPathsDisjoint;
}

namespace {
// Exactly the UTF-16 units listed: tab through carriage return, space, next line, no-break space
// and the Unicode space separators. Surrogate pairs are never white space here.
bool IsWhiteSpace(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}
}  // namespace

XpString TrimLeadingSpace(const XpString& text) {
  std::size_t i = 0;
  while (i < text.Length() && IsWhiteSpace(text[i])) ++i;
  return XpString(text.ToView().substr(i));
}

XpString PathRoot(const XpString& path, XpPathStyle style) {
  View v = path.ToView();
  if (style == XpPathStyle::Posix) return !v.empty() && v.front() == u'/' ? XpString(u"/") : XpString();

  // UNC form. For "\\srv\share\x" serverEnd is 5 and shareEnd is 11, giving "\\srv\share". For
  // "\\srv\" the share is empty, so "\\srv" is returned. For "\\" or "\\srv" there is no further
  // "\", so the whole path is returned.
  if (v.substr(0, 2) == u"\\\\") {
    std::size_t serverEnd = v.find(u'\\', 2);
    if (serverEnd == View::npos) return path;  // "\\server" or "\\"
    std::size_t shareEnd = v.find(u'\\', serverEnd + 1);
    if (shareEnd == View::npos) shareEnd = v.size();
    if (shareEnd == serverEnd + 1) return XpString(v.substr(0, serverEnd));  // no share
    return XpString(v.substr(0, shareEnd));
  }
  if (!v.empty() && v.front() == u'\\') return XpString(u"\\");
  // The search starts at 1 because a leading "\" was handled above. A path starting with "." (such
  // as ".\x") has no root.
  if (!v.empty() && v.front() != u'.') {
    std::size_t sep = v.find(u'\\', 1);
    if (sep != View::npos) return XpString(v.substr(0, sep + 1));
  }
  return XpString();
}

const XpString& InvalidFileNameChars() {
  // A function-local static, so it is initialised once in a thread-safe way and lives until exit.
  static const XpString chars(u"\\/:,;*?\"<>|");
  return chars;
}

bool IsValidFileName(const XpString& name) {
  // An empty name contains none of the characters and is accepted.
  return name.ToView().find_first_of(InvalidFileNameChars().ToView()) == View::npos;
}

// ---- Natural order ----

namespace {

bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Combines a valid surrogate pair into one code point: high 0xD800 with low 0xDC00 gives 0x10000.
// A lone surrogate is returned as its own unit. *next always moves past what was read.
char32_t CodePointAt(View s, std::size_t i, std::size_t* next) {
  char16_t c = s[i];
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
    *next = i + 2;
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
  }
  *next = i + 1;
  return c;
}

// One element of the primary key: a digit run (by value) or a folded code
// point. A digit run sorts where the character '0' would.
struct Piece {
  bool number = false;
  char32_t cp = 0;
  // Points into the compared text, so a Piece must not outlive the strings passed to
  // CompareNatural.
  View digits;      // the run without leading zeros
  // The full run length, zeros included; CompareNatural uses it only for its tie-break.
  std::size_t runLength = 0;
};

Piece NextPiece(View s, std::size_t* i) {
  Piece p;
  // A run is taken whole: "007" gives digits "7" with runLength 3, and "000" gives empty digits
  // with runLength 3. Setting cp to '0' makes "a!" sort before "a5", because '!' is below '0'.
  if (IsAsciiDigit(s[*i])) {
    std::size_t start = *i;
    while (*i < s.size() && IsAsciiDigit(s[*i])) ++*i;
    View run = s.substr(start, *i - start);
    std::size_t nz = run.find_first_not_of(u'0');
    p.number = true;
    p.cp = u'0';
    p.digits = nz == View::npos ? View() : run.substr(nz);
    p.runLength = run.size();
    return p;
  }
  // Non-digits advance by one code point, so a surrogate pair compares as a single folded
  // character.
  p.cp = XpFoldCase(CodePointAt(s, *i, i));
  return p;
}

int ComparePieces(const Piece& a, const Piece& b) {
  if (a.cp != b.cp) return a.cp < b.cp ? -1 : 1;
  if (a.number != b.number) return a.number ? -1 : 1;  // cp differs then; kept for safety
  if (!a.number) return 0;
  // Leading zeros are already stripped, so a shorter digit string is the smaller number: "9" comes
  // before "10". Comparing text rather than parsed values means runs of any length cannot
  // overflow.
  if (a.digits.size() != b.digits.size()) return a.digits.size() < b.digits.size() ? -1 : 1;
  int c = a.digits.compare(b.digits);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int CompareNatural(const XpString& a, const XpString& b) {
  View va = a.ToView(), vb = b.ToView();
  std::size_t i = 0, j = 0;
  int zeros = 0;  // first difference in run lengths: more leading zeros first
  // The loop stops when either text runs out. Whatever remains makes that text sort later, so
  // "img" comes before "img2".
  while (i < va.size() && j < vb.size()) {
    Piece pa = NextPiece(va, &i);
    Piece pb = NextPiece(vb, &j);
    if (int c = ComparePieces(pa, pb)) return c;
    // "a01" against "a1": the digit pieces compare equal, the run lengths are 2 and 1, so zeros
    // becomes -1 and is returned once both texts end equal.
    if (zeros == 0 && pa.number && pa.runLength != pb.runLength) zeros = pa.runLength > pb.runLength ? -1 : 1;
  }
  if (i < va.size()) return 1;
  if (j < vb.size()) return -1;
  if (zeros != 0) return zeros;
  // Only texts that are equal piece by piece reach this point, for example "A" and "a". Ordinal
  // order separates them, so 0 means the texts are identical.
  int c = a.Compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
