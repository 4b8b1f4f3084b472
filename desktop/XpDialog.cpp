/*
 * Implements the dialog model behind the backends. DoModal copies a template's controls into a
 * per-run Shown record, asks the backend for a view, calls OnInitDialog, runs the backend's modal
 * loop and then tears everything down again. Shown exists only during DoModal, so most getters
 * answer null, 0 or empty outside it. Each setter on a control, the system menu or the dialog
 * updates the model first and then notifies the view, if there is one. Backends reach the dialog
 * only through XpUiDialogAccess: presses, keys, system commands and focus moves feed OnCommand,
 * OnOK, OnCancel and OnSysCommand, and ending is just a flag that the backend's loop polls through
 * HasEnded.
 */
#include "desktop/XpDialog.h"

#include "desktop/XpUiBackend_p.h"

#include <algorithm>

using XpUiDetail::JsonControls;
using XpUiDetail::TranscriptWrite;

// The order of `controls` is both the tab order and the drawing order. In `icons`, slot 0 holds
// the large icon and slot 1 the small one, as SetIcon fills them.
struct XpDialog::Shown {
  explicit Shown(XpDialog* d) : menu(d) {}
  std::vector<std::unique_ptr<XpDialogItem>> controls;  // tab order
  XpSystemMenu menu;
  XpString caption;
  std::vector<XpIcon> icons{XpIcon(), XpIcon()};
  int focusId = 0;
  bool ended = false;
  int endCode = 0;
  XpUiView* view = nullptr;
};

// ---- XpDialogItem ----

XpDialogItem::XpDialogItem(XpDialog* owner, const XpControlTemplate& t)
    : owner_(owner),
      id_(t.id),
      kind_(t.kind),
      text_(t.text),
      style_(t.style),
      visible_(t.visible),
      enabled_(t.enabled),
      checked_(t.kind == XpControlKind::Check && t.checked),
      widthChars_(t.widthChars) {}

void XpDialogItem::Changed() {
  // Before a view exists, or after DoModal has cleared it, the change only updates the model.
  if (XpUiView* view = XpUiDialogAccess::View(*owner_)) view->ControlChanged(*this);
}

void XpDialogItem::SetWindowText(const XpString& text) {
  text_ = text;
  Changed();
}

void XpDialogItem::ShowWindow(bool show) {
  visible_ = show;
  Changed();
}

void XpDialogItem::EnableWindow(bool enable) {
  enabled_ = enable;
  Changed();
}

void XpDialogItem::SetCheck(int state) {
  // Other kinds ignore the call, so their GetCheck stays 0. Any nonzero state counts as checked;
  // for example, 2 gives GetCheck() == 1.
  if (kind_ != XpControlKind::Check) return;
  checked_ = state != 0;
  Changed();
}

void XpDialogItem::ModifyStyle(unsigned remove, unsigned add) {
  // The remove mask is applied before the add mask, so a bit in both ends up set. For example,
  // style 0x0080 with ModifyStyle(0x0080, 0x4000) becomes 0x4000.
  style_ = (style_ & ~remove) | add;
  Changed();
}

XpString XpDialogItem::DisplayText(const XpString& text, unsigned style, char16_t* mnemonic) {
  if (mnemonic) *mnemonic = 0;
  if (style & XpSS_NOPREFIX) return text;
  std::u16string out;
  std::u16string_view in = text.ToView();
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Trace of "&Save && Close": the output is "Save & Close" and the mnemonic is 'S'. Only the
    // first marked character is kept. A trailing lone "&" has nothing after it, so it is copied as
    // is.
    if (in[i] == u'&' && i + 1 < in.size()) {
      ++i;
      if (in[i] != u'&' && mnemonic && *mnemonic == 0) *mnemonic = in[i];
    }
    out.push_back(in[i]);
  }
  return XpString(out.data(), out.size());
}

// ---- XpSystemMenu ----

XpSystemMenu::XpSystemMenu(XpDialog* owner) : owner_(owner) {
  // "Close" is always the first item, so a by-command insert before XpSC_CLOSE always finds a
  // place.
  items_.push_back({XpSC_CLOSE, XpString(u"&Close"), false});
}

bool XpSystemMenu::InsertMenu(int position, unsigned flags, int id, const XpString& text) {
  std::size_t index = 0;
  if (flags & XpMF_BYPOSITION) {
    // An index equal to the size is accepted and appends at the end: with only [Close], position 1
    // goes after Close. Negative indexes fail.
    if (position < 0 || static_cast<std::size_t>(position) > items_.size()) return false;
    index = static_cast<std::size_t>(position);
  } else {
    // By command, the item goes before the first non-separator with that id.
    auto it = std::find_if(items_.begin(), items_.end(),
                           [position](const Item& i) { return !i.separator && i.id == position; });
    if (it == items_.end()) return false;
    index = static_cast<std::size_t>(it - items_.begin());
  }
  Item item;
  if (flags & XpMF_SEPARATOR) {
    item.separator = true;
  } else {
    item.id = id;
    item.text = text;
  }
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
  if (XpUiView* view = XpUiDialogAccess::View(*owner_)) view->SysMenuChanged();
  return true;
}

// ---- XpDialog ----

XpDialog::XpDialog(int templateId, XpDialog* parent) : templateId_(templateId), parent_(parent) {}

XpDialog::~XpDialog() = default;

bool XpDialog::IsOpen() const noexcept { return shown_ != nullptr; }

int XpDialog::DoModal() {
  // A second DoModal on an object that is already running fails at once and leaves the running one
  // untouched.
  if (shown_) return XpDialogFailed;
  const XpDialogTemplate* t = XpFindDialogTemplate(templateId_);
  if (!t) return XpDialogFailed;
  XpUiBackend* backend = XpUiDetail::BackendForWindows();
  if (!backend) return XpDialogFailed;

  shown_ = std::make_unique<Shown>(this);
  shown_->caption = t->caption;
  for (const XpControlTemplate& c : t->controls)
    if (!GetDlgItem(c.id)) shown_->controls.emplace_back(new XpDialogItem(this, c));
  std::unique_ptr<XpUiView> view = backend->CreateView(*this);
  // With no view, Shown is dropped before OnInitDialog, so the dialog never counts as open.
  if (!view) {
    shown_.reset();
    return XpDialogFailed;
  }
  shown_->view = view.get();

  auto& open = XpUiDetail::OpenDialogs();
  // The dialog stays listed through OnInitDialog and the modal loop, and is removed only after the
  // end record is written.
  open.push_back(this);
  // Focus defaults only when OnInitDialog returns true and nothing set the focus. In that case it
  // goes to the first visible, enabled, non-static control in tab order.
  if (OnInitDialog() && shown_->focusId == 0) {
    for (const auto& c : shown_->controls) {
      if (c->visible_ && c->enabled_ && c->kind_ != XpControlKind::Static) {
        GotoDlgCtrl(c->id_);
        break;
      }
    }
  }
  // If OnInitDialog called EndDialog, the window is never shown or run. The end record is still
  // written and the code is still returned.
  if (!shown_->ended) {
    TranscriptWrite(XpUiDetail::JsonDialogShown(*this));
    backend->RunModal(*this, *view);
  }
  // If the backend's loop returns without EndDialog having been called, the result is
  // XpDialogFailed.
  int code = shown_->ended ? shown_->endCode : XpDialogFailed;
  TranscriptWrite("{\"event\":\"end\",\"id\":" + std::to_string(templateId_) +
                  ",\"code\":" + std::to_string(code) + ",\"controls\":" + JsonControls(*this) + "}");
  open.erase(std::remove(open.begin(), open.end(), this), open.end());
  // The view pointer is cleared before the view is destroyed, so nothing reaches it through View()
  // while it is going away.
  shown_->view = nullptr;
  view.reset();
  shown_.reset();
  return code;
}

void XpDialog::EndDialog(int code) {
  // Only the first call records a code; outside DoModal the call does nothing.
  if (!shown_ || shown_->ended) return;
  shown_->ended = true;
  shown_->endCode = code;
}

XpDialogItem* XpDialog::GetDlgItem(int id) const {
  if (!shown_) return nullptr;
  for (const auto& c : shown_->controls)
    if (c->id_ == id) return c.get();
  return nullptr;
}

XpSystemMenu* XpDialog::GetSystemMenu() { return shown_ ? &shown_->menu : nullptr; }

XpString XpDialog::GetWindowText() const { return shown_ ? shown_->caption : XpString(); }

void XpDialog::SetWindowText(const XpString& caption) {
  if (!shown_) return;
  shown_->caption = caption;
  if (shown_->view) shown_->view->CaptionChanged();
}

void XpDialog::SetIcon(const XpIcon& icon, bool big) {
  if (!shown_) return;
  shown_->icons[big ? 0 : 1] = icon;
  if (shown_->view) shown_->view->IconsChanged();
}

void XpDialog::GotoDlgCtrl(int id) {
  XpDialogItem* item = GetDlgItem(id);
  // A hidden, disabled or unknown control leaves the focus where it is.
  if (!item || !item->visible_ || !item->enabled_) return;
  shown_->focusId = id;
  if (shown_->view) shown_->view->FocusChanged();
}

int XpDialog::GetFocusId() const { return shown_ ? shown_->focusId : 0; }

bool XpDialog::SetTabAfter(int id, int afterId) {
  // A control cannot be placed after itself.
  if (!shown_ || id == afterId) return false;
  auto& v = shown_->controls;
  auto find = [&v](int want) {
    return std::find_if(v.begin(), v.end(), [want](const auto& c) { return c->id_ == want; });
  };
  auto moving = find(id);
  if (moving == v.end() || find(afterId) == v.end()) return false;
  std::unique_ptr<XpDialogItem> item = std::move(*moving);
  v.erase(moving);
  // afterId is looked up again because erase invalidated the iterators. For example, [1,2,3] with
  // SetTabAfter(1,3) becomes [2,3,1].
  v.insert(find(afterId) + 1, std::move(item));
  if (shown_->view) shown_->view->TabOrderChanged();
  return true;
}

std::vector<int> XpDialog::GetTabOrder() const {
  std::vector<int> ids;
  if (shown_)
    for (const auto& c : shown_->controls) ids.push_back(c->id_);
  return ids;
}

XpWindowHandle XpDialog::GetSafeHwnd() const {
  return shown_ && shown_->view ? shown_->view->Handle() : 0;
}

bool XpDialog::OnInitDialog() { return true; }
void XpDialog::OnOK() { EndDialog(XpIDOK); }
void XpDialog::OnCancel() { EndDialog(XpIDCANCEL); }

void XpDialog::OnSysCommand(int id) {
  if (id == XpSC_CLOSE) OnCancel();
}

void XpDialog::MapCommand(int id, std::function<void()> handler) {
  // A linear search: an id mapped a second time has its handler replaced, not duplicated.
  for (auto& [key, h] : commands_) {
    if (key == id) {
      h = std::move(handler);
      return;
    }
  }
  commands_.emplace_back(id, std::move(handler));
}

bool XpDialog::OnCommand(int id) {
  for (auto& [key, handler] : commands_) {
    // An empty handler is skipped, so ids 1 and 2 still fall through to OnOK and OnCancel.
    if (key == id && handler) {
      // A copy: the handler may remap its own id.
      auto run = handler;
      run();
      return true;
    }
  }
  if (id == XpIDOK) {
    OnOK();
    return true;
  }
  if (id == XpIDCANCEL) {
    OnCancel();
    return true;
  }
  return false;
}

// ---- What the backends may do ----

XpUiView* XpUiDialogAccess::View(const XpDialog& d) { return d.shown_ ? d.shown_->view : nullptr; }

// This is also true when the dialog is not shown, so a backend loop polling it stops.
bool XpUiDialogAccess::HasEnded(const XpDialog& d) { return !d.shown_ || d.shown_->ended; }

bool XpUiDialogAccess::Press(XpDialog& d, int controlId) {
  XpDialogItem* item = d.GetDlgItem(controlId);
  if (!item || !item->visible_ || !item->enabled_ || item->kind_ == XpControlKind::Static)
    return false;
  // The box flips before OnCommand, so the handler already sees the new state. The pressed control
  // also takes the focus.
  if (item->kind_ == XpControlKind::Check) item->SetCheck(item->checked_ ? 0 : 1);
  d.shown_->focusId = controlId;
  d.OnCommand(controlId);
  return true;
}

void XpUiDialogAccess::CheckedByView(XpDialog& d, int controlId, bool checked) {
  XpDialogItem* item = d.GetDlgItem(controlId);
  if (!item) return;
  // Set directly rather than through SetCheck, so no ControlChanged goes back to the view; the
  // control's kind is not checked here.
  item->checked_ = checked;  // the view already shows it
  d.OnCommand(controlId);
}

void XpUiDialogAccess::Key(XpDialog& d, XpUiKey key) {
  if (HasEnded(d)) return;
  // Every key other than Enter cancels.
  if (key == XpUiKey::Enter) d.OnOK();
  else d.OnCancel();
}

void XpUiDialogAccess::SysCommand(XpDialog& d, int id) {
  if (!HasEnded(d)) d.OnSysCommand(id);
}

void XpUiDialogAccess::SetFocusFromView(XpDialog& d, int controlId) {
  if (d.shown_) d.shown_->focusId = controlId;
}

// Both this and Menu dereference shown_, so they may be called only while the dialog is shown.
const std::vector<XpIcon>& XpUiDialogAccess::Icons(const XpDialog& d) { return d.shown_->icons; }

std::vector<XpDialogItem*> XpUiDialogAccess::Controls(const XpDialog& d) {
  std::vector<XpDialogItem*> out;
  if (d.shown_)
    for (const auto& c : d.shown_->controls) out.push_back(c.get());
  return out;
}

const XpSystemMenu& XpUiDialogAccess::Menu(const XpDialog& d) { return d.shown_->menu; }
