#include "app/app_state.hpp"

namespace palomir {

AppState AppState::create(std::uint16_t lan_port) {
  AppState s;
  s.authorized_roots = std::make_shared<AuthorizedRoots>(kRootsBusy);
  s.current_account = std::make_shared<CurrentAccount>(kAccountBusy, "guest");
  s.lan_registrations = std::make_shared<LanRegistrations>(kLanBusy);
  s.lan_port = lan_port;
  return s;
}

}  // namespace palomir
