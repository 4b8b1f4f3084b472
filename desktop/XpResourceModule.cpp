/*
 * Parses property-list resource modules into maps of dialog templates, strings and icon images,
 * and keeps a process-wide chain of them that lookups walk in order. A load reads the list once
 * through the codec. ReadDialogs, ReadStrings and ReadIcons then copy what parses and skip any
 * entry whose id or shape is wrong, so a bad entry is dropped without failing the load. The
 * program's embedded bytes sit ahead of the added modules and are parsed on the first lookup. The
 * first module whose finder gives a non-null or true result answers.
 */
#include "desktop/XpResourceModule.h"

#include "platform/XpFile.h"
#include "platform/XpPath.h"
#include "plist/XpIniCodec.h"
#include "plist/XpIniElement.h"

#include <cstdlib>
#include <map>
#include <string>

struct XpResourceModule::Data {
  std::map<int, XpDialogTemplate> dialogs;
  std::map<int, XpString> strings;
  // The inner map is ordered by pixel size, which lower_bound in FindIcon relies on.
  std::map<int, std::map<int, std::shared_ptr<const XpIconImage>>> icons;  // id -> size -> image
};

namespace {

// Keys are decimal ids; anything else is skipped so that a translator's stray
// entry cannot take an id it does not name.
bool ParseId(const XpString& key, int* id) {
  std::string text = key.ToUtf8();
  // Nine digits at most keeps atoi within int range; "999999999" is the largest key accepted.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *id = std::atoi(text.c_str());
  return true;
}

XpString StringAt(const XpIniElement* dict, const char16_t* key) {
  XpString text;
  // The getter's result code is ignored, so a missing key gives an empty string.
  if (const XpIniElement* node = dict->GetElement(key)) (void)node->GetString(&text);
  return text;
}

int IntAt(const XpIniElement* dict, const char16_t* key, int fallback) {
  int value = fallback;
  if (const XpIniElement* node = dict->GetElement(key)) (void)node->GetInt(&value);
  return value;
}

bool BoolAt(const XpIniElement* dict, const char16_t* key, bool fallback) {
  bool value = fallback;
  if (const XpIniElement* node = dict->GetElement(key)) (void)node->GetBool(&value);
  return value;
}

bool ParseKind(const XpString& text, XpControlKind* kind) {
  if (text == XpString(u"static")) *kind = XpControlKind::Static;
  else if (text == XpString(u"button")) *kind = XpControlKind::Button;
  else if (text == XpString(u"check")) *kind = XpControlKind::Check;
  else return false;
  return true;
}

void ReadDialogs(const XpIniDict& root, std::map<int, XpDialogTemplate>* out) {
  const auto* dialogs = dynamic_cast<const XpIniDict*>(root.GetElement(u"Dialogs"));
  if (!dialogs) return;
  for (const auto& [key, node] : dialogs->GetEntries()) {
    XpDialogTemplate dlg;
    // Keys such as "1" and "01" parse to the same id, and the entry stored later replaces the
    // earlier one.
    if (!ParseId(key, &dlg.id) || node->GetType() != XpIniTypeDict) continue;
    dlg.caption = StringAt(node, u"Caption");
    if (const auto* controls = dynamic_cast<const XpIniArray*>(node->GetElement(u"Controls"))) {
      for (const XpIniElement* c : controls->GetItems()) {
        if (c->GetType() != XpIniTypeDict) continue;
        XpControlTemplate ctl;
        ctl.id = IntAt(c, u"Id", 0);
        // A control needs a positive id and a known kind; dropped ones leave the rest in array
        // order, which is the tab order.
        if (ctl.id <= 0 || !ParseKind(StringAt(c, u"Kind"), &ctl.kind)) continue;
        ctl.text = StringAt(c, u"Text");
        ctl.style = static_cast<unsigned>(IntAt(c, u"Style", 0));
        ctl.visible = BoolAt(c, u"Visible", true);
        ctl.enabled = BoolAt(c, u"Enabled", true);
        ctl.checked = BoolAt(c, u"Checked", false);
        ctl.widthChars = IntAt(c, u"Width", 0);
        dlg.controls.push_back(std::move(ctl));
      }
    }
    (*out)[dlg.id] = std::move(dlg);
  }
}

void ReadStrings(const XpIniDict& root, std::map<int, XpString>* out) {
  const auto* strings = dynamic_cast<const XpIniDict*>(root.GetElement(u"Strings"));
  if (!strings) return;
  for (const auto& [key, node] : strings->GetEntries()) {
    int id = 0;
    XpString text;
    // A value is stored only when GetString returns 0, so a non-string value leaves the id absent
    // rather than empty.
    if (ParseId(key, &id) && node->GetString(&text) == 0) (*out)[id] = text;
  }
}

void ReadIcons(const XpIniDict& root,
               std::map<int, std::map<int, std::shared_ptr<const XpIconImage>>>* out) {
  const auto* icons = dynamic_cast<const XpIniDict*>(root.GetElement(u"Icons"));
  if (!icons) return;
  for (const auto& [key, node] : icons->GetEntries()) {
    int id = 0;
    const auto* sizes = dynamic_cast<const XpIniDict*>(node);
    if (!ParseId(key, &id) || !sizes) continue;
    for (const auto& [sizeKey, image] : sizes->GetEntries()) {
      int size = 0;
      const auto* chunk = dynamic_cast<const XpIniMemChunk*>(image);
      // An image with a bad size key or no bytes is skipped, while the icon's other sizes are
      // kept.
      if (!ParseId(sizeKey, &size) || size <= 0 || !chunk || chunk->Size() == 0) continue;
      auto img = std::make_shared<XpIconImage>();
      img->size = size;
      img->png.assign(chunk->Bytes(), chunk->Bytes() + chunk->Size());
      (*out)[id][size] = std::move(img);
    }
  }
}

}  // namespace

XpResourceModule::~XpResourceModule() = default;

std::unique_ptr<XpResourceModule> XpResourceModule::LoadFromBytes(const void* data,
                                                                  std::size_t size,
                                                                  XpResult* result) {
  XpIniDict root;
  XpResult rc = XpIniLoadFromBytes(root, data, size);
  // The codec's code is written before the null check, so a caller can see why a load failed.
  if (result) *result = rc;
  if (rc != 0) return nullptr;
  std::unique_ptr<XpResourceModule> module(new XpResourceModule);
  module->d_ = std::make_unique<Data>();
  ReadDialogs(root, &module->d_->dialogs);
  ReadStrings(root, &module->d_->strings);
  ReadIcons(root, &module->d_->icons);
  return module;
}

std::unique_ptr<XpResourceModule> XpResourceModule::LoadFromFile(const XpString& path,
                                                                 XpResult* result) {
  XpIniDict root;
  XpResult rc = root.LoadFromFile(path);
  if (result) *result = rc;
  if (rc != 0) return nullptr;
  std::unique_ptr<XpResourceModule> module(new XpResourceModule);
  module->d_ = std::make_unique<Data>();
  // Only a module loaded from a file records a path; one loaded from bytes keeps GetPath empty.
  module->path_ = path;
  ReadDialogs(root, &module->d_->dialogs);
  ReadStrings(root, &module->d_->strings);
  ReadIcons(root, &module->d_->icons);
  return module;
}

const XpDialogTemplate* XpResourceModule::FindDialog(int id) const {
  auto it = d_->dialogs.find(id);
  return it == d_->dialogs.end() ? nullptr : &it->second;
}

bool XpResourceModule::FindString(int id, XpString* text) const {
  auto it = d_->strings.find(id);
  if (it == d_->strings.end()) return false;
  if (text) *text = it->second;
  return true;
}

std::shared_ptr<const XpIconImage> XpResourceModule::FindIcon(int id, int size) const {
  auto it = d_->icons.find(id);
  if (it == d_->icons.end() || it->second.empty()) return nullptr;
  // For sizes 16, 32 and 48, asking 20 gives 32; asking 64 finds nothing larger and falls through
  // to 48.
  auto larger = it->second.lower_bound(size);
  if (larger != it->second.end()) return larger->second;
  return it->second.rbegin()->second;
}

// ---- The chain ----

namespace {

struct Chain {
  const unsigned char* programBytes = nullptr;
  std::size_t programSize = 0;
  bool programParsed = false;
  std::unique_ptr<XpResourceModule> program;
  std::vector<std::unique_ptr<XpResourceModule>> modules;

  // The program's resources first, then the modules.
  template <class F>
  auto FindFirst(F&& find) -> decltype(find(std::declval<const XpResourceModule&>())) {
    // Parsing here rather than at registration keeps the work out of pre-main start-up. A failed
    // parse leaves program null and is not retried until the flag is cleared again.
    if (!programParsed) {
      programParsed = true;
      if (programBytes) program = XpResourceModule::LoadFromBytes(programBytes, programSize);
    }
    if (program)
      if (auto found = find(*program)) return found;
    for (const auto& m : modules)
      if (auto found = find(*m)) return found;
    // An empty brace gives null or false, depending on the finder's return type.
    return {};
  }
};

Chain& TheChain() {
  // A function-local static exists by the time a pre-main registration first calls this.
  static Chain chain;
  return chain;
}

}  // namespace

bool XpRegisterProgramResources(const unsigned char* bytes, std::size_t size) {
  Chain& chain = TheChain();
  chain.programBytes = bytes;
  chain.programSize = size;
  // Clearing the flag makes the next lookup parse these bytes and, when they are non-null, replace
  // the program module.
  chain.programParsed = false;
  return true;
}

XpString XpResourceModulePath(const XpString& moduleName) {
  XpString path = GetSystemFolder(kFolderProgram, false);
  path += moduleName;
  path += u".xml";
  return path;
}

XpResourceModule* XpLoadResourceModule(const XpString& moduleName) {
  std::unique_ptr<XpResourceModule> module =
      XpResourceModule::LoadFromFile(XpResourceModulePath(moduleName));
  return module ? XpAddResourceModule(std::move(module)) : nullptr;
}

XpResourceModule* XpAddResourceModule(std::unique_ptr<XpResourceModule> module) {
  if (!module) return nullptr;
  TheChain().modules.push_back(std::move(module));
  return TheChain().modules.back().get();
}

void XpClearResourceChain() {
  Chain& chain = TheChain();
  chain.modules.clear();
  // The registered bytes are kept, so the next lookup parses them again.
  chain.program.reset();
  chain.programParsed = false;
}

const XpDialogTemplate* XpFindDialogTemplate(int id) {
  return TheChain().FindFirst([id](const XpResourceModule& m) { return m.FindDialog(id); });
}

bool XpFindString(int id, XpString* text) {
  // A module's FindString returns before writing on a miss, so text is written only by the module
  // that has the id.
  return TheChain().FindFirst([id, text](const XpResourceModule& m) { return m.FindString(id, text); });
}

XpString XpLoadString(int id) {
  XpString text;
  (void)XpFindString(id, &text);
  return text;
}

XpIcon XpLoadIcon(int id, int size) {
  auto image = TheChain().FindFirst([id, size](const XpResourceModule& m) { return m.FindIcon(id, size); });
  // The icon keeps the requested id, but its size can differ from the one asked for.
  return image ? XpIcon(id, std::move(image)) : XpIcon();
}
