/*
 * Renders a property-list element tree as one compact line of text, so tests can compare whole
 * trees by string equality. The file-local recursive Dump appends to a single shared std::string
 * and picks the format from GetType(). It recurses into array items and dictionary entries in the
 * order the containers hand them out. DumpIni only seeds that buffer and converts it to XpString
 * once, at the end. Getter results are discarded, and every local they write into is
 * zero-initialised beforehand.
 */
#include "tests/plist/XpIniTestUtil.h"

#include <cstdio>
#include <cstring>

namespace xptest {
namespace {

void Dump(const XpIniElement& node, std::string& out) {
  char buffer[64];
  switch (node.GetType()) {
    case XpIniTypeBool: {
      bool b = false;
      (void)node.GetBool(&b);
      out += b ? "true" : "false";
      break;
    }
    case XpIniTypeInt: {
      std::int64_t v = 0;
      (void)node.GetInt64(&v);
      out += std::to_string(v);
      break;
    }
    case XpIniTypeReal: {
      double v = 0;
      (void)node.GetReal(&v);
      // %.17g prints enough significant digits for any double to read back exactly, so two
      // different reals never dump alike; 0.1 prints as 0.10000000000000001.
      std::snprintf(buffer, sizeof buffer, "%.17g", v);
      out += buffer;
      // %g drops the point for whole numbers (1.0 prints as "1"), so ".0" is appended to keep
      // reals apart from integers; a '.', an exponent 'e', or the letters of "nan"/"inf" already
      // mark the text as non-integer.
      if (!std::strpbrk(buffer, ".eni")) out += ".0";
      break;
    }
    case XpIniTypeString: {
      XpString s;
      (void)node.GetString(&s);
      out += '"' + s.ToUtf8() + '"';
      break;
    }
    case XpIniTypeData: {
      // Data nodes are read straight from the chunk's bytes, each printed as lower-case hex with
      // no separator between bytes.
      const auto& chunk = static_cast<const XpIniMemChunk&>(node);
      out += '<';
      for (std::uint64_t i = 0; i < chunk.Size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", chunk.Bytes()[i]);
        out += buffer;
      }
      out += '>';
      break;
    }
    case XpIniTypeDate: {
      XpDateTime d;
      (void)node.GetDate(&d);
      int y, mo, day, h, mi, s;
      // When the date cannot be split into components, the fixed text date(invalid) is written, so
      // such dates all dump alike.
      if (d.GetComponents(&y, &mo, &day, &h, &mi, &s)) {
        std::snprintf(buffer, sizeof buffer, "date(%04d-%02d-%02d %02d:%02d:%02d)", y, mo, day, h, mi, s);
        out += buffer;
      } else {
        out += "date(invalid)";
      }
      break;
    }
    case XpIniTypeArray: {
      out += '[';
      // The separator starts empty and becomes "," after the first item, so [1,2] gets neither a
      // leading nor a trailing comma.
      const char* sep = "";
      for (const XpIniElement* item : static_cast<const XpIniArray&>(node).GetItems()) {
        out += sep;
        Dump(*item, out);
        sep = ",";
      }
      out += ']';
      break;
    }
    case XpIniTypeDict: {
      out += '{';
      const char* sep = "";
      for (const auto& [key, child] : static_cast<const XpIniDict&>(node).GetEntries()) {
        // Keys are written unquoted as key: followed by the child's dump.
        out += sep + key.ToUtf8() + ':';
        Dump(*child, out);
        sep = ",";
      }
      out += '}';
      break;
    }
    // Any type not handled above dumps as "?".
    default: out += "?";
  }
}

}  // namespace

XpString DumpIni(const XpIniElement& node) {
  std::string out;
  Dump(node, out);
  // The text is built in UTF-8 and converted to XpString only once, for the whole tree.
  return XpString::FromUtf8(out);
}

}  // namespace xptest
