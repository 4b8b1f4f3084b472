// Modal dialogs built from templates of the resource chain.
//
// A dialog object lives on the stack of the code that shows it. DoModal finds
// its template (XpResourceModule.h), creates the controls, calls
// OnInitDialog, shows the window on the current UI backend (XP_UI: GTK,
// console or script) and returns the code given to EndDialog. The controls
// are a model that the backend mirrors: changing a control's text, state or
// style shows at once on every backend, and the script transcript records the
// same model.
//
// Keys and commands reach the dialog in one way on every backend:
//  - Enter calls OnOK, Escape and the close box call OnCancel, wherever the
//    focus is (Space or a mnemonic presses a focused button instead).
//  - A push button or a check box that the user presses sends its control
//    id to OnCommand (a check box flips its state first). OnCommand runs the
//    handler mapped with MapCommand; ids 1 and 2 without a handler go to
//    OnOK and OnCancel. Disabled or hidden controls cannot be pressed.
//  - System-menu commands go to OnSysCommand; XpSC_CLOSE calls OnCancel.
//
// Thread safety: dialogs belong to the UI thread (the one that calls
// DoModal). XpUiBringToFront (XpMessageBox.h) is the only entry for other
// threads.
#pragma once

#include "desktop/XpResourceModule.h"
#include "platform/XpString.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A top-level window as the backend hands it over: the X11 window id under
// GTK on X11, an id of the process's own elsewhere; 0 for none. (The same
// alias as XpActivation.h's, so the two meet without a cast.)
using XpWindowHandle = std::uintptr_t;

inline constexpr int XpIDOK = 1;
inline constexpr int XpIDCANCEL = 2;
// What DoModal returns when the dialog cannot be shown: no template, or no
// backend that can show dialogs.
inline constexpr int XpDialogFailed = -1;

// Static text styles (ModifyStyle). Other bits are kept but have no effect.
inline constexpr unsigned XpSS_NOPREFIX = 0x0080;     // "&" shows as itself
inline constexpr unsigned XpSS_ENDELLIPSIS = 0x4000;  // one line, cut with "…" at the end

// System commands.
inline constexpr int XpSC_CLOSE = 0xF060;
// System-menu insertion flags (InsertMenu).
inline constexpr unsigned XpMF_BYCOMMAND = 0x0000;
inline constexpr unsigned XpMF_STRING = 0x0000;
inline constexpr unsigned XpMF_BYPOSITION = 0x0400;
inline constexpr unsigned XpMF_SEPARATOR = 0x0800;

// Icon sizes of a window: the large one (task switcher, title) and the small
// one (title bar), in pixels.
inline constexpr int XpIconSizeLarge = 32;
inline constexpr int XpIconSizeSmall = 16;

class XpDialog;

// One control of a shown dialog. Owned by the dialog; valid from the start of
// OnInitDialog until DoModal returns.
class XpDialogItem {
 public:
  XpDialogItem(const XpDialogItem&) = delete;
  XpDialogItem& operator=(const XpDialogItem&) = delete;

  int GetDlgCtrlID() const noexcept { return id_; }
  XpControlKind GetKind() const noexcept { return kind_; }

  // The text as the template or SetWindowText gave it, "&" marks included.
  const XpString& GetWindowText() const noexcept { return text_; }
  void SetWindowText(const XpString& text);
  bool IsWindowVisible() const noexcept { return visible_; }
  void ShowWindow(bool show);
  bool IsWindowEnabled() const noexcept { return enabled_; }
  void EnableWindow(bool enable);
  // Check boxes: 1 checked, 0 not; always 0 for other kinds.
  int GetCheck() const noexcept { return checked_ ? 1 : 0; }
  void SetCheck(int state);
  unsigned GetStyle() const noexcept { return style_; }
  // A static text's wrap width in characters from its template; 0: default.
  int GetWidthChars() const noexcept { return widthChars_; }
  void ModifyStyle(unsigned remove, unsigned add);

  // The text as shown: without prefix processing's "&" marks ("&&" is one
  // "&") unless XpSS_NOPREFIX is set; `mnemonic` (optional) gets the marked
  // character or 0.
  XpString GetDisplayText(char16_t* mnemonic = nullptr) const {
    return DisplayText(text_, style_, mnemonic);
  }
  static XpString DisplayText(const XpString& text, unsigned style, char16_t* mnemonic = nullptr);

 private:
  friend class XpDialog;
  friend class XpUiDialogAccess;
  XpDialogItem(XpDialog* owner, const XpControlTemplate& t);
  void Changed();

  XpDialog* owner_;
  int id_;
  XpControlKind kind_;
  XpString text_;
  unsigned style_;
  bool visible_, enabled_, checked_;
  int widthChars_;
};

// The window's system menu: "Close" (XpSC_CLOSE) and whatever the dialog
// inserts. Valid from the start of OnInitDialog until DoModal returns.
class XpSystemMenu {
 public:
  struct Item {
    int id = 0;  // 0 for a separator
    XpString text;
    bool separator = false;
  };

  // Inserts before the item at `position`: a command id with
  // XpMF_BYCOMMAND (default), an index with XpMF_BYPOSITION. XpMF_SEPARATOR
  // inserts a separator (id and text ignored). False when no item is there.
  bool InsertMenu(int position, unsigned flags, int id = 0, const XpString& text = XpString());
  const std::vector<Item>& GetItems() const noexcept { return items_; }

 private:
  friend class XpDialog;
  explicit XpSystemMenu(XpDialog* owner);
  XpDialog* owner_;
  std::vector<Item> items_;
};

class XpDialog {
 public:
  // `parent` (not owned) becomes the owner window: the dialog stays above it
  // and the transcript names it.
  explicit XpDialog(int templateId, XpDialog* parent = nullptr);
  XpDialog(const XpDialog&) = delete;
  XpDialog& operator=(const XpDialog&) = delete;
  virtual ~XpDialog();

  // Runs the dialog to its end; the end code, or XpDialogFailed. Not
  // re-entrant for one object.
  int DoModal();
  // Ends the dialog with `code` once the current handler returns. The first
  // call wins.
  void EndDialog(int code);

  int GetTemplateId() const noexcept { return templateId_; }
  XpDialog* GetParent() const noexcept { return parent_; }
  // True from OnInitDialog until DoModal returns.
  bool IsOpen() const noexcept;
  // The control with `id`, or null (also outside DoModal).
  XpDialogItem* GetDlgItem(int id) const;
  // Null outside DoModal.
  XpSystemMenu* GetSystemMenu();
  XpString GetWindowText() const;
  void SetWindowText(const XpString& caption);
  // `big`: XpIconSizeLarge's slot, else the small one.
  void SetIcon(const XpIcon& icon, bool big);
  // Moves the focus to a control (visible and enabled ones only).
  void GotoDlgCtrl(int id);
  int GetFocusId() const;
  // Places control `id` right after `afterId` in the tab order (and in
  // drawing order); false when either is missing.
  bool SetTabAfter(int id, int afterId);
  std::vector<int> GetTabOrder() const;
  // The window while shown, 0 otherwise.
  XpWindowHandle GetSafeHwnd() const;

 protected:
  // Controls exist here, the window is not yet shown. Return true to let the
  // framework focus the first control of the tab order that can take focus;
  // false when the dialog set the focus itself.
  virtual bool OnInitDialog();
  virtual void OnOK();      // EndDialog(XpIDOK)
  virtual void OnCancel();  // EndDialog(XpIDCANCEL)
  virtual void OnSysCommand(int id);
  // The command map: the handler that `id` runs. A later call replaces an
  // earlier one. Usually called from the constructor.
  void MapCommand(int id, std::function<void()> handler);
  // True when the command was handled.
  virtual bool OnCommand(int id);

 private:
  friend class XpUiDialogAccess;
  friend class XpDialogItem;
  friend class XpSystemMenu;
  struct Shown;

  int templateId_;
  XpDialog* parent_;
  std::vector<std::pair<int, std::function<void()>>> commands_;
  std::unique_ptr<Shown> shown_;
};
