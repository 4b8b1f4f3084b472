// Path text, special folders, existence tests and natural ordering.
//
// The text functions take paths apart and put them together without touching
// the file system. They work in one separator style: POSIX ("/", the
// default, what this system's own paths use) or Windows ("\" only, for paths
// written by or for Windows; forward slashes are then ordinary characters).
// Names that say "Backslash" mean the style's separator. They never fail.
//
// Case: Windows-style comparisons ignore letter case (simple case folding),
// POSIX-style ones do not, because there "/a/B" and "/a/b" are two folders.
//
// File-system names are converted between XpString and bytes as UTF-8
// whatever the locale, as the file classes do (XpFile.h): XpPathToNative and
// XpPathFromNative below.
//
// Thread safety: every function is reentrant except the display-name cache
// of ToDisplayPath, which is built once under a lock and then only read.
#pragma once

#include "platform/XpString.h"

#include <string>
#include <string_view>

enum class XpPathStyle {
  Posix,    // "/"
  Windows,  // "\"
};

// The separator of a style.
constexpr char16_t XpPathSeparator(XpPathStyle style) noexcept {
  return style == XpPathStyle::Windows ? u'\\' : u'/';
}

// Path <-> file-system bytes.
std::string XpPathToNative(const XpString& path);
XpString XpPathFromNative(std::string_view path);

// ---- Path text ----

// From the last "." after the last separator, the dot included; empty when
// there is none. "archive.tar.gz" gives ".gz", ".profile" gives ".profile".
XpString PathExtension(const XpString& path, XpPathStyle style = XpPathStyle::Posix);
// The text after the last separator once trailing separators are removed:
// "/a/b/" gives "b". The whole text when there is no separator.
XpString PathFileName(const XpString& path, XpPathStyle style = XpPathStyle::Posix);
// The text after the last separator: "/a/b/" gives empty.
XpString PathLastComponent(const XpString& path, XpPathStyle style = XpPathStyle::Posix);
// Splits a path; each output may be null. One trailing separator is dropped
// first when the path is longer than one character. folder = everything up
// to and including the last separator (empty when none); extension = from the
// last "." after it, dot included (else empty); title = the text between.
// "/a/b.txt/" gives "/a/", "b", ".txt".
void SplitPath(const XpString& path, XpString* folder, XpString* title, XpString* extension,
               XpPathStyle style = XpPathStyle::Posix);
// SplitPath's folder (ends with the separator, or is empty) and title.
XpString PathFolder(const XpString& path, XpPathStyle style = XpPathStyle::Posix);
XpString PathTitle(const XpString& path, XpPathStyle style = XpPathStyle::Posix);
// first + one separator (none when first is empty or already ends with one)
// + second without one leading separator. JoinPath("/a", "") is "/a/".
XpString JoinPath(const XpString& first, const XpString& second,
                  XpPathStyle style = XpPathStyle::Posix);
// In place: drop one final separator / append one unless already there.
// RemoveTrailingBackslash turns "/" into "" (the caller keeps the root).
void RemoveTrailingBackslash(XpString& path, XpPathStyle style = XpPathStyle::Posix);
void AddTrailingBackslash(XpString& path, XpPathStyle style = XpPathStyle::Posix);

// Relation of two paths, both taken with a trailing separator:
inline constexpr int kPathsDisjoint = 3;  // neither holds the other
inline constexpr int kPathsEqual = 2;
inline constexpr int kPathInsideFirst = 1;   // b lies inside a
inline constexpr int kPathInsideSecond = 0;  // a lies inside b
int ComparePaths(const XpString& a, const XpString& b, XpPathStyle style = XpPathStyle::Posix);

// The text without its leading white space (Unicode space separators and
// the control white space characters).
XpString TrimLeadingSpace(const XpString& text);

// POSIX: "/" for an absolute path, empty for a relative one.
// Windows: "\\server\share" of a UNC path (as far as present: "\\server",
// "\\"); "\" for a path starting with one "\"; for a path not starting with
// "." that holds a "\" after its first character, everything up to and
// including its first "\" ("C:\dir\f" gives "C:\"); otherwise empty.
XpString PathRoot(const XpString& path, XpPathStyle style = XpPathStyle::Posix);

// False when the name holds any of InvalidFileNameChars(). The same set in
// both styles: names stay portable to Windows, and "," and ";" are refused
// for the suite's own list formats.
bool IsValidFileName(const XpString& name);
// The 11 characters \ / : , ; * ? " < > |
const XpString& InvalidFileNameChars();

// ---- Special folders ----

// Kinds of GetSystemFolder.
enum XpSystemFolderKind : int {
  kFolderTemp = 0,            // $TMPDIR or /tmp, with a trailing "/"
  kFolderPictures = 1,        // XDG user dirs
  kFolderVideos = 2,
  kFolderMusic = 3,
  kFolderDocuments = 4,
  kFolderDesktop = 5,
  kFolderSharedPictures = 6,  // /srv/orvo/Pictures
  kFolderSharedVideos = 7,    // /srv/orvo/Videos
  kFolderSharedMusic = 8,     // /srv/orvo/Music
  kFolderSharedDocuments = 9, // /srv/orvo/Documents
  kFolderAppData = 10,        // $XDG_DATA_HOME or ~/.local/share
  kFolderProgram = 11,        // the running program's folder, trailing "/"
  kFolderProgramFile = 12,    // the running program (/proc/self/exe)
  kFolderProfile = 13,        // $HOME
  kFolderCommonAppData = 14,  // /var/lib/orvo
};

// The folder of a kind, without a trailing "/" except for kinds 0 and 11.
// Empty for an unknown kind or when the folder cannot be found (no HOME, an
// unresolvable executable). With `create`, missing folders are created with
// their parents (mode 0700 for per-user folders, 0755 for shared ones); if
// that fails the result is empty.
XpString GetSystemFolder(int kind, bool create);
// Kinds 1..9: the folder's name as the user sees it (the last component of
// the localized XDG folder, else the English name); other kinds: empty.
XpString GetSystemFolderDisplayName(int kind);
// Replaces the first of the folders of kinds 1..9 that starts `path` (and is
// followed by "/" or the end) with its display name; else `path` unchanged.
// The folders and names are read once per process.
XpString ToDisplayPath(const XpString& path);
// JoinPath of kind 10 with a, b and c in turn (empty parts add a "/");
// with `create` the folder is created with its parents (mode 0700, result not
// checked).
XpString GetAppDataSubfolder(const XpString& a, const XpString& b, const XpString& c, bool create);

// ---- Tests ----

// True when the path names an existing entry (stat follows symbolic links);
// `isFolder` (optional) tells whether it is a directory.
bool PathExists(const XpString& path, bool* isFolder = nullptr);
// True when the path names an existing non-directory. A path whose last
// component holds the wild cards * ? [ matches through glob(3): true when
// any match is not a directory.
bool FileExists(const XpString& path);
// True when the path names an existing directory.
bool FolderExists(const XpString& path);
// True when the folder of `path` holds an entry named PathTitle(path) + "."
// + anything (glob "title.*"; a title's own wild cards are taken literally).
bool HasFileWithTitle(const XpString& path);
// Always false on Linux: branches the Windows code takes only on NT take
// their POSIX path here.
bool IsNtPlatform();

// ---- Ordering ----

// Natural order: negative, zero or positive. Runs of ASCII digits compare by
// value ("img2" < "img10"), other characters by code point after simple case
// folding. Ties: the text with more leading zeros in the first differing
// digit run comes first ("a01" < "a1"), then plain ordinal order, so only
// equal texts compare 0 and the order is a strict weak ordering.
int CompareNatural(const XpString& a, const XpString& b);
