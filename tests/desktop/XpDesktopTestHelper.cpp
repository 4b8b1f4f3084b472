// Child process of the desktop tests: runs one sample dialog on whatever
// backend XP_UI names and prints "END <code> <consent>", or checks that a
// run without windows leaves GTK alone, or reads the clipboard, or names the
// image libraries loaded when the settings dialog has drawn.
//   helper MODULE info-manual|info-auto|init-settings|init-libs|nodialog|clip-read NAME
#include "desktop/XpDesktopClipboard.h"
#include "desktop/XpMessageBox.h"
#include "desktop/XpUiBackend_p.h"
#include "platform/XpClipboard.h"
#include "tests/desktop/XpSampleDialogs.h"

#include <glib-object.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// GTK registers its display manager type when it starts, whether or not the
// display opens; nothing else does.
int GtkTouched() { return g_type_from_name("GdkDisplayManager") != 0 ? 1 : 0; }

// The SVG stack GTK pulls in for a scalable image, as mapped now.
std::string SvgLibrariesMapped() {
  std::string found;
  if (FILE* f = std::fopen("/proc/self/maps", "r")) {
    char line[1024];
    for (const char* lib : {"pixbufloader-svg", "librsvg"}) {
      std::rewind(f);
      while (std::fgets(line, sizeof line, f))
        if (std::strstr(line, lib)) {
          found += std::string(found.empty() ? "" : " ") + lib;
          break;
        }
    }
    std::fclose(f);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  XpAddResourceModule(XpResourceModule::LoadFromFile(XpString::FromUtf8(argv[1])));
  std::string mode = argv[2];
  int code = 0, consent = -1;
  if (mode == "info-manual" || mode == "info-auto") {
    xptest::SampleInfoDlg dialog(mode == "info-auto");
    code = dialog.DoModal();
  } else if (mode == "init-settings") {
    xptest::SampleInitDlg dialog(false, true);
    dialog.onCheck = [](XpDialog* owner) {
      XpWaitCursor wait;
      XpMessageBox(owner, u"No new announcement.", u"Quillon Announce", XpMB_ICONINFORMATION);
    };
    code = dialog.DoModal();
    consent = dialog.consent;
  } else if (mode == "init-libs") {
    xptest::SampleInitDlg dialog(false, true);
    XpUiSetShownHook([](XpDialog& d) {
      std::printf("svg=[%s]\n", SvgLibrariesMapped().c_str());
      d.EndDialog(2);
    });
    code = dialog.DoModal();
    consent = dialog.consent;
  } else if (mode == "nodialog") {
    // What a silent automatic run does: strings, the cursor, a look at the
    // backend; then GTK is started on purpose to show the probe works.
    {
      XpWaitCursor wait;
      (void)XpLoadString(101);
      (void)XpFindDialogTemplate(132);
    }
    std::printf("backend=%s before=%d", XpUiBackendName(), GtkTouched());
    (void)XpUiDetail::GtkStart();
    std::printf(" after=%d\n", GtkTouched());
    return 0;
  } else if (mode == "clip-read" && argc > 3) {
    XpInstallDesktopClipboard();
    XpString text;
    XpResult rc = XpGetClipboard().GetText(XpRegisterClipboardFormat(XpString::FromUtf8(argv[3])), &text);
    std::printf("rc=%d text=%s\n", rc, text.ToUtf8().c_str());
    return 0;
  } else {
    return 64;
  }
  std::printf("END %d %d\n", code, consent);
  std::fflush(stdout);
  return 0;
}
