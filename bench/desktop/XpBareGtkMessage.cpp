// The baseline: a bare GTK message dialog, as small as GTK allows, timed to
// its first frame. With the argument "check" it also holds a ticked check
// box, to tell GTK's own cost of one apart from ours.
#include "bench/desktop/XpFirstFrameReport.h"

#include <gtk/gtk.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_CLOSE,
                                          "Quillon Announce can tell you when the makers of your photo "
                                          "software publish news.");
  gtk_window_set_title(GTK_WINDOW(box), "Quillon Announce");
  if (argc > 1 && g_strcmp0(argv[1], "check") == 0) {
    GtkWidget* check = gtk_check_button_new_with_mnemonic("_Look for announcements automatically");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), check);
    gtk_widget_show(check);
  }
  g_signal_connect(box, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     g_signal_connect(gtk_widget_get_frame_clock(w), "after-paint",
                                      G_CALLBACK(+[](GdkFrameClock*, gpointer) { XpReportFirstFrameAndExit(); }),
                                      nullptr);
                   }), nullptr);
  gtk_widget_show(box);
  gtk_main();
  return 1;
}
