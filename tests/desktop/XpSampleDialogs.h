// Dialogs shaped like the announcement tool's three (information, first run,
// About), built on the real resource module, for the dialog tests, the
// console helper, the screenshots and the benchmark.
#pragma once

#include "desktop/XpDialog.h"
#include "desktop/XpMessageBox.h"

#include <functional>

namespace xptest {

inline void SetToolIcons(XpDialog& d) {
  d.SetIcon(XpLoadIcon(128, XpIconSizeLarge), true);
  d.SetIcon(XpLoadIcon(128, XpIconSizeSmall), false);
}

class SampleInfoDlg : public XpDialog {
 public:
  explicit SampleInfoDlg(bool isAuto) : XpDialog(132), isAuto_(isAuto) {
    for (int id : {1016, 1026, 1027}) MapCommand(id, [this, id] { EndDialog(id); });
  }
  XpString url = u"https://news.example.com/announce?a=1&b=2&c=a-very-long-query-that-needs-cutting-at-the-end";
  XpString dateText = u"3/14/2024";
  XpWindowHandle handleAtInit = 0;  // where the tool marks its window

 protected:
  bool OnInitDialog() override {
    XpDialog::OnInitDialog();
    XpDialogItem* urlLabel = GetDlgItem(1018);
    urlLabel->ModifyStyle(0, XpSS_NOPREFIX | XpSS_ENDELLIPSIS);
    urlLabel->SetWindowText(XpString(u"Address: ") + url);
    GetDlgItem(1020)->SetWindowText(XpString(u"Date: ") + dateText);
    if (!isAuto_) GetDlgItem(1027)->EnableWindow(false);
    SetToolIcons(*this);
    handleAtInit = GetSafeHwnd();
    return true;
  }
  void OnOK() override { EndDialog(1016); }
  void OnCancel() override { EndDialog(isAuto_ ? 1027 : 1026); }

 private:
  bool isAuto_;
};

class SampleAboutDlg : public XpDialog {
 public:
  SampleAboutDlg() : XpDialog(100) {}

 protected:
  bool OnInitDialog() override {
    XpDialog::OnInitDialog();
    if (XpDialogItem* version = GetDlgItem(1022)) {
      XpString text;
      if (text.Format(version->GetWindowText().Chars(), u"1.2.3") == 0) version->SetWindowText(text);
    }
    return true;
  }
};

class SampleInitDlg : public XpDialog {
 public:
  SampleInitDlg(bool firstRun, bool autoNotify) : XpDialog(129), firstRun_(firstRun), autoNotify_(autoNotify) {
    MapCommand(1000, [this] {
      consent = firstRun_ || GetDlgItem(1015)->GetCheck() == 1;
      if (onCheck) onCheck(this);
      EndDialog(1);
    });
    MapCommand(1029, [this] { OnClose(); });
  }
  // Runs where the tool runs its check, with the dialog as owner.
  std::function<void(XpDialog*)> onCheck;
  int consent = -1;  // as stored when a button closed the dialog

 protected:
  bool OnInitDialog() override {
    XpDialog::OnInitDialog();
    if (XpSystemMenu* menu = GetSystemMenu()) {
      XpString about = XpLoadString(101);
      if (!about.IsEmpty()) {
        menu->InsertMenu(XpSC_CLOSE, XpMF_BYCOMMAND | XpMF_SEPARATOR);
        menu->InsertMenu(XpSC_CLOSE, XpMF_BYCOMMAND | XpMF_STRING, 16, about);
        menu->InsertMenu(XpSC_CLOSE, XpMF_BYCOMMAND | XpMF_SEPARATOR);
      }
    }
    if (!firstRun_) {
      GetDlgItem(1015)->SetCheck(autoNotify_ ? 1 : 0);
      for (int id : {1023, 1024, 1025}) GetDlgItem(id)->ShowWindow(false);
    } else {
      GetDlgItem(1030)->ShowWindow(false);
      GetDlgItem(1015)->ShowWindow(false);
      GetDlgItem(1023)->SetWindowText(u"Quillon Announce tells you about updates and news for your photo software.");
      GetDlgItem(1024)->SetWindowText(u"It sends the versions of your installed programs, nothing else.");
      GetDlgItem(1025)->SetWindowText(u"Look for announcements now and from time to time?");
      GetDlgItem(1029)->SetWindowText(u"&No, Thanks");
    }
    SetToolIcons(*this);
    if (!firstRun_) {
      SetTabAfter(1015, 1030);
      SetTabAfter(1000, 1015);
    }
    SetTabAfter(1029, 1000);
    GotoDlgCtrl(1000);
    return false;
  }
  void OnOK() override {}
  void OnCancel() override { OnClose(); }
  void OnSysCommand(int id) override {
    if ((id & 0xFFF0) == 16) SampleAboutDlg().DoModal();
    else XpDialog::OnSysCommand(id);
  }

 private:
  void OnClose() {
    consent = !firstRun_ && GetDlgItem(1015)->GetCheck() == 1;
    EndDialog(2);
  }
  bool firstRun_, autoNotify_;
};

}  // namespace xptest
