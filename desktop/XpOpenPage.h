// Opening a page address in the user's web browser.
//
// Only absolute http and https addresses are ever opened: an address that
// came from a server must never start a program or open a local file. The
// check is strict on purpose (see XpIsOpenablePageAddress); anything else is
// refused with XpErrNotAllowed and a line on stderr, and nothing starts.
//
// The address goes, as one argument and never through a shell, to the
// program named by XP_OPEN_COMMAND when set, else to `xdg-open`, else to
// `gio open`, searched in PATH. The program runs detached in a session of its
// own; the call does not wait for it or for the browser, and leaves no child
// to collect.
#pragma once

#include "platform/XpString.h"
#include "sync/XpResult.h"

#include <string_view>

// The longest address that is opened, in bytes.
inline constexpr std::size_t kXpMaxPageAddress = 2048;

// True when `address` (ASCII) is an absolute http or https address that may
// be opened: the scheme "http" or "https" in any case, then "//", a
// non-empty host of letters, digits, "-" and "." (or a bracketed IPv6
// literal), an optional port of 1 to 5 digits, then an optional path, query
// and fragment. Every byte must be one that RFC 3986 allows in an address
// (so no blank, control character, quote, "<", ">", "\" or non-ASCII byte:
// international names and paths must come percent-encoded), a "%" must start
// a two-digit hex escape, user information ("name@host") is refused, and the
// whole is at most kXpMaxPageAddress bytes.
bool XpIsOpenablePageAddress(std::string_view address);

// Opens `address`. 0 when the opener program started; XpErrNotAllowed when
// the address was refused; XpErrFailed when no opener could be found or
// started.
[[nodiscard]] XpResult XpOpenPage(const XpString& address);
