/*
 * Checks a page address byte by byte, then its scheme, authority, port and host, and passes the
 * UTF-8 text to the opener only when every check passes. The local helpers are small predicates
 * that XpIsOpenablePageAddress combines; XpOpenPage adds the stderr line and XpErrNotAllowed on
 * refusal.
 */
#include "desktop/XpOpenPage.h"

#include "desktop/XpOpenPage_p.h"

#include <cstdio>
#include <string>

namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// RFC 3986: unreserved, reserved and "%".
bool AllowedInAddress(char c) {
  return IsAlnum(c) || std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool ValidHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // The bracketed form needs at least one byte between the brackets, and those bytes may only be
    // hex digits, colons and dots.
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!IsHex(c) && c != ':' && c != '.') return false;
    }
    return true;
  }
  // A plain host may not start with "-" or ".", but it may end with either.
  if (host.front() == '-' || host.front() == '.') return false;
  for (char c : host) {
    if (!IsAlnum(c) && c != '-' && c != '.') return false;
  }
  return true;
}

bool ValidPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  // With at most five digits stoi cannot overflow; "65536" fails the bound and "00080" passes as
  // 80.
  return std::stoi(std::string(port)) <= 65535;
}

}  // namespace

bool XpIsOpenablePageAddress(std::string_view address) {
  if (address.empty() || address.size() > kXpMaxPageAddress) return false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (!AllowedInAddress(address[i])) return false;
    if (address[i] == '%' &&
        (i + 2 >= address.size() || !IsHex(address[i + 1]) || !IsHex(address[i + 2]))) {
      return false;
    }
  }
  std::string_view rest;
  if (StartsWithNoCase(address, "http://")) {
    rest = address.substr(7);
  } else if (StartsWithNoCase(address, "https://")) {
    rest = address.substr(8);
  } else {
    return false;
  }
  // The authority ends at the first "/", "?" or "#"; with none, find gives npos and substr takes
  // the whole rest.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  std::size_t colon = authority.rfind(':');
  std::size_t bracket = authority.rfind(']');
  // A colon counts as the port separator only after any "]", so the colons of "[::1]" stay in the
  // host, while "[::1]:8080" splits at its last colon.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    if (!ValidPort(authority.substr(colon + 1))) return false;
    host = authority.substr(0, colon);
  }
  return ValidHost(host);
}

XpResult XpOpenPage(const XpString& address) {
  // Units outside ASCII would be refused anyway; UTF-8 keeps them visible as
  // such instead of letting a conversion turn them into something allowed.
  const std::string text = address.ToUtf8();
  if (!XpIsOpenablePageAddress(text)) {
    std::fprintf(stderr, "refused to open a page address that is not a plain http or https address\n");
    return XpErrNotAllowed;
  }
  return XpOpenPageDetail::StartOpener(text);
}
