#include "app/gtk_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>

#include "base/glib_owners.hpp"

namespace palomir {
namespace {

// Said once, in place of the two warnings that AppIndicator and its menu library print when
// there is no session bus (a bare X session, a remote shell, a test display): they read as
// errors, and the program works on without the tray.
constexpr char kNoSessionBusNote[] =
    "palomir: no D-Bus session bus, so no tray icon; the program works without it "
    "(closing the window hides it, starting palomir again shows it)\n";

// The tray icon is a StatusNotifier item on the session bus. The connection made here is the
// process's shared one, which AppIndicator then uses; it is kept for the process's life.
bool session_bus_available() {
  static g_object_ptr<GDBusConnection> bus;
  if (bus) return true;
  g_error_ptr error;
  bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.reset()));
  return static_cast<bool>(bus);
}

void add_item(GtkWidget* menu, const char* text, std::function<void()>* action) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer fn) {
                     (*static_cast<std::function<void()>*>(fn))();
                   }),
                   action);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show(item);
}

}  // namespace

void create_tray(const std::string& id, const std::string& tooltip, const std::filesystem::path& icon_file,
                 TrayActions actions) {
  if (!session_bus_available()) {
    std::fputs(kNoSessionBusNote, stderr);
    return;
  }
  // The tray lives as long as the process; so do its actions.
  auto* kept = new TrayActions(std::move(actions));
  GtkWidget* menu = gtk_menu_new();
  add_item(menu, "显示主窗口", &kept->show);
  add_item(menu, "退出", &kept->quit);

  const std::string icon_name = icon_file.empty() ? std::string() : icon_file.stem().string();
  const std::string icon_dir = icon_file.empty() ? std::string() : icon_file.parent_path().string();
  AppIndicator* indicator = app_indicator_new_with_path(id.c_str(), icon_name.c_str(),
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  app_indicator_set_title(indicator, tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // A click on the icon's "activate" (middle button on most hosts) shows the window.
  const g_list_ptr items(gtk_container_get_children(GTK_CONTAINER(menu)));
  app_indicator_set_secondary_activate_target(indicator, GTK_WIDGET(items->data));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

}  // namespace palomir
