#include "app/gtk_tray_host.hpp"

#include <utility>

#include "base/glib_owners.hpp"

namespace palomir {
namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherInterface[] = "org.kde.StatusNotifierWatcher";
constexpr char kHostProperty[] = "IsStatusNotifierHostRegistered";
// A watcher answers at once; one that does not answer within this is taken to have no host.
constexpr int kWatcherReplyMs = 5000;

struct HostWatch {
  GDBusConnection* bus;
  std::function<void(bool)> answered;

  // Answers come in the order asked (one connection, one watcher), so the last one stands.
  void ask() {
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherInterface, kHostProperty), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherReplyMs, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          g_error_ptr error;
          const g_variant_ptr reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error.reset()));
          bool registered = false;
          if (reply) {
            g_variant_ptr value;
            g_variant_get(reply.get(), "(v)", &value.reset());
            registered = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
          }
          static_cast<HostWatch*>(data)->answered(registered);
        },
        this);
  }
};

}  // namespace

void watch_tray_host(GDBusConnection* bus, std::function<void(bool registered)> answered) {
  auto* watch = new HostWatch{bus, std::move(answered)};  // kept for the process's life
  // A signal of the watcher about hosts (one registered or gone, a property changed) may change the
  // answer; the other programs' icons coming and going do not, so they cost no question.
  g_dbus_connection_signal_subscribe(
      bus, kWatcherName, nullptr, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*, gpointer data) {
        if (g_str_has_prefix(signal, "StatusNotifierItem")) return;
        static_cast<HostWatch*>(data)->ask();
      },
      watch, nullptr);
  g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) { static_cast<HostWatch*>(data)->ask(); },
      +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<HostWatch*>(data)->answered(false); }, watch,
      nullptr);
}

}  // namespace palomir
