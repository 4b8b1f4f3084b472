// The GTK 3 backend. GTK is started only when the first window is about to
// be shown, so a run that shows nothing never opens the display.
//
// Layout follows the GNOME HIG: 18 px around, 12 between rows, the push
// buttons in a row at the bottom right. Texts wrap (or end with an ellipsis)
// instead of having fixed sizes, so translated texts fit. Every control has
// an accessible name; Enter, Escape, Tab, Space and mnemonics work without a
// mouse.
#include "desktop/XpUiBackend_p.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <map>

namespace XpUiDetail {
namespace {

// g_startTried limits gtk_init_check to one attempt. g_started keeps that result, so after a
// failure every later GtkStart returns false without retrying.
bool g_started = false;
bool g_startTried = false;
// Set only while RunMessageBox has its window up; XpUiSnapshotPng falls back to it when given no
// dialog.
GtkWidget* g_currentBox = nullptr;  // the message box being shown
// Set by XpUiSetMessageBoxShownHook and called once a message box has been pumped until mapped.
std::function<void()> g_boxShownHook;
// Adwaita (theme and icons) at scale 1: GTK's own 16 px copy of an icon is
// then what the icon theme would give.
bool g_defaultLookAt1x = false;

// "&Check now" -> "_Check now": GTK marks mnemonics with "_".
std::string GtkText(const XpString& text, unsigned style, bool* hasMnemonic) {
  std::u16string_view in = text.ToView();
  std::u16string out;
  *hasMnemonic = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char16_t c = in[i];
    // A literal underscore is doubled so GTK shows it rather than reading it as a mnemonic marker.
    if (c == u'_') {
      out += u"__";
    } else if (c == u'&' && !(style & XpSS_NOPREFIX) && i + 1 < in.size()) {
      ++i;
      if (in[i] == u'&') {
        out += u'&';
      } else {
        // Only the first prefixed character gets a "_". In "&One &Two" the second "&" is dropped
        // and the T stays plain, giving "_One Two".
        if (!*hasMnemonic) out += u'_';
        *hasMnemonic = true;
        out += in[i] == u'_' ? std::u16string(u"__") : std::u16string(1, in[i]);
      }
    } else {
      out += c;
    }
  }
  return XpString(out.data(), out.size()).ToUtf8();
}

void SetAccessibleName(GtkWidget* w, const XpString& name) {
  if (AtkObject* a = gtk_widget_get_accessible(w)) atk_object_set_name(a, name.ToUtf8().c_str());
}

// Returns a new pixbuf reference owned by the caller, or null when the icon has no PNG data or
// decoding fails.
GdkPixbuf* PixbufFromIcon(const XpIcon& icon) {
  const std::vector<std::uint8_t>* png = icon.GetPng();
  if (!png) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, png->data(), png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns its pixbuf, so the extra reference keeps it alive after
    // g_object_unref(loader).
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    // The loader is closed after a failed write as well, so it is never released while unclosed.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// Handles events until `done` or `seconds` have passed.
void Pump(double seconds, const std::function<bool()>& done) {
  bool timedOut = false;
  // The timer writes into timedOut on this stack frame. A seconds value of 5.0 becomes 5000 ms.
  guint timer = g_timeout_add(static_cast<guint>(seconds * 1000),
                              [](gpointer flag) -> gboolean {
                                *static_cast<bool*>(flag) = true;
                                return G_SOURCE_REMOVE;
                              },
                              &timedOut);
  while (!timedOut && !done()) g_main_context_iteration(nullptr, TRUE);
  // If the timer fired, it already removed itself by returning G_SOURCE_REMOVE. Otherwise it must
  // be removed here, or it would later write into a dead frame.
  if (!timedOut) g_source_remove(timer);
}

// What is pending now, without waiting for more.
void Flush() {
  // A non-blocking iteration returns whether it dispatched anything, so the loop ends as soon as
  // nothing is pending.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Synthesizes a key press and dispatches it straight through gtk_main_do_event, so the window's
// key-press-event handler (OnKey) treats it like typed input. The keycode comes from the first
// keymap entry for the keyval, and the device is the seat's keyboard.
void SendKey(GtkWidget* window, guint keyval) {
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  if (!gdkWindow) return;
  GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free drops one reference on the event's window, hence the reference taken here.
  ev->key.window = GDK_WINDOW(g_object_ref(gdkWindow));
  ev->key.send_event = TRUE;
  ev->key.time = GDK_CURRENT_TIME;
  ev->key.keyval = keyval;
  GdkDisplay* display = gdk_window_get_display(gdkWindow);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) &&
      count > 0)
    ev->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  if (GdkSeat* seat = gdk_display_get_default_seat(display))
    gdk_event_set_device(ev, gdk_seat_get_keyboard(seat));
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

// "open-menu-symbolic" from GTK's own resources, recoloured like any symbolic
// icon: looking it up by name loads the icon theme's index and caches (about
// 2 MB and a few ms of the first frame) for this one 16 px image.
GtkWidget* MenuIcon() {
  static const char kPath[] = "/org/gtk/libgtk/icons/16x16/status/open-menu-symbolic.symbolic.png";
  // The resource path is used only when Adwaita icons at scale 1 were detected and the linked GTK
  // carries the resource; otherwise the icon is looked up by name.
  if (!g_defaultLookAt1x ||
      !g_resources_get_info(kPath, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr))
    return gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON);
  GFile* file = g_file_new_for_uri((std::string("resource://") + kPath).c_str());
  GIcon* icon = g_file_icon_new(file);
  GtkWidget* image = gtk_image_new_from_gicon(icon, GTK_ICON_SIZE_BUTTON);
  g_object_unref(icon);
  g_object_unref(file);
  return image;
}

class GtkView;

// The window of one dialog.
class GtkView final : public XpUiView {
 public:
  // Build runs in the constructor, so the window is already realized when CreateView returns.
  explicit GtkView(XpDialog* dialog) : dialog_(dialog) { Build(); }
  ~GtkView() override {
    // Both the idle source and the frame-clock handler call back with this, so they are removed
    // before the window is destroyed.
    if (firstFrameIdle_) g_source_remove(firstFrameIdle_);
    if (clock_) g_signal_handlers_disconnect_by_data(clock_, this);
    if (window_) {
      gtk_widget_destroy(window_);
      // Build sank the floating reference, so after destroy this view still holds one reference;
      // the unref releases it.
      g_object_unref(window_);
    }
    // Lets the events caused by the destruction be handled before the view goes away.
    Flush();
  }

  GtkWidget* Window() const { return window_; }

  // On X11 the handle is the XID; elsewhere it is the GdkWindow pointer. It is 0 until the window
  // is realized.
  XpWindowHandle Handle() const override {
    GdkWindow* w = window_ ? gtk_widget_get_window(window_) : nullptr;
    if (!w) return 0;
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_WINDOW(w)) return static_cast<XpWindowHandle>(gdk_x11_window_get_xid(w));
#endif
    return reinterpret_cast<XpWindowHandle>(w);
  }

  void Present() override {
    gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
    if (GdkWindow* w = gtk_widget_get_window(window_)) gdk_window_focus(w, GDK_CURRENT_TIME);
  }

  void ControlChanged(const XpDialogItem& c) override {
    auto it = widgets_.find(c.GetDlgCtrlID());
    if (it == widgets_.end()) return;
    // syncing_ makes OnToggled ignore the toggled signal raised by Apply, so a model change is not
    // reported back as a user check.
    syncing_ = true;
    Apply(c, it->second);
    syncing_ = false;
  }
  void CaptionChanged() override {
    std::string title = dialog_->GetWindowText().ToUtf8();
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    SetAccessibleName(window_, dialog_->GetWindowText());
  }
  void SysMenuChanged() override { BuildMenu(); }
  void IconsChanged() override {
    GList* list = nullptr;
    for (const XpIcon& icon : XpUiDialogAccess::Icons(*dialog_))
      if (GdkPixbuf* p = PixbufFromIcon(icon)) list = g_list_append(list, p);
    gtk_window_set_icon_list(GTK_WINDOW(window_), list);
    g_list_free_full(list, g_object_unref);
  }
  void FocusChanged() override {
    auto it = widgets_.find(dialog_->GetFocusId());
    if (it != widgets_.end()) gtk_widget_grab_focus(it->second);
  }
  void TabOrderChanged() override {
    // Tab follows the model's order inside each row; the rows themselves
    // stay where the layout put them.
    std::vector<int> order = dialog_->GetTabOrder();
    for (GtkWidget* box : {content_, buttons_}) {
      GList* chain = nullptr;
      for (int id : order) {
        GtkWidget* w = widgets_[id];
        if (gtk_widget_get_parent(w) == box) chain = g_list_append(chain, w);
      }
      // The window-menu button is appended last, so Tab reaches it after every push button.
      if (box == buttons_) chain = g_list_append(chain, menuButton_);
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gtk_container_set_focus_chain(GTK_CONTAINER(box), chain);
      G_GNUC_END_IGNORE_DEPRECATIONS
      g_list_free(chain);
    }
  }

  // Focus moves first, as it would for a mouse click. gtk_button_clicked then emits "clicked" into
  // OnClicked, and Flush handles the effects before returning. An id with no widget does nothing.
  void Press(int id) override {
    auto it = widgets_.find(id);
    if (it == widgets_.end()) return;
    gtk_widget_grab_focus(it->second);
    gtk_button_clicked(GTK_BUTTON(it->second));
    Flush();
  }
  void Key(XpUiKey key) override {
    // Only Enter and Escape exist in XpUiKey, so any key other than Enter is sent as Escape.
    SendKey(window_, key == XpUiKey::Enter ? GDK_KEY_Return : GDK_KEY_Escape);
    Flush();
  }
  void CloseBox() override {
    // gtk_window_close emits delete-event, which reaches the dialog's CloseBox through OnUser.
    gtk_window_close(GTK_WINDOW(window_));
    Flush();
  }
  void SysCommand(int id) override {
    auto it = menuItems_.find(id);
    if (it != menuItems_.end()) gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
    Flush();
  }
  void Serve(double seconds) override {
    // Returns as soon as the dialog ends or after seconds, whichever comes first.
    Pump(seconds, [this] { return XpUiDialogAccess::HasEnded(*dialog_); });
  }

  // Blocks until the dialog ends. Hiding does not destroy the window; the destructor does that.
  void Run() {
    gtk_widget_show(window_);
    while (!XpUiDialogAccess::HasEnded(*dialog_)) g_main_context_iteration(nullptr, TRUE);
    gtk_widget_hide(window_);
  }

 private:
  void Build() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Taking this reference makes the view own the toplevel, which the destructor releases.
    g_object_ref_sink(window_);
    gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
    if (XpDialog* parent = dialog_->GetParent()) {
      // The window becomes transient only when the parent is also shown by a GtkView.
      if (auto* pv = dynamic_cast<GtkView*>(XpUiDialogAccess::View(*parent)))
        gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(pv->Window()));
    }
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER_ON_PARENT);

    // The window manager draws the title bar and its close box, as for
    // GTK's own message dialogs: a header bar would cost the first frame
    // its fonts and icons.

    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
    gtk_container_set_border_width(GTK_CONTAINER(outer), 18);
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    buttons_ = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons_), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(buttons_), 6);
    gtk_box_pack_start(GTK_BOX(outer), content_, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(outer), buttons_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), outer);
    gtk_widget_show(outer);
    gtk_widget_show(content_);
    gtk_widget_show(buttons_);

    // The system menu's items beyond "Close" sit behind a menu button at
    // the start of the button row; right click, Shift+F10 and the Menu key
    // open it too.
    menuButton_ = gtk_menu_button_new();
    gtk_widget_set_tooltip_text(menuButton_, "Window menu");
    SetAccessibleName(menuButton_, XpString(u"Window menu"));
    gtk_container_add(GTK_CONTAINER(buttons_), menuButton_);
    // Secondary children of an END-layout box sit at the opposite end, so the menu button sits at
    // the start of the row.
    gtk_button_box_set_child_secondary(GTK_BUTTON_BOX(buttons_), menuButton_, TRUE);
    gtk_button_box_set_child_non_homogeneous(GTK_BUTTON_BOX(buttons_), menuButton_, TRUE);

    // Each control becomes one widget keyed by its id. Statics and check boxes stack in content_,
    // and push buttons go into the bottom row.
    for (XpDialogItem* c : XpUiDialogAccess::Controls(*dialog_)) {
      GtkWidget* w = nullptr;
      int id = c->GetDlgCtrlID();
      switch (c->GetKind()) {
        case XpControlKind::Static:
          w = gtk_label_new(nullptr);
          gtk_label_set_xalign(GTK_LABEL(w), 0.0f);
          gtk_box_pack_start(GTK_BOX(content_), w, FALSE, FALSE, 0);
          break;
        case XpControlKind::Check:
          w = gtk_check_button_new();
          gtk_box_pack_start(GTK_BOX(content_), w, FALSE, FALSE, 0);
          g_signal_connect(w, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer self) {
                             static_cast<GtkView*>(self)->OnToggled(b);
                           }), this);
          break;
        case XpControlKind::Button:
          w = gtk_button_new();
          gtk_container_add(GTK_CONTAINER(buttons_), w);
          g_signal_connect(w, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                             static_cast<GtkView*>(self)->OnClicked(b);
                           }), this);
          break;
      }
      // Handlers map a widget back to its control through "xp-id". An id of 0 stores a null
      // pointer, so set-focus ignores that control.
      g_object_set_data(G_OBJECT(w), "xp-id", GINT_TO_POINTER(id));
      widgets_[id] = w;
      Apply(*c, w);
    }
    // Runs after every widget exists, because a label links to a control that comes later.
    LinkMnemonicLabels();

    CaptionChanged();
    BuildMenu();
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkView*>(self)->OnUser([](XpDialog& d) { XpUiDialogAccess::CloseBox(d); });
                       // Returning TRUE stops GTK from destroying the window; the dialog decides
                       // what the close box does.
                       return TRUE;
                     }), this);
    g_signal_connect(window_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                       // Only a single secondary press opens the menu. Double and triple presses
                       // arrive as other event types and pass through.
                       if (e->type != GDK_BUTTON_PRESS || e->button != GDK_BUTTON_SECONDARY) return FALSE;
                       return static_cast<GtkView*>(self)->OpenMenu();
                     }), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer self) -> gboolean {
                       return static_cast<GtkView*>(self)->OnKey(e);
                     }), this);
    g_signal_connect(window_, "set-focus", G_CALLBACK(+[](GtkWindow*, GtkWidget* w, gpointer self) {
                       // Focus moves to widgets without "xp-id", such as the menu button, are not
                       // reported to the model.
                       if (w && g_object_get_data(G_OBJECT(w), "xp-id"))
                         XpUiDialogAccess::SetFocusFromView(*static_cast<GtkView*>(self)->dialog_,
                                                            GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "xp-id")));
                     }), this);
    // Without a window manager nobody gives a new window the focus.
    g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkView*>(self)->Present();
                       return FALSE;
                     }), this);
    // A frame clock exists only after realize. The after-paint handler fires after every paint
    // until OnFirstFrame disconnects it.
    g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                       auto* v = static_cast<GtkView*>(self);
                       v->clock_ = gtk_widget_get_frame_clock(w);
                       g_signal_connect(v->clock_, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer s) {
                                          static_cast<GtkView*>(s)->OnFirstFrame();
                                        }), self);
                     }), this);
    // OnInitDialog marks the window for the activation service, so it must
    // have its X11 id before it is shown.
    gtk_widget_realize(window_);
  }

  // Pushes one control's model state (text, check, visibility, sensitivity, accessible name) into
  // its widget. Build calls it for the first fill and ControlChanged for later updates.
  void Apply(const XpDialogItem& c, GtkWidget* w) {
    bool mnemonic = false;
    std::string text = GtkText(c.GetWindowText(), c.GetStyle(), &mnemonic);
    switch (c.GetKind()) {
      case XpControlKind::Static: {
        GtkLabel* label = GTK_LABEL(w);
        // With a mnemonic the converted text is used so the "_" takes effect; without one the
        // display text is set plainly, so no underscore needs escaping.
        if (mnemonic) gtk_label_set_text_with_mnemonic(label, text.c_str());
        else gtk_label_set_text(label, c.GetDisplayText().ToUtf8().c_str());
        bool ellipsis = (c.GetStyle() & XpSS_ENDELLIPSIS) != 0;
        gtk_label_set_line_wrap(label, !ellipsis);
        gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
        gtk_label_set_ellipsize(label, ellipsis ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
        // A width of 0 or less falls back to 50 characters. Wrapping labels may grow up to that
        // width, and ellipsized labels are also given it as their requested width before text is
        // cut.
        gtk_label_set_max_width_chars(label, c.GetWidthChars() > 0 ? c.GetWidthChars() : 50);
        gtk_label_set_width_chars(label, ellipsis ? (c.GetWidthChars() > 0 ? c.GetWidthChars() : 50) : -1);
        break;
      }
      case XpControlKind::Check:
        // A check box also gets its label set like a push button, hence the fallthrough.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), c.GetCheck() != 0);
        [[fallthrough]];
      case XpControlKind::Button:
        gtk_button_set_use_underline(GTK_BUTTON(w), TRUE);
        gtk_button_set_label(GTK_BUTTON(w), text.c_str());
        break;
    }
    gtk_widget_set_visible(w, c.IsWindowVisible());
    gtk_widget_set_sensitive(w, c.IsWindowEnabled());
    SetAccessibleName(w, c.GetDisplayText());
  }

  // A static text's mnemonic moves to the control after it, as on the
  // platform the templates come from.
  void LinkMnemonicLabels() {
    // Each static links to the first non-static control after it, so several statics in a row all
    // link to the same control. A static with no later control gets no link.
    auto controls = XpUiDialogAccess::Controls(*dialog_);
    for (std::size_t i = 0; i < controls.size(); ++i) {
      if (controls[i]->GetKind() != XpControlKind::Static) continue;
      for (std::size_t j = i + 1; j < controls.size(); ++j) {
        if (controls[j]->GetKind() != XpControlKind::Static) {
          gtk_label_set_mnemonic_widget(GTK_LABEL(widgets_[controls[i]->GetDlgCtrlID()]),
                                        widgets_[controls[j]->GetDlgCtrlID()]);
          break;
        }
      }
    }
  }

  void BuildMenu() {
    // Each call builds a fresh menu and clears menuItems_, so SysMenuChanged can rebuild the menu
    // from scratch; gtk_menu_button_set_popup replaces the previous menu.
    GtkWidget* menu = gtk_menu_new();
    menuItems_.clear();
    bool custom = false;
    for (const XpSystemMenu::Item& item : XpUiDialogAccess::Menu(*dialog_).GetItems()) {
      GtkWidget* mi = nullptr;
      if (item.separator) {
        mi = gtk_separator_menu_item_new();
      } else {
        bool mnemonic = false;
        mi = gtk_menu_item_new_with_mnemonic(GtkText(item.text, 0, &mnemonic).c_str());
        g_object_set_data(G_OBJECT(mi), "xp-cmd", GINT_TO_POINTER(item.id));
        g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* m, gpointer self) {
                           int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(m), "xp-cmd"));
                           static_cast<GtkView*>(self)->OnUser([id](XpDialog& d) { XpUiDialogAccess::SysCommand(d, id); });
                         }), this);
        menuItems_[item.id] = mi;
        // custom becomes true as soon as one item is not Close. Separators never set it.
        custom |= item.id != XpSC_CLOSE;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
      gtk_widget_show(mi);
    }
    gtk_menu_button_set_popup(GTK_MENU_BUTTON(menuButton_), menu);
    // The close box already offers "Close"; the menu shows when it has more.
    // Its icon is made only then, as most dialogs never show the button.
    if (custom && !gtk_button_get_image(GTK_BUTTON(menuButton_)))
      gtk_button_set_image(GTK_BUTTON(menuButton_), MenuIcon());
    gtk_widget_set_visible(menuButton_, custom);
  }

  template <class F>
  void OnUser(F&& f) {
    if (!XpUiDialogAccess::HasEnded(*dialog_)) f(*dialog_);
  }

  void OnClicked(GtkButton* b) {
    int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "xp-id"));
    OnUser([id](XpDialog& d) { XpUiDialogAccess::Press(d, id); });
  }

  void OnToggled(GtkToggleButton* b) {
    if (syncing_) return;
    int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "xp-id"));
    bool active = gtk_toggle_button_get_active(b);
    OnUser([id, active](XpDialog& d) { XpUiDialogAccess::CheckedByView(d, id, active); });
  }

  // Returns FALSE when the button is hidden so the event keeps propagating. Activating the toggle
  // pops up the button's menu.
  gboolean OpenMenu() {
    if (!gtk_widget_get_visible(menuButton_)) return FALSE;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(menuButton_), TRUE);
    return TRUE;
  }

  gboolean OnKey(GdkEventKey* e) {
    // Checked before the modifier filter because Shift+F10 and Alt+Space carry modifiers.
    if (e->keyval == GDK_KEY_Menu || (e->keyval == GDK_KEY_F10 && (e->state & GDK_SHIFT_MASK)) ||
        (e->keyval == GDK_KEY_space && (e->state & GDK_MOD1_MASK)))
      return OpenMenu();
    // Other Ctrl and Alt combinations are left to GTK, so Alt mnemonics keep working.
    if (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return FALSE;
    switch (e->keyval) {
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
      case GDK_KEY_ISO_Enter:
        // Returning TRUE stops GTK's default handling, so Enter goes to the dialog's own Enter
        // logic instead of activating the focused widget.
        OnUser([](XpDialog& d) { XpUiDialogAccess::Key(d, XpUiKey::Enter); });
        return TRUE;
      case GDK_KEY_Escape:
        OnUser([](XpDialog& d) { XpUiDialogAccess::Key(d, XpUiKey::Escape); });
        return TRUE;
      default:
        return FALSE;
    }
  }

  // Runs on the first after-paint. The handler is disconnected at once, and firstFrameSeen_ guards
  // against a second call. gdk_display_sync waits for the display server to process the frame's
  // requests before the hook runs.
  void OnFirstFrame() {
    g_signal_handlers_disconnect_by_data(clock_, this);
    clock_ = nullptr;
    if (firstFrameSeen_) return;
    firstFrameSeen_ = true;
    gdk_display_sync(gtk_widget_get_display(window_));
    // Off the paint cycle: the hook and the script may open more windows.
    firstFrameIdle_ = g_idle_add(+[](gpointer self) -> gboolean {
      auto* v = static_cast<GtkView*>(self);
      v->firstFrameIdle_ = 0;
      XpUiCallShownHook(*v->dialog_);
      // The script drives the dialog only if the shown hook has not already ended it.
      if (ScriptActive() && !XpUiDialogAccess::HasEnded(*v->dialog_)) ScriptRunDialog(*v->dialog_, *v);
      return G_SOURCE_REMOVE;
    }, this);
  }

  XpDialog* dialog_;
  GtkWidget* window_ = nullptr;
  GtkWidget* menuButton_ = nullptr;
  GtkWidget* content_ = nullptr;
  GtkWidget* buttons_ = nullptr;
  std::map<int, GtkWidget*> widgets_;
  std::map<int, GtkWidget*> menuItems_;
  bool syncing_ = false;
  bool firstFrameSeen_ = false;
  GdkFrameClock* clock_ = nullptr;  // until the first frame
  // Id of the pending idle, 0 when none; the idle clears it itself and the destructor removes it
  // if still set.
  guint firstFrameIdle_ = 0;
};

// A message box: icon, text and one "Close" button.
void RunMessageBox(const XpMessageBoxRequest& r) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window);
  std::string caption = r.caption.ToUtf8();
  gtk_window_set_title(GTK_WINDOW(window), caption.c_str());
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  if (r.owner)
    if (auto* v = dynamic_cast<GtkView*>(XpUiDialogAccess::View(*r.owner)))
      gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(v->Window()));
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
  SetAccessibleName(window, r.caption);

  // The 0xF0 bits choose the icon. Exclamation gives the warning icon, any other non-zero value
  // gives the information icon, and 0 gives no icon.
  bool warning = (r.style & 0xF0) == XpMB_ICONEXCLAMATION;
  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_container_set_border_width(GTK_CONTAINER(outer), 18);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  if ((r.style & 0xF0) != 0) {
    GtkWidget* image = gtk_image_new_from_icon_name(warning ? "dialog-warning" : "dialog-information",
                                                    GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    SetAccessibleName(image, XpString(warning ? u"Warning" : u"Information"));
    gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
  }
  GtkWidget* label = gtk_label_new(r.text.ToUtf8().c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_selectable(GTK_LABEL(label), FALSE);
  SetAccessibleName(label, r.text);
  gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  GtkWidget* close = gtk_button_new_with_mnemonic("_Close");
  SetAccessibleName(close, XpString(u"Close"));
  gtk_container_add(GTK_CONTAINER(buttons), close);
  gtk_box_pack_start(GTK_BOX(outer), row, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(outer), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), outer);

  // The handlers get a pointer to st on this stack frame. The window is destroyed before the
  // function returns, so they never run after the frame is gone.
  struct State {
    bool done = false;
    bool frame = false;
    GtkWidget* window;
    GtkWidget* close;
  } st{false, false, window, close};
  g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer s) { static_cast<State*>(s)->done = true; }), &st);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer s) -> gboolean {
                     static_cast<State*>(s)->done = true;
                     return TRUE;
                   }), &st);
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer s) -> gboolean {
                     // Escape, Return and keypad Enter all end the box the same way; other keys
                     // keep their normal handling.
                     if (e->keyval != GDK_KEY_Escape && e->keyval != GDK_KEY_Return && e->keyval != GDK_KEY_KP_Enter)
                       return FALSE;
                     static_cast<State*>(s)->done = true;
                     return TRUE;
                   }), &st);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     gtk_window_present_with_time(GTK_WINDOW(w), GDK_CURRENT_TIME);
                     if (GdkWindow* g = gtk_widget_get_window(w)) gdk_window_focus(g, GDK_CURRENT_TIME);
                     return FALSE;
                   }), nullptr);
  // Focus is set before showing, so Space or Enter acts on Close right away.
  gtk_widget_grab_focus(close);
  gtk_widget_show_all(window);
  g_currentBox = window;
  if (ScriptActive() || g_boxShownHook) {
    // Let the box draw once, then act as the script says.
    Pump(5.0, [&st] { return st.done || gtk_widget_get_mapped(st.window); });
    Flush();
    if (g_boxShownHook) g_boxShownHook();
  }
  if (ScriptActive()) {
    if (!st.done) {
      // The script's Ok clicks Close; any other action uses the close box. Both end with st.done
      // set.
      if (ScriptMessageBoxAction() == XpMsgBoxAction::Ok) gtk_button_clicked(GTK_BUTTON(close));
      else gtk_window_close(GTK_WINDOW(window));
    }
  }
  while (!st.done) g_main_context_iteration(nullptr, TRUE);
  g_currentBox = nullptr;
  gtk_widget_destroy(window);
  g_object_unref(window);
  Flush();
}

class GtkBackend final : public XpUiBackend {
 public:
  const char* Name() const override { return "gtk"; }
  bool Start() override { return GtkStart(); }
  std::unique_ptr<XpUiView> CreateView(XpDialog& dialog) override {
    return std::make_unique<GtkView>(&dialog);
  }
  void RunModal(XpDialog&, XpUiView& view) override { static_cast<GtkView&>(view).Run(); }
  void MessageBox(const XpMessageBoxRequest& r) override { RunMessageBox(r); }
  void SetWaitCursor(bool on) override {
    // Does nothing before GTK has started, so it never opens the display. A null cursor restores
    // the default on every toplevel, and the flush sends the change without waiting for the main
    // loop.
    if (!g_started) return;
    GdkDisplay* display = gdk_display_get_default();
    GdkCursor* cursor = on ? gdk_cursor_new_from_name(display, "wait") : nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
      if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(l->data))) gdk_window_set_cursor(w, cursor);
    g_list_free(tops);
    if (cursor) g_object_unref(cursor);
    gdk_display_flush(display);
  }
  void Post(std::function<void()> task) override {
    // The task runs once, on the next main-loop iteration (in Run, Pump or Flush), and the destroy
    // notify then frees its heap copy.
    g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer p) -> gboolean {
      (*static_cast<std::function<void()>*>(p))();
      return G_SOURCE_REMOVE;
    }, new std::function<void()>(std::move(task)), +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
};

// Adwaita ticks a check box with an SVG first and its pre-rendered 14 px twin
// only as a fallback; the SVG pulls in librsvg, libxml2 and ICU (about 10 MB
// and several ms of the first frame). The twin is the same mark, recoloured
// from the theme's colour like the SVG, so it is used where it is drawn 1:1:
// Adwaita at scale 1. Images in CSS are loaded when a style is computed, so
// this must be in place before the first window is styled, and for the whole
// screen: a provider on the window does not reach the check box inside it.
void UsePrerenderedImages() {
  GdkScreen* screen = gdk_screen_get_default();
  GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
  // Only the first monitor's scale is checked.
  if (!screen || !monitor || gdk_monitor_get_scale_factor(monitor) != 1) return;
  gchar* theme = nullptr;
  gchar* icons = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, "gtk-icon-theme-name", &icons, nullptr);
  // GTK_THEME ("name" or "name:variant") wins over the setting.
  const char* forced = std::getenv("GTK_THEME");
  std::string themeName = forced && *forced ? forced : (theme ? theme : "");
  // The part before ":" must be exactly "Adwaita", so "Adwaita:dark" matches and "Adwaita-dark"
  // does not.
  bool adwaita = themeName.substr(0, themeName.find(':')) == "Adwaita";
  bool adwaitaIcons = g_strcmp0(icons, "Adwaita") == 0;
  g_free(theme);
  g_free(icons);
  if (!adwaita) return;
  // Set only when the GTK theme is Adwaita, and then only when the icon theme is Adwaita too;
  // MenuIcon relies on it.
  g_defaultLookAt1x = adwaitaIcons;
  static const char kCss[] =
      "check:checked { -gtk-icon-source: -gtk-recolor(url("
      "\"resource:///org/gtk/libgtk/theme/Adwaita/assets/check-symbolic.symbolic.png\")); }\n"
      "check:indeterminate { -gtk-icon-source: -gtk-recolor(url("
      "\"resource:///org/gtk/libgtk/theme/Adwaita/assets/dash-symbolic.symbolic.png\")); }\n";
  GtkCssProvider* css = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(css, kCss, -1, nullptr))
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference to the provider, so releasing this one keeps the CSS in
  // effect.
  g_object_unref(css);
}

}  // namespace

bool GtkStart() {
  if (!g_startTried) {
    g_startTried = true;
    // GL buys a dialog nothing and costs start-up time (and breaks on Xvfb).
    ::setenv("GDK_GL", "disable", 1);
    g_started = gtk_init_check(nullptr, nullptr);
    // Runs before any window exists, as the CSS must be in place before the first style is
    // computed.
    if (g_started) UsePrerenderedImages();
  }
  return g_started;
}

bool GtkStarted() { return g_started; }

std::unique_ptr<XpUiBackend> MakeGtkBackend() { return std::make_unique<GtkBackend>(); }

}  // namespace XpUiDetail

// Stores the hook for RunMessageBox; an empty function turns it off.
void XpUiSetMessageBoxShownHook(std::function<void()> hook) { XpUiDetail::g_boxShownHook = std::move(hook); }

// With a null dialog this captures the message box currently shown; otherwise it captures the
// dialog's GTK window. It returns false when there is no such window, it is not realized, or
// capture or saving fails.
bool XpUiSnapshotPng(XpDialog* dialog, const std::string& path) {
  GtkWidget* window = XpUiDetail::g_currentBox;
  if (dialog) {
    auto* view = dynamic_cast<XpUiDetail::GtkView*>(XpUiDialogAccess::View(*dialog));
    window = view ? view->Window() : nullptr;
  }
  if (!window) return false;
  GdkWindow* w = gtk_widget_get_window(window);
  if (!w) return false;
  // The server must finish pending drawing before its pixels are read back.
  gdk_display_sync(gdk_window_get_display(w));
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
  if (!pixbuf) return false;
  gboolean ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return ok;
}
