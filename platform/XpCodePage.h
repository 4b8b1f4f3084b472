// Conversions between UTF-16 and the ANSI code page.
//
// The ANSI code page is the character set of the calling thread's locale
// (LC_CTYPE). The C and POSIX locales name plain ASCII; there the code page is
// taken to be UTF-8, its superset, so that no text is lost in a process that
// never called setlocale. In a UTF-8 code page valid text round-trips exactly,
// surrogate pairs included.
//
// Invalid input never fails and never crashes: each malformed UTF-8 sequence
// or unconvertible byte becomes U+FFFD, and each lone surrogate (or a
// character the 8-bit code page cannot hold) becomes the code page's
// replacement: U+FFFD encoded in UTF-8, '?' in other code pages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Appends the converted text to `out`.
void XpAnsiToUtf16(std::string_view in, std::u16string& out);
void XpUtf16ToAnsi(std::u16string_view in, std::string& out);

// UTF-8 <-> UTF-16 whatever the locale, with the same replacement rules.
void XpUtf8ToUtf16(std::string_view in, std::u16string& out);
void XpUtf16ToUtf8(std::u16string_view in, std::string& out);

// True when the calling thread's code page is UTF-8 (including the C locale).
bool XpAnsiIsUtf8();
