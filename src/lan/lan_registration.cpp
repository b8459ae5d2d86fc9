/*
 * Erases expired LAN registrations in one pass over the whole table, whatever their direction.
 */
#include "lan/lan_registration.hpp"

namespace palomir {

void purge_expired_registrations(LanRegistrationTable& table, std::chrono::system_clock::time_point now) {
  std::erase_if(table, [&](const auto& item) { return item.second.expires_at <= now; });
}

}  // namespace palomir
