// xplist: property lists and strings files from the command line, for
// translators, suite programs and tests. `xplist --help` lists the commands.
#include "framework/XfStringsManager.h"
#include "plist/XpIniCodec.h"
#include "plist/XpIniElement.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The exit codes the usage text documents; main and the commands return only these.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the file, key or strings check failed
constexpr int kExitUsage = 2;

// Printed on stdout for --help, and on stderr with exit 2 for any other wrong command line.
constexpr char kUsage[] =
    "Usage: xplist COMMAND ARGUMENTS\n"
    "\n"
    "Commands:\n"
    "  lint FILE                 load FILE; print \"ok\" or the result code's name and number\n"
    "  convert IN OUT            load IN and write it to OUT in this codec's form\n"
    "  get FILE PATH             print the node at the slash PATH with its type (\"\" is the root)\n"
    "  text FILE KEYPATH [ARG...]\n"
    "                            print the strings-file text for KEYPATH, references resolved;\n"
    "                            with arguments, formatted (printf-style: %s, %d, ...)\n"
    "  check-strings FILE        list every key the announcement tool needs that is missing\n"
    "                            or empty in the strings file FILE\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 success; 1 the file could not be loaded or written, the path or key\n"
    "has no node or text, or check-strings found missing keys; 2 wrong usage.\n";

// Pairs a result code with its spelled name. The table below serves both Describe and the per-code
// key check in check-strings.
struct CodeName {
  XpResult code;
  const char* name;
};

// The result codes a property-list or strings-file operation can give.
constexpr CodeName kCodeNames[] = {
    {XpErrFailed, "XpErrFailed"},
    {XpErrFormat, "XpErrFormat"},
    {XpErrFile, "XpErrFile"},
    {XpErrFileNotOpen, "XpErrFileNotOpen"},
    {XpErrFileBadArg, "XpErrFileBadArg"},
    {XpErrFileEof, "XpErrFileEof"},
    {XpErrFileBufferSmall, "XpErrFileBufferSmall"},
    {XpErrFileNotFound, "XpErrFileNotFound"},
    {XpErrFilePathNotFound, "XpErrFilePathNotFound"},
    {XpErrFileAlreadyOpen, "XpErrFileAlreadyOpen"},
    {XpErrFileAccess, "XpErrFileAccess"},
    {XpErrFileDiskFull, "XpErrFileDiskFull"},
    {XpErrFileExists, "XpErrFileExists"},
    {XpErrFileTooMany, "XpErrFileTooMany"},
    {XpErrFileOpenRead, "XpErrFileOpenRead"},
    {XpErrFileCloseNotOpen, "XpErrFileCloseNotOpen"},
    {XpErrFileDelete, "XpErrFileDelete"},
    {XpErrFileOpenWrite, "XpErrFileOpenWrite"},
    {XpErrFileBadPath, "XpErrFileBadPath"},
    {XpErrFileCopy, "XpErrFileCopy"},
    {XpErrFileMove, "XpErrFileMove"},
    {XpErrFileCancelled, "XpErrFileCancelled"},
    {XpErrFileNotSupported, "XpErrFileNotSupported"},
    {XpErrFileDirNotEmpty, "XpErrFileDirNotEmpty"},
    {XpErrFileInvalid, "XpErrFileInvalid"},
    {XpErrFileNotReady, "XpErrFileNotReady"},
    {XpErrSync, "XpErrSync"},
    {XpErrTimeout, "XpErrTimeout"},
    {XpErrNotOwner, "XpErrNotOwner"},
    {XpErrNotSupported, "XpErrNotSupported"},
    {XpErrAbandoned, "XpErrAbandoned"},
    {XpErrSelfJoin, "XpErrSelfJoin"},
    {XpErrInvalidHandle, "XpErrInvalidHandle"},
    {XpErrPriority, "XpErrPriority"},
    {XpErrNoMemory, "XpErrNoMemory"},
    {XpErrIniFormat, "XpErrIniFormat"},
    {XpErrIniNotSupported, "XpErrIniNotSupported"},
    {XpErrIniNotFound, "XpErrIniNotFound"},
    {XpErrIniParse, "XpErrIniParse"},
    {XpErrIniStructure, "XpErrIniStructure"},
    {XpErrIniComInit, "XpErrIniComInit"},
    {XpErrIniNoParser, "XpErrIniNoParser"},
    {XpErrIniBadType, "XpErrIniBadType"},
    {XpErrIniExists, "XpErrIniExists"},
    {XpErrIniRange, "XpErrIniRange"},
};

// "XpErrIniParse (0x8503)".
std::string Describe(XpResult code) {
  char number[16];
  // Uses at least four uppercase hex digits, so every message shows the number in the same form.
  std::snprintf(number, sizeof number, "0x%04X", static_cast<unsigned>(code));
  for (const CodeName& c : kCodeNames) {
    if (c.code == code) return std::string(c.name) + " (" + number + ")";
  }
  // A code missing from the table still prints its number, as "result 0x....".
  return std::string("result ") + number;
}

// Command-line text is taken as UTF-8.
XpString Arg(const char* text) { return XpString::FromUtf8(text); }

// Writes one line of UTF-8 to stdout.
void Print(const XpString& text) { std::fputs((text.ToUtf8() + "\n").c_str(), stdout); }

// Reports on stderr as "xplist: WHAT: NAME (NUMBER)" and gives the exit status for a failed file
// or key.
int Fail(const std::string& what, XpResult code) {
  std::fprintf(stderr, "xplist: %s: %s\n", what.c_str(), Describe(code).c_str());
  return kExitFailed;
}

// Owns a freshly created dictionary and releases it when the command returns, on every return
// path.
struct Root {
  Root() : dict(XpIniDict::Create()) {}
  ~Root() { dict->Release(); }
  XpIniDict* dict;
};

const char* TypeName(int type) {
  // Indexed by the node's type number; anything outside 0 to 7 prints as "unknown".
  static const char* const kNames[] = {"bool", "integer", "real", "string", "data", "date", "array", "dict"};
  return type >= 0 && type <= 7 ? kNames[type] : "unknown";
}

// A scalar's value as the XML form writes it.
std::string ValueText(const XpIniElement& node) {
  // single is a one-entry dictionary, used only to run the writer on a copy of the value.
  XpIniDict single;
  XpIniElement* copy = nullptr;
  std::string xml;
  switch (node.GetType()) {
    case XpIniTypeBool: {
      bool b = false;
      (void)node.GetBool(&b);
      return b ? "true" : "false";
    }
    case XpIniTypeInt: {
      std::int64_t v = 0;
      (void)node.GetInt64(&v);
      return std::to_string(v);
    }
    case XpIniTypeString: {
      XpString s;
      (void)node.GetString(&s);
      return s.ToUtf8();
    }
    case XpIniTypeReal:
    case XpIniTypeDate:
    case XpIniTypeData: {
      // Through the writer, so the tool shows exactly the file's form.
      (void)single.Add(u"v", node.GetType(), {}, &copy);
      double d;
      XpDateTime date;
      // The copy is added under key "v" with the node's type. Each setter runs only when its
      // getter succeeds, and empty data is left unset.
      if (node.GetReal(&d) == XpOk) copy->SetReal(d);
      if (node.GetDate(&date) == XpOk) copy->SetDate(date);
      if (node.GetType() == XpIniTypeData) {
        XpMemoryFile bytes;
        if (node.GetData(&bytes) == XpOk && bytes.GetSize() > 0) (void)copy->SetData(&bytes, 0, -1);
      }
      if (XpIniSaveToUtf8(single, &xml) != XpOk) return "";
      // "<key>v</key>" is 12 characters, so the search for '>' starts just after it and finds the
      // end of the value's opening tag. Example: for "<key>v</key><real>1.5</real></dict>", inner
      // is "1.5</real>", and cutting at the last "</" leaves "1.5".
      std::size_t open = xml.find('>', xml.find("<key>v</key>") + 12);
      std::size_t close = xml.rfind("</dict>");
      // If any part is not found, or the parts are out of order, the value comes back empty rather
      // than wrong.
      if (open == std::string::npos || close == std::string::npos || open > close) return "";
      std::string inner = xml.substr(open + 1, close - open - 1);
      std::size_t end = inner.rfind("</");
      return end == std::string::npos ? "" : inner.substr(0, end);
    }
    default: return "";
  }
}

// Unlike the other commands, a load failure is printed on stdout with the code's name, because
// that result is the command's output.
int CmdLint(const char* file) {
  Root root;
  XpResult r = root.dict->LoadFromFile(Arg(file));
  if (r != XpOk) {
    std::printf("%s\n", Describe(r).c_str());
    return kExitFailed;
  }
  std::printf("ok\n");
  return kExitOk;
}

// The output form is whatever SaveToFile writes. A load failure is reported against IN and a save
// failure against OUT.
int CmdConvert(const char* in, const char* out) {
  Root root;
  XpResult r = root.dict->LoadFromFile(Arg(in));
  if (r != XpOk) return Fail(in, r);
  r = root.dict->SaveToFile(Arg(out));
  if (r != XpOk) return Fail(out, r);
  return kExitOk;
}

int CmdGet(const char* file, const char* path) {
  Root root;
  XpResult r = root.dict->LoadFromFile(Arg(file));
  if (r != XpOk) return Fail(file, r);
  XpString keyPath = Arg(path);
  // An empty path selects the root itself. Otherwise GetElement resolves the slash path and gives
  // null when nothing is there.
  const XpIniElement* node = keyPath.IsEmpty() ? root.dict : root.dict->GetElement(keyPath);
  if (node == nullptr) {
    std::fprintf(stderr, "xplist: %s: no node at \"%s\"\n", file, path);
    return kExitFailed;
  }
  int type = node->GetType();
  // Containers print their type and count, then one tab-separated line per child with its key or
  // index and its type. Scalars print their type and value on one line.
  if (type == XpIniTypeDict) {
    std::printf("dict\t%d\n", node->GetCount());
    for (const auto& [key, child] : static_cast<const XpIniDict*>(node)->GetEntries()) {
      std::printf("  %s\t%s\n", key.ToUtf8().c_str(), TypeName(child->GetType()));
    }
  } else if (type == XpIniTypeArray) {
    std::printf("array\t%d\n", node->GetCount());
    for (int i = 0; i < node->GetCount(); ++i) std::printf("  %d\t%s\n", i, TypeName(node->GetAt(i)->GetType()));
  } else {
    std::printf("%s\t%s\n", TypeName(type), ValueText(*node).c_str());
  }
  return kExitOk;
}

// The command-line arguments as the format's conversions want them: a
// number for d, i, u, x, o, c and the reals, text for s.
std::vector<XpFormatArg> FormatArgs(const XpString& format, const std::vector<XpString>& texts,
                                    std::vector<std::int64_t>& numbers, std::vector<double>& reals) {
  // Walks the format and gives each conversion the next argument in order, stopping once the
  // arguments run out. Every push to numbers or reals consumes one argument, so with the
  // reservations below neither vector reallocates while args is built. Both vectors are owned by
  // the caller and outlive args.
  std::vector<XpFormatArg> args;
  numbers.reserve(texts.size());
  reals.reserve(texts.size());
  std::size_t next = 0;
  std::u16string_view f = format.ToView();
  for (std::size_t i = 0; i < f.size() && next < texts.size(); ++i) {
    if (f[i] != u'%') continue;
    // "%%" is a literal percent sign and takes no argument.
    if (i + 1 < f.size() && f[i + 1] == u'%') {
      ++i;
      continue;
    }
    // Collects the characters between '%' and the conversion letter, such as flags, width or
    // length.
    std::u16string modifiers;
    for (++i; i < f.size() && next < texts.size(); ++i) {
      char16_t c = f[i];
      if (c == u'*') {  // a width or precision from the arguments
        // atoi gives 0 for text that is not a number.
        numbers.push_back(std::atoi(texts[next++].ToUtf8().c_str()));
        args.emplace_back(static_cast<int>(numbers.back()));
        continue;
      }
      if (std::u16string_view(u"diucoxX").find(c) != std::u16string_view::npos) {
        // l, ll, I64 and z take 64 bits on Linux; the rest an int.
        bool wide = modifiers.find_first_of(u"lz") != std::u16string::npos || modifiers.find(u"64") != std::u16string::npos;
        bool isSigned = c == u'd' || c == u'i' || c == u'c';
        // Base 0 accepts decimal, 0x hex and leading-0 octal, so "0x1F" and "31" give the same
        // number.
        std::int64_t v = std::strtoll(texts[next++].ToUtf8().c_str(), nullptr, 0);
        numbers.push_back(v);
        if (wide) {
          args.emplace_back(isSigned ? XpFormatArg(v) : XpFormatArg(static_cast<std::uint64_t>(v)));
        } else {
          args.emplace_back(isSigned ? XpFormatArg(static_cast<int>(v)) : XpFormatArg(static_cast<unsigned>(v)));
        }
        break;
      }
      if (std::u16string_view(u"eEfgG").find(c) != std::u16string_view::npos) {
        reals.push_back(std::strtod(texts[next++].ToUtf8().c_str(), nullptr));
        args.emplace_back(reals.back());
        break;
      }
      if (std::u16string_view(u"spn").find(c) != std::u16string_view::npos) {
        args.emplace_back(texts[next++]);
        break;
      }
      modifiers += c;
    }
  }
  // Arguments the format has no place for are passed on as text, so the
  // formatter reports them.
  while (next < texts.size()) args.emplace_back(texts[next++]);
  return args;
}

int CmdText(const char* file, const char* key, int argc, char** argv) {
  // The loaded list is made current for the Xf text functions and unset again before returning,
  // because it lives in this stack frame.
  XfStringsCatalogueList list;
  XpResult r = list.LoadFiles({Arg(file)});
  if (r != XpOk) return Fail(file, r);
  XfSetCurrentCatalogues(&list);
  XpString keyPath = Arg(key);
  XpString text = XfGetText(keyPath);
  // Formatting is tried only when arguments were given and the key has text. An empty formatted
  // result is reported like a missing key.
  if (argc > 0 && !text.IsEmpty()) {
    std::vector<XpString> texts;
    for (int i = 0; i < argc; ++i) texts.push_back(Arg(argv[i]));
    std::vector<std::int64_t> numbers;
    std::vector<double> reals;
    std::vector<XpFormatArg> args = FormatArgs(text, texts, numbers, reals);
    text = XfFormatTextArgs(keyPath, args);
  }
  XfSetCurrentCatalogues(nullptr);
  if (text.IsEmpty()) {
    std::fprintf(stderr, "xplist: %s: no text for \"%s\"%s\n", file, key,
                 argc > 0 ? " (or the arguments do not fit its format)" : "");
    return kExitFailed;
  }
  Print(text);
  return kExitOk;
}

// The keys the announcement tool looks up.
constexpr const char16_t* kToolKeys[] = {
    u"LangCode",
    u"Strings/ApplicationKey",
    u"Strings/ApplicationName",
    u"Strings/MessageDate",
    u"Strings/ConnectingUrl",
    u"Messages/FirstTime/1",
    u"Messages/FirstTime/2",
    u"Messages/FirstTime/3",
    u"Messages/FirstTime/Button",
    u"Messages/Normal/NoInformation",
    u"Messages/Unknwon",
    u"Errors/Normal/Network",
    u"Errors/Normal/Server",
    u"Errors/Normal/Service",
    u"Errors/Generic/Other",
    u"Errors/Generic/MutexInstaller",
    u"Errors/Generic/MutexInitTool",
};

// Each of these categories must have an "Errors/<category>/Other" text.
constexpr const char16_t* kCategories[] = {u"Generic", u"File", u"Thread", u"Memory", u"Ini", u"DocumentRead"};

// Collects every problem instead of stopping at the first. Each problem is one tab-separated line
// (missing, empty or format) on stdout, and "ok" is printed only when none was found.
int CmdCheckStrings(const char* file) {
  XfStringsCatalogueList list;
  XpResult r = list.LoadFiles({Arg(file)});
  if (r != XpOk) return Fail(file, r);
  XfSetCurrentCatalogues(&list);
  // The list holds just the one file loaded above, at index 0.
  const XfStringsManager& c = *list.At(0);
  int problems = 0;
  // A key that is absent counts as missing; a key that exists with empty text counts as empty.
  auto check = [&](const XpString& key) {
    if (!c.HasKey(key)) {
      std::printf("missing\t%s\n", key.ToUtf8().c_str());
      ++problems;
    } else if (c.GetText(key).IsEmpty()) {
      std::printf("empty\t%s\n", key.ToUtf8().c_str());
      ++problems;
    }
  };
  for (const char16_t* key : kToolKeys) check(key);
  // LensTable is checked as a node, not as a text: it must be present and must be a dictionary.
  if (c.GetRoot()->GetElement(u"LensTable") == nullptr ||
      c.GetRoot()->GetElement(u"LensTable")->GetType() != XpIniTypeDict) {
    std::printf("missing\tLensTable\n");
    ++problems;
  }
  for (const char16_t* category : kCategories) check(XpString(u"Errors/") + category + u"/Other");
  // Each known result code needs its own key, built from the code's category name and its number
  // in decimal.
  for (const CodeName& code : kCodeNames) {
    XpString key;
    (void)key.Format(u"Errors/%s/%d", XpResultCategoryName(code.code), XpResultNumber(code.code));
    check(key);
  }
  // The one formatted text takes the application name.
  XpString name = c.GetText(u"Strings/ApplicationName");
  // Checked only when the text exists, since an empty one was already reported. An empty formatted
  // result means the text does not take the name as its one %s.
  if (!c.GetText(u"Errors/Generic/MutexInstaller").IsEmpty() &&
      XfFormatText(u"Errors/Generic/MutexInstaller", name).IsEmpty()) {
    std::printf("format\tErrors/Generic/MutexInstaller (takes the application name as its one %%s)\n");
    ++problems;
  }
  XfSetCurrentCatalogues(nullptr);
  if (problems == 0) std::printf("ok\n");
  return problems == 0 ? kExitOk : kExitFailed;
}

}  // namespace

// --help, -h and --version win whatever follows them. Every other command needs exactly its
// argument count, except text, which passes on any arguments after KEYPATH.
int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("xplist %s\n", XP_VERSION);
    return kExitOk;
  }
  std::string command = argc >= 2 ? argv[1] : "";
  if (command == "lint" && argc == 3) return CmdLint(argv[2]);
  if (command == "convert" && argc == 4) return CmdConvert(argv[2], argv[3]);
  if (command == "get" && argc == 4) return CmdGet(argv[2], argv[3]);
  if (command == "text" && argc >= 4) return CmdText(argv[2], argv[3], argc - 4, argv + 4);
  if (command == "check-strings" && argc == 3) return CmdCheckStrings(argv[2]);
  // No match, including no command at all, prints the usage on stderr and exits 2.
  std::fputs(kUsage, stderr);
  return kExitUsage;
}
