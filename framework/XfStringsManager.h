// The localized strings catalogue: XfStringsManager (one loaded strings
// file), XfStringsCatalogueList (the ordered catalogues of an application)
// and the application-wide lookups XfGetText, XfFormatText and friends.
//
// A strings file is a property list (plist/XpIniCodec.h) whose root holds
// texts in nested dictionaries, named by key paths such as
// "Errors/Normal/Network". Lookup rules (docs/plist.md has examples):
//  - A path that ends on a dictionary stands for its "Name" string.
//  - A text "::/a/b" is a reference to the text at "a/b" from the root; a
//    text "::k" to the entry "k" of the dictionary that holds it. References
//    are followed up to XfMaxReferenceDepth steps; a longer chain (or a loop)
//    yields the empty text.
//  - Dictionary lookups fall back to the dictionary's "Other" entry.
//  - Keys are case-sensitive. A missing key, a key of the wrong type or an
//    unloaded catalogue yields the empty text, never an error.
//
// Contracts callers rely on:
//  - Lookups never allocate apart from the text they return (GetText and
//    GetDictText return a shared copy of the stored text: no allocation
//    at all), and take no lock of the catalogue: Load must not run while
//    another thread looks up in the same catalogue.
//  - The application-wide lookups ask the current catalogue list (set by
//    its owner, the application object) in order and return the first
//    non-empty answer. The catalogues they ask stay alive until the lookup
//    ends, even when the list is replaced meanwhile.
#pragma once

#include "platform/XpFormat.h"
#include "platform/XpSharedPtr.h"
#include "platform/XpString.h"
#include "plist/XpIniElement.h"
#include "sync/XpResult.h"

#include <mutex>
#include <optional>
#include <span>
#include <vector>

// Reference steps followed in one lookup.
inline constexpr int XfMaxReferenceDepth = 16;
// Formatted texts are cut to this many UTF-16 units.
inline constexpr int XfMaxFormattedLength = 1023;

class XfStringsManager {
 public:
  // An empty catalogue.
  XfStringsManager();
  XfStringsManager(const XfStringsManager&) = delete;
  XfStringsManager& operator=(const XfStringsManager&) = delete;
  virtual ~XfStringsManager();

  // Replaces the content with the strings file at `path` (XpIniCodec.h for
  // the results). A failed load leaves what it read before the failure:
  // nothing when the file is missing or not well-formed.
  [[nodiscard]] XpResult Load(const XpString& path);

  // True when the path names a node of any type.
  bool HasKey(XpIniText keyPath) const;
  XpString GetText(XpIniText keyPath) const;
  // The text of `key` (itself a path) in the dictionary at `dictPath`, or
  // that dictionary's "Other"; empty when `dictPath` is not a dictionary.
  XpString GetDictText(XpIniText dictPath, XpIniText key) const;
  // printf-style formatting (platform/XpFormat.h) of the text that the
  // application-wide XfGetText finds for `keyPath` (this catalogue's own
  // text when no catalogue list is current). Empty when the format is
  // empty or the arguments do not fit it; cut to XfMaxFormattedLength.
  XpString FormatText(XpIniText keyPath, std::span<const XpFormatArg> args) const;
  // The text of a result code: "Errors/<category>/<number>", else
  // "Errors/<category>/Other", formatted with `args`; for a code without a
  // category name, "Errors/Generic/Other".
  XpString GetErrorText(XpResult code, std::span<const XpFormatArg> args) const;

  // The loaded tree (null only when memory ran out at construction).
  XpIniDict* GetRoot() const noexcept { return root_; }

 private:
  XpString TextAt(std::u16string_view keyPath, int depth) const;
  XpString DictTextAt(std::u16string_view dictPath, std::u16string_view key, int depth) const;

  XpIniDict* root_;
};

// The ordered catalogues of an application; element 0 is the primary one.
// Thread-safe: lookups may take snapshots while the owner replaces the list.
class XfStringsCatalogueList {
 public:
  using Catalogue = XpSharedPtr<XfStringsManager>;

  XfStringsCatalogueList() = default;
  XfStringsCatalogueList(const XfStringsCatalogueList&) = delete;
  XfStringsCatalogueList& operator=(const XfStringsCatalogueList&) = delete;

  void Append(const Catalogue& catalogue);
  void Clear();
  std::size_t Count() const;
  // Element `index`, or an empty pointer.
  Catalogue At(std::size_t index) const;

  // Replaces the list by one catalogue per file, loaded in order. On the
  // first failure the list ends up holding one empty catalogue and that
  // failure is returned; an empty path list leaves the list empty.
  [[nodiscard]] XpResult LoadFiles(const std::vector<XpString>& paths);

  // Copies of the catalogues, in order, into `out` (a copy costs one atomic
  // increment; the first kInline need no allocation, which is why these are
  // optionals: an empty XpSharedPtr allocates its counter).
  static constexpr std::size_t kInline = 8;
  struct Snapshot {
    std::optional<Catalogue> inlineItems[kInline];
    std::vector<Catalogue> more;
    std::size_t count = 0;
    XfStringsManager* operator[](std::size_t i) const {
      return i < kInline ? inlineItems[i]->Get() : more[i - kInline].Get();
    }
  };
  void TakeSnapshot(Snapshot* out) const;

 private:
  mutable std::mutex lock_;
  std::vector<Catalogue> items_;
};

// The list the application-wide lookups ask: set by its owner (the
// application object) and cleared (null) before the list goes away. Without
// a current list every lookup answers the empty text.
void XfSetCurrentCatalogues(XfStringsCatalogueList* list);
XfStringsCatalogueList* XfGetCurrentCatalogues();

// Application-wide lookups: the first non-empty answer of the current
// catalogues, in list order.
XpString XfGetText(XpIniText keyPath);
XpString XfGetDictText(XpIniText dictPath, XpIniText key);
XpString XfFormatTextArgs(XpIniText keyPath, std::span<const XpFormatArg> args);
XpString XfGetErrorTextArgs(XpResult code, std::span<const XpFormatArg> args);
// The "LensTable" entry for `number`: the number itself in 0..255,
// otherwise the number divided by 10 (truncating toward zero).
XpString XfGetLensName(int number);

template <class... Args>
XpString XfFormatText(XpIniText keyPath, const Args&... args) {
  const XpFormatArg packed[sizeof...(Args) + 1] = {XpFormatArg(args)..., XpFormatArg(0)};
  return XfFormatTextArgs(keyPath, std::span<const XpFormatArg>(packed, sizeof...(Args)));
}

template <class... Args>
XpString XfGetErrorText(XpResult code, const Args&... args) {
  const XpFormatArg packed[sizeof...(Args) + 1] = {XpFormatArg(args)..., XpFormatArg(0)};
  return XfGetErrorTextArgs(code, std::span<const XpFormatArg>(packed, sizeof...(Args)));
}
