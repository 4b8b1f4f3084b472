/*
 * Provides the system clipboard through GTK: XpInstallDesktopClipboard hands one static
 * XpGtkClipboard to XpSetClipboard. Reads and writes both start GTK through Board(), and they turn
 * a format number into an atom by its registered name, so a format with no name fails. Reading
 * waits for the owner's contents and decodes the bytes as UTF-8. Writing gives GTK a heap copy of
 * the text, which GTK frees when another owner takes the clipboard.
 */
#include "desktop/XpDesktopClipboard.h"

#include "desktop/XpUiBackend_p.h"
#include "platform/XpClipboard.h"

#include <gtk/gtk.h>

#include <string>

namespace {

class XpGtkClipboard final : public XpClipboard {
 public:
  XpResult GetText(unsigned format, XpString* text) override {
    GtkClipboard* cb = Board();
    XpString name = XpClipboardFormatName(format);
    if (!cb || name.IsEmpty()) return XpErrFailed;
    // gtk_clipboard_wait_for_contents runs a nested main loop until the owner answers, so other
    // GTK sources may be dispatched during this call.
    GtkSelectionData* data =
        gtk_clipboard_wait_for_contents(cb, gdk_atom_intern(name.ToUtf8().c_str(), FALSE));
    if (!data) return XpErrFailed;
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    XpResult rc = XpErrFailed;
    if (bytes && length >= 0) {
      *text = XpString::FromUtf8(std::string_view(reinterpret_cast<const char*>(bytes),
                                                  static_cast<std::size_t>(length)));
      rc = 0;
    }
    gtk_selection_data_free(data);
    return rc;
  }

  XpResult SetText(unsigned format, const XpString& text) override {
    GtkClipboard* cb = Board();
    XpString name = XpClipboardFormatName(format);
    if (!cb || name.IsEmpty()) return XpErrFailed;
    // Owned here, so it outlives the caller's string.
    auto* held = new Held{text.ToUtf8(), gdk_atom_intern(name.ToUtf8().c_str(), FALSE)};
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    // Info 1 tags requests for the named atom and info 2 tags the standard text targets. The
    // getter below uses it to choose raw UTF-8 bytes or GTK's text conversion.
    gtk_target_list_add(list, held->atom, 0, 1);
    gtk_target_list_add_text_targets(list, 2);
    gint count = 0;
    GtkTargetEntry* entries = gtk_target_table_new_from_list(list, &count);
    gboolean ok = gtk_clipboard_set_with_data(
        cb, entries, static_cast<guint>(count),
        +[](GtkClipboard*, GtkSelectionData* sel, guint info, gpointer p) {
          auto* h = static_cast<Held*>(p);
          if (info == 1)
            gtk_selection_data_set(sel, h->atom, 8, reinterpret_cast<const guchar*>(h->utf8.data()),
                                   static_cast<gint>(h->utf8.size()));
          else
            gtk_selection_data_set_text(sel, h->utf8.data(), static_cast<gint>(h->utf8.size()));
        },
        +[](GtkClipboard*, gpointer p) { delete static_cast<Held*>(p); }, held);
    gtk_target_table_free(entries, count);
    gtk_target_list_unref(list);
    if (!ok) {
      delete held;
      return XpErrFailed;
    }
    // Marking all targets storable lets a clipboard manager keep the text after this process stops
    // owning it.
    gtk_clipboard_set_can_store(cb, nullptr, 0);
    return 0;
  }

 private:
  struct Held {
    std::string utf8;
    GdkAtom atom;
  };

  static GtkClipboard* Board() {
    if (!XpUiDetail::GtkStart()) return nullptr;
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  }
};

}  // namespace

void XpInstallDesktopClipboard() {
  static XpGtkClipboard clipboard;
  XpSetClipboard(&clipboard);
}
