// XpClipboard: the desktop clipboard as the platform layer offers it.
//
// The property-list codec puts documents on the clipboard and takes them off
// it as UTF-16 text in a named, registered format. The desktop layer plugs the
// real clipboard in with XpSetClipboard; until then (and in every process
// without a display) the current clipboard is "none": every format can be
// registered, but there is never data and nothing can be put there, so
// reading and writing answer XpErrFailed.
//
// Contracts callers rely on:
//  - Format numbers come from RegisterFormat; one name gives one number for
//    the life of the process, on whatever clipboard it was registered.
//  - XpGetClipboard and XpSetClipboard may be called from any thread; the
//    clipboard object itself is used by one thread at a time.
#pragma once

#include "platform/XpString.h"
#include "sync/XpResult.h"

class XpClipboard {
 public:
  XpClipboard() = default;
  XpClipboard(const XpClipboard&) = delete;
  XpClipboard& operator=(const XpClipboard&) = delete;
  virtual ~XpClipboard() = default;

  // The text held in `format`. XpErrFailed when the clipboard cannot be
  // opened or holds nothing in that format; `text` is then left alone.
  [[nodiscard]] virtual XpResult GetText(unsigned format, XpString* text) = 0;
  // Empties the clipboard and puts `text` there in `format`. XpErrFailed when
  // the clipboard cannot be opened, emptied or set.
  [[nodiscard]] virtual XpResult SetText(unsigned format, const XpString& text) = 0;
};

// The number of the format called `name` (case-sensitive), registered on
// first use; numbers start at 0xC000 as registered formats do. 0 for the
// empty name.
unsigned XpRegisterClipboardFormat(const XpString& name);
// The name a format number was registered with; empty when unknown.
XpString XpClipboardFormatName(unsigned format);

// The current clipboard, never null: "none" until one is set.
XpClipboard& XpGetClipboard();
// Makes `clipboard` current (null brings back "none"). It must stay alive
// until it is replaced; the caller keeps ownership.
void XpSetClipboard(XpClipboard* clipboard);
