/*
 * Writes a transcript line for each message box and each wait-cursor change, then hands the work
 * to a UI backend. The message box goes through the started backend for windows, while the cursor
 * uses only the chosen one.
 */
#include "desktop/XpMessageBox.h"

#include "desktop/XpUiBackend_p.h"

using namespace XpUiDetail;

int XpMessageBox(XpDialog* owner, const XpString& text, const XpString& caption, unsigned style) {
  std::string ownerJson = owner ? std::to_string(owner->GetTemplateId()) : "null";
  TranscriptWrite("{\"event\":\"msgbox\",\"text\":" + JsonString(text) + ",\"caption\":" +
                  JsonString(caption) + ",\"style\":" + std::to_string(style) +
                  ",\"owner\":" + ownerJson + "}");
  XpMessageBoxRequest request;
  // An owner that is no longer open is passed as no owner, though the transcript line above still
  // names its template id.
  request.owner = owner && owner->IsOpen() ? owner : nullptr;
  request.text = text;
  request.caption = caption;
  request.style = style;
  BackendForWindows()->MessageBox(request);
  return XpIDOK;
}

namespace {
int g_waitDepth = 0;  // UI thread only
}

XpWaitCursor::XpWaitCursor() {
  // Only the outermost of nested cursors switches the pointer; inner ones only count.
  if (g_waitDepth++ == 0) {
    TranscriptWrite("{\"event\":\"cursor\",\"wait\":true}");
    BackendChosen()->SetWaitCursor(true);
  }
}

XpWaitCursor::~XpWaitCursor() {
  if (--g_waitDepth == 0) {
    TranscriptWrite("{\"event\":\"cursor\",\"wait\":false}");
    BackendChosen()->SetWaitCursor(false);
  }
}
