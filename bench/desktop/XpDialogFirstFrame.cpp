// One of our dialogs on the GTK backend as the tool starts it, timed to its
// first frame: the settings form of template 129 (check box, icons, system
// menu; the default) or the information dialog, template 132.
//   xp_bench_dialog_first_frame MODULE [129|132]
#include "bench/desktop/XpFirstFrameReport.h"
#include "desktop/XpUiBackend_p.h"
#include "tests/desktop/XpSampleDialogs.h"

#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  XpAddResourceModule(XpResourceModule::LoadFromFile(XpString::FromUtf8(argv[1])));
  XpUiSetShownHook([](XpDialog&) { XpReportFirstFrameAndExit(); });
  std::string which = argc > 2 ? argv[2] : "129";
  if (which == "132") {
    xptest::SampleInfoDlg dialog(false);
    dialog.DoModal();
  } else if (which == "129-first-run") {
    xptest::SampleInitDlg dialog(true, true);
    dialog.DoModal();
  } else {
    xptest::SampleInitDlg dialog(false, true);
    dialog.DoModal();
  }
  return 1;
}
