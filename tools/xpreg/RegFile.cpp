/*
 * Reads and writes registry export files as a list of sections, each holding a root, a key path
 * and value changes, and turns that list into registry changes per root. ParseRegFile detects
 * UTF-16LE with a byte-order mark or UTF-8, checks the header line, and runs a Parser that fills
 * the RegFile section by section, stopping at the first error with "file:line: reason".
 * FormatRegFile writes the same structure back in version-5 form, choosing for each value the
 * plainest notation that reads back to the same bytes. ChangesForRoot flattens the sections for
 * one root into key and value changes in file order.
 */
#include "tools/xpreg/RegFile.h"

#include <cstdio>

namespace xpreg {

namespace {

// The two accepted first lines, compared exactly after trimming spaces and tabs. The REGEDIT4 one
// changes how string hex data is read.
const char16_t kHeader5[] = u"Windows Registry Editor Version 5.00";
const char16_t kHeader4[] = u"REGEDIT4";

// Strict UTF-8 to UTF-16; false on any invalid sequence.
bool DecodeUtf8(std::string_view in, std::u16string* out) {
  // Appends to out rather than replacing it, so each call continues the text built so far.
  for (std::size_t i = 0; i < in.size();) {
    auto b = static_cast<unsigned char>(in[i]);
    // The lead byte gives how many continuation bytes follow; -1 marks a byte that cannot start a
    // sequence.
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    // All the continuation bytes must lie inside the input.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= in.size()) return false;
    char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= extra; ++k) {
      auto c = static_cast<unsigned char>(in[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) return false;
      // Example: "é" as 0xC3 0xA9 gives 0x03 from the lead byte and 0x29 from the continuation
      // byte, and (0x03 << 6) | 0x29 = 0xE9.
      cp = (cp << 6) | (c & 0x3F);
    }
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin rejects overlong forms, such as a two-byte encoding of an ASCII character. Surrogate
    // code points and values above 0x10FFFF are rejected too.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // Example: U+1F600 minus 0x10000 is 0xF600, which gives the pair 0xD83D, 0xDE00.
    if (cp >= 0x10000) {
      *out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      *out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      *out += static_cast<char16_t>(cp);
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

// Only spaces and tabs count, since line breaks are already split off.
bool IsSpace(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Root key names match in any case.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return XpString(a).CompareNoCase(XpString(b)) == 0;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Produces UTF-16LE with a two-byte zero terminator, the form REG_SZ data takes here: two
// characters give six bytes.
std::vector<std::uint8_t> Utf16Bytes(std::u16string_view text) {
  std::vector<std::uint8_t> b;
  b.reserve(text.size() * 2 + 2);
  for (char16_t c : text) {
    b.push_back(static_cast<std::uint8_t>(c & 0xFF));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

// Holds references to the caller's file name, output and error string, so it lives for only one
// ParseRegFile call.
class Parser {
 public:
  Parser(const std::string& fileName, RegFile* out, std::string* error)
      : fileName_(fileName), out_(out), error_(error) {}

  bool Run(std::string_view bytes) {
    std::u16string text;
    // A leading FF FE marks UTF-16 little-endian. The two mark bytes are skipped, and each
    // following pair is one unit, low byte first.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
      if (bytes.size() % 2 != 0) return Fail(1, "UTF-16 file with an odd number of bytes");
      for (std::size_t i = 2; i < bytes.size(); i += 2) {
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
      }
    } else {
      // A UTF-8 byte-order mark is dropped; anything else is read as UTF-8.
      if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
      // Decode line by line, so a bad byte is reported where it is.
      int line = 1;
      std::size_t start = 0;
      // Using <= visits the empty piece after a final newline. A '\n' is added only between
      // pieces, so the text keeps exactly the file's line breaks.
      while (start <= bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        if (!DecodeUtf8(bytes.substr(start, end - start), &text)) return Fail(line, "invalid UTF-8");
        if (end < bytes.size()) text += u'\n';
        start = end + 1;
        ++line;
      }
    }
    std::vector<std::u16string_view> lines;
    std::u16string_view all(text);
    // Lines are views into text, which outlives them. A trailing carriage return is cut, so CRLF
    // files read like LF ones.
    for (std::size_t start = 0; start <= all.size();) {
      std::size_t end = all.find(u'\n', start);
      if (end == std::u16string_view::npos) end = all.size();
      std::u16string_view l = all.substr(start, end - start);
      if (!l.empty() && l.back() == u'\r') l.remove_suffix(1);
      lines.push_back(l);
      start = end + 1;
    }
    std::u16string_view first = lines.empty() ? std::u16string_view() : Trim(lines[0]);
    if (first == kHeader5) {
      regedit4_ = false;
    } else if (first == kHeader4) {
      regedit4_ = true;
    } else {
      return Fail(1, "not a registry file: the first line must be \"Windows Registry Editor Version 5.00\" or "
                     "\"REGEDIT4\"");
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
      int lineNo = static_cast<int>(i) + 1;
      std::u16string_view l = Trim(lines[i]);
      // Blank lines and lines starting with ';' are skipped.
      if (l.empty() || l.front() == u';') continue;
      if (l.front() == u'[') {
        if (!Section(l, lineNo)) return false;
        continue;
      }
      // A line ending in "\" goes on.
      std::u16string joined(l);
      // Each following line is trimmed before joining. A key line never continues, and a trailing
      // backslash on the last line stays.
      while (!joined.empty() && joined.back() == u'\\' && i + 1 < lines.size()) {
        joined.pop_back();
        joined += Trim(lines[++i]);
      }
      if (!Value(joined, lineNo)) return false;
    }
    return true;
  }

 private:
  // Always returns false, so callers can return its result directly.
  bool Fail(int line, const std::string& reason) {
    *error_ = fileName_ + ":" + std::to_string(line) + ": " + reason;
    return false;
  }

  bool Section(std::u16string_view l, int line) {
    // The line starts with '[', so it has at least one character and back() is valid; "[" alone
    // fails here.
    if (l.back() != u']') return Fail(line, "a key line must end with \"]\"");
    l = l.substr(1, l.size() - 2);
    RegFileSection s;
    s.line = line;
    // "[-ROOT\path]" marks a key to delete.
    if (!l.empty() && l.front() == u'-') {
      s.remove = true;
      l.remove_prefix(1);
    }
    // The root is the text before the first backslash; "[]" gives an empty root, which fails as
    // unknown.
    std::size_t cut = l.find(u'\\');
    std::u16string_view root = l.substr(0, cut);
    if (EqualsNoCase(root, u"HKEY_CURRENT_USER")) {
      s.root = XpRegistryCurrentUser;
    } else if (EqualsNoCase(root, u"HKEY_LOCAL_MACHINE")) {
      s.root = XpRegistryLocalMachine;
    } else {
      return Fail(line, "unknown root key \"" + XpString(root).ToUtf8() +
                            "\" (HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE)");
    }
    std::u16string_view path = cut == std::u16string_view::npos ? std::u16string_view() : l.substr(cut + 1);
    // A section with only a root, such as "[HKEY_CURRENT_USER]", can hold values but cannot be
    // deleted.
    if (s.remove && path.empty()) return Fail(line, "a root key cannot be deleted");
    s.path = XpString(path);
    out_->sections.push_back(std::move(s));
    return true;
  }

  // A quoted text at `pos` ("\\" and "\"" are the escapes); pos ends after it.
  bool Quoted(std::u16string_view l, std::size_t* pos, std::u16string* text, int line) {
    // pos points at the opening quote, and the text is appended to *text.
    std::size_t i = *pos + 1;
    for (; i < l.size() && l[i] != u'"'; ++i) {
      if (l[i] == u'\\') {
        if (i + 1 >= l.size() || (l[i + 1] != u'\\' && l[i + 1] != u'"')) {
          return Fail(line, "unknown escape in a quoted text (only \\\\ and \\\" are allowed)");
        }
        ++i;
      }
      *text += l[i];
    }
    if (i >= l.size()) return Fail(line, "missing closing quote");
    *pos = i + 1;
    return true;
  }

  // Values belong to the latest section, which must exist and must not be a deletion.
  bool Value(std::u16string_view l, int line) {
    if (out_->sections.empty()) return Fail(line, "a value before the first [key] line");
    RegFileSection& section = out_->sections.back();
    if (section.remove) return Fail(line, "a value under a key that is being deleted");
    RegFileValue v;
    std::size_t pos = 0;
    std::u16string name;
    if (l[0] == u'@') {
      pos = 1;
    } else if (l[0] == u'"') {
      if (!Quoted(l, &pos, &name, line)) return false;
      // An empty quoted name is rejected, so the default value has only the @ spelling.
      if (name.empty()) return Fail(line, "an empty value name; the default value is written @");
    } else {
      return Fail(line, "expected a quoted value name, @, or a [key] line");
    }
    v.name = XpString(name.data(), name.size());
    while (pos < l.size() && IsSpace(l[pos])) ++pos;
    if (pos >= l.size() || l[pos] != u'=') return Fail(line, "expected \"=\" after the value name");
    std::u16string_view data = Trim(l.substr(pos + 1));
    // "-" deletes the value; its type and data stay unset.
    if (data == u"-") {
      v.remove = true;
    } else if (!data.empty() && data[0] == u'"') {
      std::size_t p = 0;
      std::u16string text;
      if (!Quoted(data, &p, &text, line)) return false;
      if (p != data.size()) return Fail(line, "unexpected text after the closing quote");
      v.type = REG_SZ;
      v.data = Utf16Bytes(text);
    } else if (data.substr(0, 6) == u"dword:") {
      std::u16string_view digits = data.substr(6);
      // Example: "dword:1f" gives 31, stored little-endian as 1f 00 00 00; "dword:1x" fails at the
      // 'x'.
      if (digits.empty() || digits.size() > 8) return Fail(line, "a dword needs 1 to 8 hex digits");
      std::uint32_t n = 0;
      for (char16_t c : digits) {
        int d = HexDigit(c);
        if (d < 0) return Fail(line, "a dword needs 1 to 8 hex digits");
        n = (n << 4) | static_cast<std::uint32_t>(d);
      }
      v.type = REG_DWORD;
      v.data = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    } else if (data.substr(0, 3) == u"hex") {
      if (!Hex(data.substr(3), &v, line)) return false;
    } else {
      return Fail(line, "unknown data: expected \"text\", dword:, hex:, hex(N): or -");
    }
    section.values.push_back(std::move(v));
    return true;
  }

  bool Hex(std::u16string_view d, RegFileValue* v, int line) {
    v->type = REG_BINARY;
    // Without "(N)" the type is REG_BINARY. With it, N is 1 to 8 hex digits, which is why close
    // must lie between 2 and 9. Example: "hex(7):" gives type 7.
    if (!d.empty() && d[0] == u'(') {
      std::size_t close = d.find(u')');
      if (close == std::u16string_view::npos || close == 1 || close > 9) {
        return Fail(line, "hex(N) needs a hex type number");
      }
      std::uint32_t type = 0;
      for (char16_t c : d.substr(1, close - 1)) {
        int h = HexDigit(c);
        if (h < 0) return Fail(line, "hex(N) needs a hex type number");
        type = (type << 4) | static_cast<std::uint32_t>(h);
      }
      v->type = type;
      d.remove_prefix(close + 1);
    }
    // "hex:" with nothing after it gives an empty byte list.
    if (d.empty() || d[0] != u':') return Fail(line, "expected \":\" after hex");
    d.remove_prefix(1);
    std::size_t i = 0;
    auto skip = [&] {
      while (i < d.size() && IsSpace(d[i])) ++i;
    };
    skip();
    while (i < d.size()) {
      // A byte needs two hex digits, so a lone final digit fails.
      int hi = i + 1 < d.size() ? HexDigit(d[i]) : -1;
      int lo = hi >= 0 ? HexDigit(d[i + 1]) : -1;
      if (lo < 0) return Fail(line, "bad hex byte: expected two hex digits");
      v->data.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
      i += 2;
      skip();
      // Spaces may surround the commas, but a comma must separate each pair and none may trail.
      if (i < d.size()) {
        if (d[i] != u',') return Fail(line, "hex bytes must be separated by commas");
        ++i;
        skip();
        if (i >= d.size()) return Fail(line, "a comma after the last hex byte");
      }
    }
    // In a REGEDIT4 file these string types hold one byte per character. The bytes must be valid
    // UTF-8 and are widened to UTF-16LE units, so each one-byte zero becomes a two-byte one.
    if (regedit4_ && (v->type == REG_EXPAND_SZ || v->type == REG_MULTI_SZ)) {
      // 8-bit text with 8-bit terminators: carry it over to UTF-16.
      std::u16string wide;
      if (!DecodeUtf8(std::string_view(reinterpret_cast<const char*>(v->data.data()), v->data.size()), &wide)) {
        return Fail(line, "invalid 8-bit text in hex data");
      }
      v->data.clear();
      for (char16_t c : wide) {
        v->data.push_back(static_cast<std::uint8_t>(c & 0xFF));
        v->data.push_back(static_cast<std::uint8_t>(c >> 8));
      }
    }
    return true;
  }

  const std::string& fileName_;
  RegFile* out_;
  std::string* error_;
  // Set by the header line before any value is parsed.
  bool regedit4_ = false;
};

// Escapes exactly the two characters that Quoted accepts as escapes, so a name or text written
// here parses back unchanged.
std::string Quote(const XpString& text) {
  std::string out = "\"";
  for (char c : text.ToUtf8()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// REG_SZ data that reads back to the same bytes from "text": whole UTF-16
// units, one terminator at the end, no other NUL, no line breaks, no lone
// surrogates.
bool IsPlainText(const std::vector<std::uint8_t>& d, std::u16string* text) {
  // Needs at least the terminator and an even byte count; every unit but the last is checked.
  if (d.size() < 2 || d.size() % 2 != 0) return false;
  std::size_t units = d.size() / 2;
  for (std::size_t i = 0; i + 1 < units; ++i) {
    char16_t c = static_cast<char16_t>(d[2 * i] | (d[2 * i + 1] << 8));
    if (c == 0 || c == u'\r' || c == u'\n') return false;
    bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
    if (low) return false;
    if (high) {
      // A high surrogate must be followed by a low one that is not the terminator; the pair is
      // copied and skipped together.
      char16_t next = i + 2 < units ? static_cast<char16_t>(d[2 * i + 2] | (d[2 * i + 3] << 8)) : 0;
      if (next < 0xDC00 || next > 0xDFFF) return false;
      *text += c;
      *text += next;
      ++i;
      continue;
    }
    *text += c;
  }
  // text may hold a partial string when false is returned, so callers use it only on true.
  return d[d.size() - 2] == 0 && d[d.size() - 1] == 0;
}

// Writes each byte as two lowercase digits, with a comma after all but the last. When the next
// token would take the line past 79 characters, the line ends in a backslash and the next one
// starts with two spaces, which is the continuation that Run joins.
void AppendHex(std::string* out, std::string line, const std::vector<std::uint8_t>& data) {
  static const char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::string token{kDigits[data[i] >> 4], kDigits[data[i] & 15]};
    if (i + 1 < data.size()) token += ',';
    // Lines stay within 80 columns, continuation mark included.
    if (line.size() + token.size() > 79) {
      *out += line + "\\\n";
      line = "  ";
    }
    line += token;
  }
  *out += line + "\n";
}

}  // namespace

const char* RootName(int root) {
  // Any root other than the machine one is written as the user root.
  return root == XpRegistryLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

bool ParseRegFile(std::string_view bytes, const std::string& fileName, RegFile* out, std::string* error) {
  // Cleared first. On failure, out keeps the sections parsed before the bad line, so it is
  // complete only when this returns true.
  out->sections.clear();
  return Parser(fileName, out, error).Run(bytes);
}

std::string FormatRegFile(const RegFile& file) {
  std::string out = "Windows Registry Editor Version 5.00\n\n";
  for (const auto& s : file.sections) {
    // Each section opens with its bracketed path, with '-' first for a deletion, and ends with a
    // blank line.
    out += std::string("[") + (s.remove ? "-" : "") + RootName(s.root);
    if (!s.path.IsEmpty()) {
      out += '\\';
      out += s.path.ToUtf8();
    }
    out += "]\n";
    for (const auto& v : s.values) {
      std::string line = v.name.IsEmpty() ? "@=" : Quote(v.name) + "=";
      std::u16string text;
      if (v.remove) {
        out += line + "-\n";
      } else if (v.type == REG_SZ && IsPlainText(v.data, &text)) {
        out += line + Quote(XpString(text.data(), text.size())) + "\n";
      } else if (v.type == REG_DWORD && v.data.size() == 4) {
        char digits[16];
        // The top byte is widened to unsigned before the shift by 24, so a byte of 0x80 or more
        // does not overflow int. Example: the bytes 1f 00 00 00 print as dword:0000001f.
        std::snprintf(digits, sizeof digits, "%08x",
                      v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<unsigned>(v.data[3]) << 24));
        out += line + "dword:" + digits + "\n";
      } else if (v.type == REG_BINARY) {
        AppendHex(&out, line + "hex:", v.data);
      } else {
        char prefix[24];
        // Any other type, or a DWORD without exactly four bytes, is written as hex(N) with N in
        // lowercase hex.
        std::snprintf(prefix, sizeof prefix, "hex(%x):", v.type);
        AppendHex(&out, line + prefix, v.data);
      }
    }
    out += "\n";
  }
  return out;
}

std::vector<XpRegistryChange> ChangesForRoot(const RegFile& file, int root) {
  using Kind = XpRegistryChange::Kind;
  std::vector<XpRegistryChange> changes;
  for (const auto& s : file.sections) {
    // Only whether a root is the machine root matters, so any other value selects the user
    // sections.
    if ((s.root == XpRegistryLocalMachine) != (root == XpRegistryLocalMachine)) continue;
    // Each key change comes ahead of its section's value changes. A deletion section has no
    // values, because the parser rejects them.
    changes.push_back({s.remove ? Kind::DeleteKey : Kind::CreateKey, s.path, {}, REG_NONE, {}});
    for (const auto& v : s.values) {
      changes.push_back({v.remove ? Kind::DeleteValue : Kind::SetValue, s.path, v.name, v.type, v.data});
    }
  }
  return changes;
}

}  // namespace xpreg
