// Whether a tray host (the panel that draws StatusNotifier icons) is registered, as the
// desktop's StatusNotifierWatcher says. Followed while the program runs: the watcher comes and
// goes with the panel, and a host may register or leave at any time. A session without a
// watcher (GNOME as installed) has no host.
#pragma once

#include <gio/gio.h>

#include <functional>

namespace palomir {

// Calls `answered` on the main loop with the answer once it is known and again each time the
// watcher may have changed it, the same answer included: the caller keeps the changes (the tray
// combines it with its own registration). The watch lasts for the process's life.
void watch_tray_host(GDBusConnection* bus, std::function<void(bool registered)> answered);

}  // namespace palomir
