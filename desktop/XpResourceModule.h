// Resource modules: dialog templates, string resources and icons.
//
// A module is a property list (plist/XpIniCodec.h), so it is read with our own
// codec and translated like the strings file; docs/desktop.md describes the
// format. The program's own resources come first in every lookup, then the
// modules in the order they were added (the extension chain):
//
//   program (embedded with xp_embed_program_resources) -> module 1 -> ...
//
// Contracts callers rely on:
//  - A lookup that finds nothing gives null / false / an empty icon; nothing
//    is reported. A module that cannot be read is not added.
//  - Modules stay loaded until XpClearResourceChain (tests) or process exit,
//    so template and icon pointers stay valid that long.
//  - The chain is used from the UI thread only.
#pragma once

#include "platform/XpString.h"
#include "sync/XpResult.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

enum class XpControlKind { Static, Button, Check };

struct XpControlTemplate {
  int id = 0;
  XpControlKind kind = XpControlKind::Static;
  XpString text;
  unsigned style = 0;     // XpSS_* bits (XpDialog.h)
  bool visible = true;
  bool enabled = true;
  bool checked = false;   // check boxes
  int widthChars = 0;     // wrap width of a static text; 0: the layout's default
};

struct XpDialogTemplate {
  int id = 0;
  XpString caption;
  std::vector<XpControlTemplate> controls;  // also the initial tab order
};

// One image of an icon: PNG bytes, square, `size` pixels.
struct XpIconImage {
  int size = 0;
  std::vector<std::uint8_t> png;
};

// An icon as a window takes it: one image, shared by every copy.
class XpIcon {
 public:
  XpIcon() = default;
  XpIcon(int id, std::shared_ptr<const XpIconImage> image) : id_(id), image_(std::move(image)) {}
  bool IsNull() const noexcept { return image_ == nullptr; }
  int GetId() const noexcept { return id_; }
  int GetSize() const noexcept { return image_ ? image_->size : 0; }
  const std::vector<std::uint8_t>* GetPng() const noexcept { return image_ ? &image_->png : nullptr; }

 private:
  int id_ = 0;
  std::shared_ptr<const XpIconImage> image_;
};

class XpResourceModule {
 public:
  XpResourceModule(const XpResourceModule&) = delete;
  XpResourceModule& operator=(const XpResourceModule&) = delete;
  ~XpResourceModule();

  // Null when the file is missing or is not a property list; `result`
  // (optional) gets the codec's code. A list without a "Dialogs", "Strings"
  // or "Icons" dictionary is an empty module, not an error.
  static std::unique_ptr<XpResourceModule> LoadFromFile(const XpString& path,
                                                        XpResult* result = nullptr);
  static std::unique_ptr<XpResourceModule> LoadFromBytes(const void* data, std::size_t size,
                                                         XpResult* result = nullptr);

  const XpString& GetPath() const noexcept { return path_; }
  const XpDialogTemplate* FindDialog(int id) const;
  // False when the module has no string `id`; an empty string is found.
  bool FindString(int id, XpString* text) const;
  // The image of icon `id` at exactly `size` pixels, else the smallest
  // larger one, else the largest; null when the module has no such icon.
  std::shared_ptr<const XpIconImage> FindIcon(int id, int size) const;

 private:
  XpResourceModule() = default;
  struct Data;
  std::unique_ptr<Data> d_;
  XpString path_;
};

// ---- The chain ----

// Called by the source xp_embed_program_resources generates, before main():
// the bytes must stay alive (static storage); they are parsed on first use.
bool XpRegisterProgramResources(const unsigned char* bytes, std::size_t size);

// The module file that belongs to `moduleName`: the program's folder +
// moduleName + ".xml" ("QLNAnnounceRes" -> ".../QLNAnnounceRes.xml").
XpString XpResourceModulePath(const XpString& moduleName);
// Loads the module beside the program and chains it after the ones already
// there; null (and nothing chained) when it cannot be read.
XpResourceModule* XpLoadResourceModule(const XpString& moduleName);
// Chains a module that was loaded otherwise; returns it.
XpResourceModule* XpAddResourceModule(std::unique_ptr<XpResourceModule> module);
// Drops every module and forgets the program's own resources' parsed form
// (tests); the embedded bytes are parsed again on next use.
void XpClearResourceChain();

// Lookups along the chain: the program first, then the modules in order.
const XpDialogTemplate* XpFindDialogTemplate(int id);
// Empty when no module has string `id`.
XpString XpLoadString(int id);
bool XpFindString(int id, XpString* text);
// The first module along the chain that has icon `id` gives the image
// (FindIcon's size rule); an empty icon when none has it.
XpIcon XpLoadIcon(int id, int size);
