// The one state object that the commands and the LAN server share. The layers
// below take only their part of it: the folder list and the account
// (AuthorizedFolders), or that and the LAN registrations (LanState).
#pragma once

#include <cstdint>

#include "lan/lan_state.hpp"

namespace palomir {

struct AppState : LanState {
  static AppState create(std::uint16_t lan_port);
};

}  // namespace palomir
