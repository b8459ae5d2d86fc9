#include "app/gtk_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <optional>

#include "app/gtk_tray_host.hpp"
#include "base/glib_owners.hpp"

namespace palomir {
namespace {

// Said once, in place of the two warnings that AppIndicator and its menu library print when
// there is no session bus (a bare X session, a remote shell, a test display): they read as
// errors, and the program works on without the tray.
constexpr char kNoSessionBusNote[] =
    "palomir: no D-Bus session bus, so no tray icon; closing the window quits the program\n";
// Said when the tray icon comes or goes, since the close button then hides or quits.
constexpr char kTrayShownNote[] =
    "palomir: the tray icon is shown; closing the window hides it (the tray menu's 退出 quits)\n";
constexpr char kNoTrayNote[] =
    "palomir: no tray icon is shown (no StatusNotifier host); closing the window quits the program\n";

// The icon shows while the indicator is registered with the desktop's StatusNotifierWatcher
// and a host (the panel) draws the watcher's items; either may come and go.
struct TrayPresence {
  std::function<void(bool)> changed;
  std::optional<bool> host;  // unknown until the watcher, or its absence, has answered
  bool indicator_connected = false;
  std::optional<bool> told;

  void update() {
    if (!host) return;
    // With a host there, the indicator registers a moment later: until then the answer is
    // pending, unless the icon was shown before.
    if (*host && !indicator_connected && !told) return;
    const bool shown = *host && indicator_connected;
    if (told == shown) return;
    told = shown;
    std::fputs(shown ? kTrayShownNote : kNoTrayNote, stderr);
    changed(shown);
  }
};

// The tray icon is a StatusNotifier item on the session bus. The connection made here is the
// process's shared one, which AppIndicator then uses; it is kept for the process's life.
// Null when there is no session bus.
GDBusConnection* session_bus() {
  static g_object_ptr<GDBusConnection> bus;
  if (!bus) {
    g_error_ptr error;
    bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.reset()));
  }
  return bus.get();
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
  if (!session_bus()) {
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
  auto* presence = new TrayPresence{std::move(kept->shown_changed)};
  g_signal_connect(indicator, "connection-changed",
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                     auto* p = static_cast<TrayPresence*>(data);
                     p->indicator_connected = connected;
                     p->update();
                   }),
                   presence);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  watch_tray_host(session_bus(), [presence](bool registered) {
    presence->host = registered;
    presence->update();
  });
}

}  // namespace palomir
