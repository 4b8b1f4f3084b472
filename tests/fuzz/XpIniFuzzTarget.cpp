#include "tests/fuzz/XpIniFuzzTarget.h"

#include "framework/XfStringsManager.h"
#include "platform/XpCodePage.h"
#include "plist/XpIniCodec.h"

#include <vector>

namespace xpfuzz {
namespace {

// Key paths of the tree, breadth-first, a bounded number of them.
void CollectPaths(const XpIniElement& node, const XpString& prefix, int depth, std::vector<XpString>& out) {
  if (depth > 6 || out.size() > 200) return;
  if (node.GetType() == XpIniTypeDict) {
    for (const auto& [key, child] : static_cast<const XpIniDict&>(node).GetEntries()) {
      XpString path = prefix.IsEmpty() ? key : prefix + u"/" + key;
      out.push_back(path);
      CollectPaths(*child, path, depth + 1, out);
    }
  } else if (node.GetType() == XpIniTypeArray) {
    for (int i = 0; i < node.GetCount() && i < 4; ++i) {
      XpString path = prefix + u"/" + char16_t(u'0' + i);
      out.push_back(path);
      CollectPaths(*node.GetAt(i), path, depth + 1, out);
    }
  }
}

}  // namespace

std::string RunPlistInput(const std::uint8_t* data, std::size_t size) {
  XfStringsCatalogueList list;
  XfStringsCatalogueList::Catalogue catalogue(new XfStringsManager());
  list.Append(catalogue);
  XpIniDict& dict = *catalogue->GetRoot();

  (void)XpIniLoadFromBytes(dict, data, size);
  std::u16string text;
  XpUtf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size), text);
  XpResult loaded = dict.LoadFromText(std::u16string_view(text));

  // Whatever was read is written, and the written form is stable: a second
  // write-then-read gives the same text (the first may normalise line ends,
  // reals and invalid text).
  XpString first, second, third;
  XpResult r = dict.SaveToText(&first);
  if (r != XpOk) return "SaveToText of a loaded tree failed: " + std::to_string(r);
  XpIniDict again;
  if ((r = again.LoadFromText(first)) != XpOk) return "reading what was written failed: " + std::to_string(r);
  if ((r = again.SaveToText(&second)) != XpOk) return "second SaveToText failed";
  if ((r = again.LoadFromText(second)) != XpOk) return "third read failed";
  if ((r = again.SaveToText(&third)) != XpOk) return "third SaveToText failed";
  if (second != third) return "writing is not stable:\n" + second.ToUtf8() + "\n" + third.ToUtf8();
  if (loaded == XpOk && again.GetCount() != dict.GetCount()) return "the round trip lost entries";

  // Lookups over every key found, and over every text taken as a key path
  // (references and hostile paths alike).
  XfSetCurrentCatalogues(&list);
  std::vector<XpString> paths;
  CollectPaths(dict, XpString(), 0, paths);
  std::size_t keyCount = paths.size();
  for (std::size_t i = 0; i < keyCount; ++i) {
    XpString value = catalogue->GetText(paths[i]);
    if (!value.IsEmpty()) paths.push_back(value);
  }
  for (const XpString& path : paths) {
    (void)catalogue->HasKey(path);
    (void)XfGetText(path);
    (void)XfGetDictText(path, u"Other");
    int slash = path.ReverseFind(u'/');
    if (slash > 0) (void)XfGetDictText(path.Left(slash), path.Mid(slash + 1));
    (void)XfFormatText(path, u"text", 7);
    (void)XfFormatText(path);
  }
  for (XpResult code : {0x8000, 0x8105, 0x8300, 0x8503, 0xC000, 0xFFFF}) {
    (void)XfGetErrorText(code);
    (void)XfGetErrorText(code, 5);
  }
  (void)XfGetLensName(300);
  XfSetCurrentCatalogues(nullptr);
  return std::string();
}

}  // namespace xpfuzz
