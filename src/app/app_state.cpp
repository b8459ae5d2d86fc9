/*
 * Creates the shared state by filling its LanState base from LanState::create.
 */
#include "app/app_state.hpp"

namespace palomir {

AppState AppState::create(std::uint16_t lan_port) {
  AppState s;
  static_cast<LanState&>(s) = LanState::create(lan_port);
  return s;
}

}  // namespace palomir
