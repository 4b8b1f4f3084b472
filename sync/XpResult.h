// The system's result codes.
//
// A result code is a signed integer; 0 is success. A failure is a 16-bit value
// with bit 15 set, a category in bits 8..14 and a number in bits 0..5. The
// category names ("Generic", "File", "Thread", "Memory", "Ini",
// "DocumentRead") are also the dictionaries under "Errors/" in the strings
// file, so a code's text is "Errors/<category>/<number>".
//
// This is the one table of codes for every layer; add new codes here.
#pragma once

#include <cstdint>

using XpResult = int;

inline constexpr XpResult XpOk = 0;

// Generic (category 0).
inline constexpr XpResult XpErrFailed = 0x8000;  // plain failure
inline constexpr XpResult XpErrFormat = 0x8001;  // malformed format or argument of the wrong type
inline constexpr XpResult XpErrNotAllowed = 0x8002;  // refused by policy (e.g. a page address that is not http/https)

// Files (category 1).
inline constexpr XpResult XpErrFile = 0x8100;              // other file failure
inline constexpr XpResult XpErrFileNotOpen = 0x8101;       // needs an open file
inline constexpr XpResult XpErrFileBadArg = 0x8102;        // null buffer, zero count, no access bits
inline constexpr XpResult XpErrFileEof = 0x8103;           // end of file reached
inline constexpr XpResult XpErrFileBufferSmall = 0x8104;   // line does not fit the buffer
inline constexpr XpResult XpErrFileNotFound = 0x8105;      // file not found
inline constexpr XpResult XpErrFilePathNotFound = 0x8106;  // path not found
inline constexpr XpResult XpErrFileAlreadyOpen = 0x8107;   // Open on an open file
inline constexpr XpResult XpErrFileAccess = 0x8108;        // access denied or write-protected
inline constexpr XpResult XpErrFileDiskFull = 0x8109;      // disk full; memory file cannot grow
inline constexpr XpResult XpErrFileExists = 0x810A;        // already exists
inline constexpr XpResult XpErrFileTooMany = 0x810B;       // too many open files
inline constexpr XpResult XpErrFileOpenRead = 0x810D;      // opening for reading failed otherwise
inline constexpr XpResult XpErrFileCloseNotOpen = 0x810E;  // Close on a file that is not open
inline constexpr XpResult XpErrFileDelete = 0x810F;        // deleting failed otherwise
inline constexpr XpResult XpErrFileOpenWrite = 0x8111;     // opening for writing failed otherwise
inline constexpr XpResult XpErrFileBadPath = 0x8112;       // path is not absolute
inline constexpr XpResult XpErrFileCopy = 0x8113;          // a copy failed
inline constexpr XpResult XpErrFileMove = 0x8114;          // a batch move failed
inline constexpr XpResult XpErrFileCancelled = 0x8115;     // a progress callback asked to stop
inline constexpr XpResult XpErrFileNotSupported = 0x8116;  // operation not offered
inline constexpr XpResult XpErrFileDirNotEmpty = 0x8117;   // directory not empty
inline constexpr XpResult XpErrFileInvalid = 0x8119;       // file invalid
inline constexpr XpResult XpErrFileNotReady = 0x811A;      // device not ready or gone

// Threads and synchronization (category 2).
inline constexpr XpResult XpErrSync = 0x8200;            // other system failure
inline constexpr XpResult XpErrTimeout = 0x8201;         // the wait timed out
inline constexpr XpResult XpErrNotOwner = 0x8202;        // the calling thread does not own the object
inline constexpr XpResult XpErrNotSupported = 0x8203;    // operation not supported by this object
inline constexpr XpResult XpErrAbandoned = 0x8204;       // the waited object was abandoned
inline constexpr XpResult XpErrSelfJoin = 0x8205;        // a thread tried to join itself
inline constexpr XpResult XpErrInvalidHandle = 0x8206;   // invalid handle or null thread object
inline constexpr XpResult XpErrPriority = 0x8207;        // a priority change failed

// Memory (category 4).
inline constexpr XpResult XpErrNoMemory = 0x8401;  // an allocation failed

// Property lists (category 5).
inline constexpr XpResult XpErrIniFormat = 0x8500;        // XML content unusable
inline constexpr XpResult XpErrIniNotSupported = 0x8501;  // operation not offered by this node's type
inline constexpr XpResult XpErrIniNotFound = 0x8502;      // index out of range, or no such child
inline constexpr XpResult XpErrIniParse = 0x8503;         // XML not well-formed
inline constexpr XpResult XpErrIniStructure = 0x8504;     // not a property list of the expected shape
inline constexpr XpResult XpErrIniComInit = 0x8505;       // the XML parser could not be initialised
inline constexpr XpResult XpErrIniNoParser = 0x8506;      // no XML parser could be created
inline constexpr XpResult XpErrIniBadType = 0x8507;       // unknown type code for Add or InsertAt
inline constexpr XpResult XpErrIniExists = 0x8508;        // Add on a dictionary key that exists
inline constexpr XpResult XpErrIniRange = 0x8509;         // GetInt outside the signed 32-bit range

// Decomposition used to find a code's text in the strings file.
constexpr bool XpFailed(XpResult r) { return r != XpOk; }
constexpr int XpResultCategory(XpResult r) { return (r >> 8) & 0x7F; }
constexpr int XpResultNumber(XpResult r) { return r & 0x3F; }
// The dictionary under "Errors/" that holds a code's texts; null for a
// category without one (3, and everything from 7 on except 64).
constexpr const char16_t* XpResultCategoryName(XpResult r) {
  switch (XpResultCategory(r)) {
    case 0: return u"Generic";
    case 1: return u"File";
    case 2: return u"Thread";
    case 4: return u"Memory";
    case 5: return u"Ini";
    case 6:
    case 64: return u"DocumentRead";
    default: return nullptr;
  }
}
