// The strings catalogue and the application-wide lookups.
#include "framework/XfStringsManager.h"

#include <algorithm>
#include <atomic>
#include <charconv>

namespace {

// The prefix of a reference from the root: "::/Errors/Generic" points at the text stored at
// "Errors/Generic".
constexpr std::u16string_view kAbsolute = u"::/";
// The prefix of a reference inside the holding dictionary; every absolute reference also starts
// with it, so kAbsolute is always tested first.
constexpr std::u16string_view kRelative = u"::";

bool StartsWith(const XpString& text, std::u16string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
  // of throwing.
  return text.ToView().substr(0, prefix.size()) == prefix;
}

// The text of a string node, or of a dictionary's "Name"; otherwise empty.
// Copying the node's string shares its buffer.
XpString TextOfNode(const XpIniElement* node) {
  if (node == nullptr) return XpString();
  // Only one "Name" step is taken, so a "Name" that is itself a dictionary yields empty.
  if (node->GetType() == XpIniTypeDict) node = node->GetElement(u"Name");
  if (node == nullptr || node->GetType() != XpIniTypeString) return XpString();
  return static_cast<const XpIniString*>(node)->Text();
}

// Unlike TextOfNode, a dictionary here yields empty: dictionary entries are read as strings only,
// with no "Name" step.
XpString StringOfNode(const XpIniElement* node) {
  if (node == nullptr || node->GetType() != XpIniTypeString) return XpString();
  return static_cast<const XpIniString*>(node)->Text();
}

// Stored with release and loaded with acquire, so a reader sees the list as it was when it was
// set.
std::atomic<XfStringsCatalogueList*> g_current{nullptr};

}  // namespace

// ---- XfStringsManager ----

XfStringsManager::XfStringsManager() : root_(XpIniDict::Create()) {}

XfStringsManager::~XfStringsManager() {
  if (root_) root_->Release();
}

XpResult XfStringsManager::Load(const XpString& path) { return root_->LoadFromFile(path); }

bool XfStringsManager::HasKey(XpIniText keyPath) const { return root_->GetElement(keyPath) != nullptr; }

XpString XfStringsManager::GetText(XpIniText keyPath) const { return TextAt(keyPath.View(), 0); }

XpString XfStringsManager::GetDictText(XpIniText dictPath, XpIniText key) const {
  return DictTextAt(dictPath.View(), key.View(), 0);
}

// Each reference step adds one to depth, starting at 0, so a chain of 16 references resolves, but
// a 17th step, or any loop, yields empty.
XpString XfStringsManager::TextAt(std::u16string_view keyPath, int depth) const {
  XpString text = TextOfNode(root_->GetElement(keyPath));
  if (text.IsEmpty()) return text;
  // The views below point into `text`, which this frame keeps alive.
  if (StartsWith(text, kAbsolute)) {
    if (depth >= XfMaxReferenceDepth) return XpString();
    return TextAt(text.ToView().substr(kAbsolute.size()), depth + 1);
  }
  if (StartsWith(text, kRelative)) {
    // For "A/B/c" the holding dictionary is "A/B"; a top-level key has none, so its "::" text is
    // returned as stored.
    std::size_t slash = keyPath.rfind(u'/');
    if (slash == std::u16string_view::npos) return text;  // no dictionary to look in
    if (depth >= XfMaxReferenceDepth) return XpString();
    return DictTextAt(keyPath.substr(0, slash), text.ToView().substr(kRelative.size()), depth + 1);
  }
  return text;
}

// Falls back to "Other" when the key is missing, not a string or empty; a relative reference in
// the found text stays in this same dictionary.
XpString XfStringsManager::DictTextAt(std::u16string_view dictPath, std::u16string_view key, int depth) const {
  const XpIniElement* dict = root_->GetElement(dictPath);
  if (dict == nullptr || dict->GetType() != XpIniTypeDict) return XpString();
  XpString text = StringOfNode(dict->GetElement(key));
  if (text.IsEmpty()) text = StringOfNode(dict->GetElement(u"Other"));
  if (text.IsEmpty()) return text;
  if (StartsWith(text, kAbsolute)) {
    if (depth >= XfMaxReferenceDepth) return XpString();
    return TextAt(text.ToView().substr(kAbsolute.size()), depth + 1);
  }
  if (StartsWith(text, kRelative)) {
    if (depth >= XfMaxReferenceDepth) return XpString();
    return DictTextAt(dictPath, text.ToView().substr(kRelative.size()), depth + 1);
  }
  return text;
}

XpString XfStringsManager::FormatText(XpIniText keyPath, std::span<const XpFormatArg> args) const {
  // With a current list the format comes from the first catalogue that has it, which need not be
  // this one.
  XpString format = XfGetCurrentCatalogues() ? XfGetText(keyPath) : GetText(keyPath);
  if (format.IsEmpty()) return format;
  XpFormatBuffer<char16_t> out;
  // Arguments that do not fit the format yield empty rather than partial text.
  if (XpFormatAppend(out, format.Chars(), args) != XpOk) return XpString();
  // Only the output is cut: a 2000-unit result keeps its first 1023 units.
  return XpString(out.Data(), std::min<std::size_t>(out.Size(), XfMaxFormattedLength));
}

XpString XfStringsManager::GetErrorText(XpResult code, std::span<const XpFormatArg> args) const {
  const char16_t* name = XpResultCategoryName(code);
  // A code without a category name skips formatting and reads "Other" of "Errors/Generic".
  if (name == nullptr) return GetDictText(u"Errors/Generic", u"Other");
  XpString prefix = XpString(u"Errors/") + name + u"/";
  // The decimal digits are widened unit by unit onto the prefix: number 404 gives
  // "Errors/<name>/404".
  char digits[8];
  auto end = std::to_chars(digits, digits + sizeof digits, XpResultNumber(code)).ptr;
  XpString key = prefix;
  for (const char* p = digits; p != end; ++p) key += static_cast<char16_t>(*p);
  // A missing number key falls back to the category's "Other" entry, formatted with the same
  // arguments.
  if (root_->GetElement(key) == nullptr) return FormatText(prefix + u"Other", args);
  XpString text = FormatText(key, args);
  // The formatted text is checked again: "::/x/y" formats the text at root path "x/y", and "::n"
  // formats entry "n" under this category's prefix.
  if (StartsWith(text, kAbsolute)) return FormatText(text.ToView().substr(kAbsolute.size()), args);
  if (StartsWith(text, kRelative)) return FormatText(prefix + XpString(text.ToView().substr(kRelative.size())), args);
  return text;
}

// ---- XfStringsCatalogueList ----

void XfStringsCatalogueList::Append(const Catalogue& catalogue) {
  std::lock_guard<std::mutex> hold(lock_);
  items_.push_back(catalogue);
}

void XfStringsCatalogueList::Clear() {
  // old is declared before the locked block so that it outlives the lock_guard; its destruction at
  // function end drops the list's references.
  std::vector<Catalogue> old;
  {
    std::lock_guard<std::mutex> hold(lock_);
    old.swap(items_);
  }
  // Catalogues are released outside the lock.
}

std::size_t XfStringsCatalogueList::Count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return items_.size();
}

XfStringsCatalogueList::Catalogue XfStringsCatalogueList::At(std::size_t index) const {
  std::lock_guard<std::mutex> hold(lock_);
  return index < items_.size() ? items_[index] : Catalogue();
}

// Files load into a local vector that is swapped in only when every file loaded, so a snapshot
// never sees a partly loaded list; after Clear, lookups find no catalogues until then.
XpResult XfStringsCatalogueList::LoadFiles(const std::vector<XpString>& paths) {
  Clear();
  std::vector<Catalogue> loaded;
  for (const XpString& path : paths) {
    Catalogue catalogue(new XfStringsManager());
    XpResult r = catalogue->Load(path);
    if (r != XpOk) {
      Append(Catalogue(new XfStringsManager()));
      return r;
    }
    loaded.push_back(catalogue);
  }
  std::lock_guard<std::mutex> hold(lock_);
  items_.swap(loaded);
  return XpOk;
}

// Copies are taken under the lock, so a concurrent LoadFiles or Clear leaves the snapshot with the
// whole old list or the whole new one. count equals the number of items copied, which operator[]
// relies on.
void XfStringsCatalogueList::TakeSnapshot(Snapshot* out) const {
  std::lock_guard<std::mutex> hold(lock_);
  out->count = items_.size();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i < kInline) {
      out->inlineItems[i].emplace(items_[i]);
    } else {
      out->more.push_back(items_[i]);
    }
  }
}

void XfSetCurrentCatalogues(XfStringsCatalogueList* list) { g_current.store(list, std::memory_order_release); }

XfStringsCatalogueList* XfGetCurrentCatalogues() { return g_current.load(std::memory_order_acquire); }

// ---- Application-wide lookups ----

namespace {

template <class Lookup>
XpString FirstAnswer(Lookup lookup) {
  XfStringsCatalogueList* list = XfGetCurrentCatalogues();
  if (list == nullptr) return XpString();
  XfStringsCatalogueList::Snapshot snapshot;
  // Each copied pointer keeps its catalogue alive, so one dropped from the list mid-loop can still
  // be asked.
  list->TakeSnapshot(&snapshot);
  for (std::size_t i = 0; i < snapshot.count; ++i) {
    const XfStringsManager* catalogue = snapshot[i];
    // An empty pointer added through Append is skipped.
    if (catalogue == nullptr) continue;
    XpString text = lookup(*catalogue);
    // An empty answer counts as not found: a catalogue that stores "" for a key lets the next
    // catalogue answer.
    if (!text.IsEmpty()) return text;
  }
  return XpString();
}

}  // namespace

XpString XfGetText(XpIniText keyPath) {
  return FirstAnswer([&](const XfStringsManager& c) { return c.GetText(keyPath); });
}

XpString XfGetDictText(XpIniText dictPath, XpIniText key) {
  return FirstAnswer([&](const XfStringsManager& c) { return c.GetDictText(dictPath, key); });
}

XpString XfFormatTextArgs(XpIniText keyPath, std::span<const XpFormatArg> args) {
  return FirstAnswer([&](const XfStringsManager& c) { return c.FormatText(keyPath, args); });
}

XpString XfGetErrorTextArgs(XpResult code, std::span<const XpFormatArg> args) {
  return FirstAnswer([&](const XfStringsManager& c) { return c.GetErrorText(code, args); });
}

XpString XfGetLensName(int number) {
  // Example: 50 stays 50, 1000 becomes 100 and -35 becomes -3.
  int n = number >= 0 && number <= 255 ? number : number / 10;
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  char16_t key[16];
  std::size_t length = 0;
  // The digits are ASCII, so each byte widens to one UTF-16 unit; an int needs at most 11
  // characters, within the 16-unit buffer.
  for (const char* p = digits; p != end; ++p) key[length++] = static_cast<char16_t>(*p);
  return XfGetDictText(u"LensTable", std::u16string_view(key, length));
}
