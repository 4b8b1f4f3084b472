// The XML form of property lists, as XpIniDict's LoadFrom*/SaveTo* read and
// write it (docs/plist.md describes the format in full).
//
//   <?xml version="1.0" encoding="utf-8"?><plist version="1.0"><dict>
//   <key>Name</key><string>text</string><key>Count</key><integer>3</integer>
//   </dict></plist>
//
// Reading:
//  - The document element must be "plist"; its first "dict" child is the
//    root and everything else under "plist" is ignored. Comments are skipped
//    everywhere. Element names are case-sensitive; attributes are not read.
//  - A key is used as an Add path, so "a/b" lands inside an existing
//    container "a" (or is dropped). The first of a duplicated key wins.
//  - A bad pair inside a nested dict ends that dict; the outer reading goes
//    on. A bad pair in the root dict ends the load with XpErrIniStructure,
//    keeping the pairs read before it.
//  - Integers read like atoll (saturating), reals like strtod in the C
//    locale, dates as six numbers with any separator, data as pairs of hex
//    digits (an odd last digit is ignored).
//  - No DTD or external entity is ever fetched or expanded; only the five
//    predefined entities and character references are.
//  - Bytes in the plain form we write (UTF-8, no comments, CDATA, DOCTYPE or
//    character references, no CR in texts) are read in one pass without the
//    XML library's tree; anything else goes through it. Both give the same
//    tree and results.
//  - Containers nested more than XpIniMaxDepth deep (the root dict counts as
//    1) end the load with XpErrIniStructure instead of exhausting the stack.
//  - A file larger than XpIniMaxDocumentBytes gives XpErrNoMemory unread.
//  - Results: XpErrIniParse for text that is not well-formed XML (or has no
//    element), XpErrIniStructure for a document that is not a property
//    list, XpErrNoMemory when the document does not fit in memory, and the
//    XpErrFile* code of opening or reading the file (XpErrFileNotFound, ...).
//
// Writing:
//  - Keys in ascending ordinal order; no indentation, no line breaks. Reals
//    as "%.15f", integers in decimal, dates as "YYYY:MM:DDThh:mm:ssZ" (an
//    invalid date as an empty element, which reads back invalid), data as
//    lowercase hex, texts escaped byte for byte as pugixml serialises them:
//    "&amp;", "&lt;", "&gt;", control characters other than tab, LF and CR
//    as "&#NN;", and a text ends at its first NUL.
//  - A tree that could not be read back is not written: a container nested
//    deeper than XpIniMaxDepth or a dictionary with the empty key gives
//    XpErrIniStructure and nothing is written.
//  - SaveToFile writes a temporary file beside the target and renames it over
//    the target, so a failed save leaves an existing file as it was. A new
//    file gets the permissions the umask allows; a replaced one keeps its
//    mode. The data is not synced to the medium.
//  - Results: 0, XpErrIniStructure (above), XpErrNoMemory, or the XpErrFile*
//    code of creating, writing or renaming the file.
#pragma once

#include "plist/XpIniElement.h"
#include "sync/XpResult.h"

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int XpIniMaxDepth = 256;
inline constexpr std::uint64_t XpIniMaxDocumentBytes = std::uint64_t{1} << 30;

// Reads a document given as bytes in any encoding the XML library detects
// (byte-order mark or declaration; UTF-8 otherwise) into `dict`, which is
// cleared first. The fuzz target and the file loader share it.
XpResult XpIniLoadFromBytes(XpIniDict& dict, const void* data, std::size_t size);
// The document as UTF-8 bytes, as SaveToFile writes them.
XpResult XpIniSaveToUtf8(const XpIniDict& dict, std::string* bytes);
