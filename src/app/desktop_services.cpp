/*
 * Holds one process-wide pointer to the desktop services, atomic because different threads store
 * and load it; null until installed.
 */
#include "app/desktop_services.hpp"

#include <atomic>

namespace palomir {
namespace {

std::atomic<DesktopServices*> installed{nullptr};

}  // namespace

void install_desktop_services(DesktopServices* services) { installed.store(services); }

DesktopServices* installed_desktop_services() { return installed.load(); }

}  // namespace palomir
