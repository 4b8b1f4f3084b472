// What only the GTK backend has: focus on map without a window manager,
// accessible names, the ellipsis, the pre-rendered check mark and menu icon,
// and screenshots of the sample dialogs.
#include "desktop/XpUiBackend_p.h"
#include "tests/desktop/XpDesktopTestUtil.h"
#include "tests/desktop/XpSampleDialogs.h"

#include <gtest/gtest.h>
// After gtest: X11's macros (None, Bool) would break its headers.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

class XpUiGtkTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string& display = xptest::XvfbDisplay();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not installed";
    ::setenv("DISPLAY", display.c_str(), 1);
    XpClearResourceChain();
    XpAddResourceModule(XpResourceModule::LoadFromFile(
        XpString::FromUtf8(std::string(XP_RESOURCES_DIR) + "/QLNAnnounceRes.xml")));
  }
  void TearDown() override { XpUiSetShownHook(nullptr); }
};

GtkWindow* WindowOf(const XpDialog& d) {
  GtkWindow* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(l->data));
    if (w && GDK_IS_X11_WINDOW(w) && gdk_x11_window_get_xid(w) == d.GetSafeHwnd()) found = GTK_WINDOW(l->data);
  }
  g_list_free(tops);
  return found;
}

void ForEachWidget(GtkWidget* w, const std::function<void(GtkWidget*)>& f) {
  f(w);
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = children; l; l = l->next) ForEachWidget(GTK_WIDGET(l->data), f);
    g_list_free(children);
  }
}

std::string AtkName(GtkWidget* w) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(w));
  return name ? name : "";
}

TEST_F(XpUiGtkTest, TheWindowTakesTheFocusWithoutAWindowManagerAndEveryControlHasAName) {
  xptest::UiSession session("gtk", "dialog 129 wait 0.3 press 1000\n");
  xptest::SampleInitDlg dialog(false, true);
  bool inspected = false;
  dialog.onCheck = [&inspected](XpDialog* d) {
    GtkWindow* window = WindowOf(*d);
    ASSERT_NE(window, nullptr);
    inspected = true;
    EXPECT_TRUE(gtk_window_is_active(window)) << "the window got the X input focus on map";
    EXPECT_EQ(AtkName(GTK_WIDGET(window)), "Quillon Announce");
    std::vector<std::string> names;
    ForEachWidget(GTK_WIDGET(window), [&names](GtkWidget* w) {
      if (!gtk_widget_get_visible(w) || !(GTK_IS_BUTTON(w) || GTK_IS_LABEL(w))) return;
      if (GTK_IS_LABEL(w) && GTK_IS_BUTTON(gtk_widget_get_parent(w))) return;  // a button's own label
      EXPECT_FALSE(AtkName(w).empty()) << G_OBJECT_TYPE_NAME(w);
      names.push_back(AtkName(w));
    });
    EXPECT_NE(std::find(names.begin(), names.end(), "Look for announcements automatically"), names.end())
        << testing::PrintToString(names);
    EXPECT_NE(std::find(names.begin(), names.end(), "Window menu"), names.end()) << "the system menu is reachable";
    // Tab follows the order the dialog set: check now, then close, then the menu.
    std::vector<std::string> tabbed;
    for (int i = 0; i < 3; ++i) {
      GtkWidget* focus = gtk_window_get_focus(window);
      tabbed.push_back(focus ? AtkName(focus) : "");
      gtk_widget_child_focus(GTK_WIDGET(window), GTK_DIR_TAB_FORWARD);
    }
    EXPECT_EQ(tabbed, (std::vector<std::string>{"Check Now", "Close", "Window menu"}));
  };
  EXPECT_EQ(dialog.DoModal(), 1);
  EXPECT_TRUE(inspected);
}

TEST_F(XpUiGtkTest, TheAddressEndsWithAnEllipsisAndShowsItsAmpersands) {
  xptest::UiSession session("gtk", "dialog 132 press 1026\n");
  xptest::SampleInfoDlg dialog(false);
  bool found = false;
  XpUiSetShownHook([&found](XpDialog& d) {
    ForEachWidget(GTK_WIDGET(WindowOf(d)), [&found](GtkWidget* w) {
      if (!GTK_IS_LABEL(w)) return;
      std::string text = gtk_label_get_text(GTK_LABEL(w));
      if (text.rfind("Address: ", 0) != 0) return;
      found = true;
      EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(w)), PANGO_ELLIPSIZE_END);
      EXPECT_NE(text.find("?a=1&b=2&c="), std::string::npos) << text;
      EXPECT_TRUE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(w))));
    });
  });
  EXPECT_EQ(dialog.DoModal(), 1026);
  EXPECT_TRUE(found);
}

// The widget as drawn now, as 32-bit pixels.
std::vector<std::uint32_t> Render(GtkWidget* w) {
  int width = gtk_widget_get_allocated_width(w), height = gtk_widget_get_allocated_height(w);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(w, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  std::vector<std::uint32_t> pixels;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    pixels.insert(pixels.end(), row, row + width);
  }
  cairo_surface_destroy(surface);
  return pixels;
}

TEST_F(XpUiGtkTest, TheTickedCheckBoxAndTheMenuButtonShowTheirMarks) {
  // Both images are taken from pre-rendered copies instead of the theme's
  // SVG and icon lookup; a wrong path would draw nothing, and a ticked box
  // would look unticked.
  xptest::UiSession session("gtk", "dialog 129 press 1029\n");
  xptest::SampleInitDlg dialog(false, true);
  bool inspected = false;
  XpUiSetShownHook([&inspected](XpDialog& d) {
    GtkWidget *check = nullptr, *menuImage = nullptr;
    ForEachWidget(GTK_WIDGET(WindowOf(d)), [&](GtkWidget* w) {
      if (GTK_IS_CHECK_BUTTON(w)) check = w;
      if (GTK_IS_MENU_BUTTON(w)) menuImage = gtk_button_get_image(GTK_BUTTON(w));
    });
    ASSERT_TRUE(check && menuImage);
    ASSERT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)));
    inspected = true;
    GtkSettings* settings = gtk_widget_get_settings(check);
    gboolean animations = TRUE;
    g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);  // no fade between the two

    // The same box without its mark must differ in the mark's pixels.
    std::vector<std::uint32_t> ticked = Render(check);
    GtkCssProvider* noMark = gtk_css_provider_new();
    ASSERT_TRUE(gtk_css_provider_load_from_data(noMark, "check { -gtk-icon-source: none; }", -1, nullptr));
    gtk_style_context_add_provider(gtk_widget_get_style_context(check), GTK_STYLE_PROVIDER(noMark),
                                   GTK_STYLE_PROVIDER_PRIORITY_USER + 1);
    std::vector<std::uint32_t> bare = Render(check);
    gtk_style_context_remove_provider(gtk_widget_get_style_context(check), GTK_STYLE_PROVIDER(noMark));
    g_object_unref(noMark);
    g_object_set(settings, "gtk-enable-animations", animations, nullptr);
    ASSERT_EQ(ticked.size(), bare.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < ticked.size(); ++i) differ += ticked[i] != bare[i];
    EXPECT_GE(differ, 10u) << "the ticked box draws a mark";

    // The menu icon loads as a 16 px symbolic image in the text's colour.
    GIcon* gicon = nullptr;
    const char* name = nullptr;
    gtk_image_get_gicon(GTK_IMAGE(menuImage), &gicon, nullptr);
    if (!gicon) gtk_image_get_icon_name(GTK_IMAGE(menuImage), &name, nullptr);
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    GtkIconInfo* info = gicon ? gtk_icon_theme_lookup_by_gicon(theme, gicon, 16, GtkIconLookupFlags(0))
                              : gtk_icon_theme_lookup_icon(theme, name, 16, GtkIconLookupFlags(0));
    ASSERT_NE(info, nullptr);
    gboolean symbolic = FALSE;
    GdkPixbuf* pixbuf = gtk_icon_info_load_symbolic_for_context(
        info, gtk_widget_get_style_context(menuImage), &symbolic, nullptr);
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_TRUE(symbolic);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 16);
    g_object_unref(pixbuf);
    g_object_unref(info);
  });
  EXPECT_EQ(dialog.DoModal(), 2);
  EXPECT_TRUE(inspected);
}

// XP_SCREENSHOT_DIR=docs/desktop (scripts/desktop-screenshots) writes a PNG
// of each sample dialog for a person to look at.
TEST_F(XpUiGtkTest, Screenshots) {
  const char* dir = std::getenv("XP_SCREENSHOT_DIR");
  if (!dir) GTEST_SKIP() << "XP_SCREENSHOT_DIR is not set";
  auto shoot = [dir](const char* name) {
    XpUiSetShownHook([dir, name](XpDialog& d) {
      EXPECT_TRUE(XpUiSnapshotPng(&d, std::string(dir) + "/" + name + ".png")) << name;
    });
  };
  {
    xptest::UiSession session("gtk", "dialog 132\n");
    shoot("information-dialog");
    xptest::SampleInfoDlg(false).DoModal();
  }
  {
    xptest::UiSession session("gtk", "dialog 129\n");
    shoot("first-run-dialog");
    xptest::SampleInitDlg(true, true).DoModal();
  }
  {
    xptest::UiSession session("gtk", "dialog 129\n");
    shoot("settings-dialog");
    xptest::SampleInitDlg(false, true).DoModal();
  }
  {
    xptest::UiSession session("gtk", "dialog 100\n");
    shoot("about-box");
    xptest::SampleAboutDlg().DoModal();
  }
  const struct {
    unsigned style;
    const char* name;
  } boxes[] = {{XpMB_ICONINFORMATION, "message-box-information"}, {XpMB_ICONEXCLAMATION, "message-box-exclamation"}};
  for (const auto& b : boxes) {
    xptest::UiSession session("gtk", "msgbox ok\n");
    XpUiSetMessageBoxShownHook([dir, &b] {
      EXPECT_TRUE(XpUiSnapshotPng(nullptr, std::string(dir) + "/" + b.name + ".png")) << b.name;
    });
    XpMessageBox(nullptr, u"No new announcement is available at the moment.", u"Quillon Announce", b.style);
    XpUiSetMessageBoxShownHook(nullptr);
  }
}

}  // namespace
