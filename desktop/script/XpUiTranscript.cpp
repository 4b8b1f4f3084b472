// The transcript (XP_UI_TRANSCRIPT): JSON lines, one event each, appended
// with one write(2) per line so that a reader (or a second process writing
// to the same file) never sees half a line.
#include "desktop/XpUiBackend_p.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace XpUiDetail {
namespace {

struct Transcript {
  std::mutex mutex;
  bool opened = false;
  int fd = -1;
};

// Never destroyed: the script records its unused lines from a static
// destructor at exit.
Transcript& TheTranscript() {
  static Transcript* t = new Transcript;
  return *t;
}

const char* KindName(XpControlKind kind) {
  switch (kind) {
    case XpControlKind::Button: return "button";
    case XpControlKind::Check: return "check";
    case XpControlKind::Static: break;
  }
  return "static";
}

}  // namespace

void TranscriptWrite(const std::string& jsonLine) {
  Transcript& t = TheTranscript();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (!t.opened) {
    t.opened = true;
    const char* path = std::getenv("XP_UI_TRANSCRIPT");
    if (path && *path) t.fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  if (t.fd < 0) return;
  std::string line = jsonLine + "\n";
  (void)!::write(t.fd, line.data(), line.size());
}

// Closes the file; the next event reads XP_UI_TRANSCRIPT again.
void TranscriptReset() {
  Transcript& t = TheTranscript();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.fd >= 0) ::close(t.fd);
  t.fd = -1;
  t.opened = false;
}

std::string JsonString(const XpString& text) {
  std::string utf8 = text.ToUtf8();
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonControls(const XpDialog& dialog) {
  std::string out = "{";
  bool first = true;
  for (const XpDialogItem* c : XpUiDialogAccess::Controls(dialog)) {
    if (!first) out += ",";
    first = false;
    // Appended piece by piece: GCC 12 misreads long operator+ chains
    // (a false -Wrestrict at -O3).
    out += '"';
    out += std::to_string(c->GetDlgCtrlID());
    out += "\":{\"kind\":\"";
    out += KindName(c->GetKind());
    out += "\",\"text\":";
    out += JsonString(c->GetWindowText());
    out += ",\"visible\":";
    out += c->IsWindowVisible() ? "true" : "false";
    out += ",\"enabled\":";
    out += c->IsWindowEnabled() ? "true" : "false";
    if (c->GetKind() == XpControlKind::Check)
      out += std::string(",\"checked\":") + (c->GetCheck() ? "true" : "false");
    if (c->GetStyle() != 0) out += ",\"style\":" + std::to_string(c->GetStyle());
    out += "}";
  }
  return out + "}";
}

std::string JsonDialogShown(const XpDialog& dialog) {
  std::string out = "{\"event\":\"dialog\",\"id\":" + std::to_string(dialog.GetTemplateId()) +
                    ",\"caption\":" + JsonString(dialog.GetWindowText()) +
                    ",\"controls\":" + JsonControls(dialog) + ",\"sysmenu\":[";
  bool first = true;
  for (const XpSystemMenu::Item& item : XpUiDialogAccess::Menu(dialog).GetItems()) {
    if (item.separator) continue;
    if (!first) out += ",";
    first = false;
    out += "{\"id\":" + std::to_string(item.id) + ",\"text\":" + JsonString(item.text) + "}";
  }
  out += "],\"owner\":";
  out += dialog.GetParent() ? std::to_string(dialog.GetParent()->GetTemplateId()) : "null";
  out += ",\"focus\":" + std::to_string(dialog.GetFocusId());
  const auto& icons = XpUiDialogAccess::Icons(dialog);
  out += ",\"icons\":[" + std::to_string(icons[0].GetSize()) + "," +
         std::to_string(icons[1].GetSize()) + "]}";
  return out;
}

}  // namespace XpUiDetail
