// UTF-16 <-> ANSI code page on POSIX: the code page is the thread's LC_CTYPE
// character set. UTF-8 (and the ASCII of the C locale) is converted here
// directly; any other character set goes through iconv.
#include "platform/XpCodePage.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <iconv.h>
#include <langinfo.h>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsUtf8Codeset(const char* cs) {
  if (cs == nullptr || *cs == '\0') return true;
  auto same = [cs](const char* name) { return strcasecmp(cs, name) == 0; };
  return same("UTF-8") || same("utf8") || same("ANSI_X3.4-1968") || same("ASCII") ||
         same("US-ASCII");
}

// Converts with iconv, one replacement per unconvertible input unit.
// UTF-16 in the iconv calls is always "UTF-16LE" or "UTF-16BE" by host order,
// so iconv adds no byte-order mark.
const char* HostUtf16() {
  return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
}

template <class In, class Out>
bool IconvConvert(const char* to, const char* from, const In* inData, std::size_t inUnits,
                  Out& out, typename Out::value_type replacement, std::size_t inUnitSize) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* inp = const_cast<char*>(reinterpret_cast<const char*>(inData));
  std::size_t inLeft = inUnits * sizeof(In);
  char buf[1024];
  while (true) {
    char* outp = buf;
    std::size_t outLeft = sizeof(buf);
    std::size_t r = iconv(cd, inLeft ? &inp : nullptr, &inLeft, &outp, &outLeft);
    std::size_t produced = sizeof(buf) - outLeft;
    out.append(reinterpret_cast<const typename Out::value_type*>(buf),
               produced / sizeof(typename Out::value_type));
    if (r != static_cast<std::size_t>(-1)) {
      if (inLeft == 0) break;
      continue;
    }
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (truncated sequence at the end): replace one input unit.
    out.push_back(replacement);
    std::size_t skip = inLeft < inUnitSize ? inLeft : inUnitSize;
    inp += skip;
    inLeft -= skip;
    if (inLeft == 0) break;
  }
  iconv_close(cd);
  return true;
}

}  // namespace

bool XpAnsiIsUtf8() { return IsUtf8Codeset(nl_langinfo(CODESET)); }

void XpAnsiToUtf16(std::string_view in, std::u16string& out) {
  const char* cs = nl_langinfo(CODESET);
  if (IsUtf8Codeset(cs) || !IconvConvert(HostUtf16(), cs, in.data(), in.size(), out, kReplacement, 1)) {
    XpUtf8ToUtf16(in, out);
  }
}

void XpUtf16ToAnsi(std::u16string_view in, std::string& out) {
  const char* cs = nl_langinfo(CODESET);
  if (IsUtf8Codeset(cs)) {
    XpUtf16ToUtf8(in, out);
    return;
  }
  // "//TRANSLIT" is not used: a character the code page lacks becomes '?',
  // the same for every character, as a code-page conversion does.
  if (!IconvConvert(cs, HostUtf16(), in.data(), in.size(), out, '?', 2)) XpUtf16ToUtf8(in, out);
}
