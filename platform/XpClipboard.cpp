// The clipboard seam and its "none" implementation.
#include "platform/XpClipboard.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

class XpNoClipboard final : public XpClipboard {
 public:
  XpResult GetText(unsigned, XpString*) override { return XpErrFailed; }
  XpResult SetText(unsigned, const XpString&) override { return XpErrFailed; }
};

// XpGetClipboard returns this object whenever g_current is null.
XpNoClipboard g_none;
std::atomic<XpClipboard*> g_current{nullptr};

constexpr unsigned kFirstFormat = 0xC000;

struct FormatTable {
  std::mutex lock;
  std::vector<XpString> names;  // names[i] is format kFirstFormat + i
};

FormatTable& Formats() {
  static FormatTable table;
  return table;
}

}  // namespace

unsigned XpRegisterClipboardFormat(const XpString& name) {
  if (name.IsEmpty()) return 0;
  FormatTable& t = Formats();
  std::lock_guard<std::mutex> hold(t.lock);
  // The first registration of "Foo" returns 0xC000, and later calls with "Foo" return the same
  // number; the next new name gets 0xC001.
  for (std::size_t i = 0; i < t.names.size(); ++i) {
    if (t.names[i] == name) return kFirstFormat + static_cast<unsigned>(i);
  }
  t.names.push_back(name);
  return kFirstFormat + static_cast<unsigned>(t.names.size() - 1);
}

XpString XpClipboardFormatName(unsigned format) {
  FormatTable& t = Formats();
  std::lock_guard<std::mutex> hold(t.lock);
  // The subtraction runs only after the lower-bound test, so values below 0xC000 never wrap to a
  // large index.
  if (format < kFirstFormat || format - kFirstFormat >= t.names.size()) return XpString();
  // The copy is made while the lock is held, so a concurrent registration that grows the vector
  // cannot invalidate it.
  return t.names[format - kFirstFormat];
}

XpClipboard& XpGetClipboard() {
  XpClipboard* current = g_current.load(std::memory_order_acquire);
  return current ? *current : g_none;
}

void XpSetClipboard(XpClipboard* clipboard) { g_current.store(clipboard, std::memory_order_release); }
