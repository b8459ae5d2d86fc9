/*
 * Assembles the LAN side's shared state; the folders and writers are set before the sweeper, whose
 * constructor takes both.
 */
#include "lan/lan_state.hpp"

namespace palomir {

LanState LanState::create(std::uint16_t lan_port) {
  LanState s;
  static_cast<AuthorizedFolders&>(s) = AuthorizedFolders::create();
  s.lan_registrations = std::make_shared<LanRegistrations>(kLanBusy);
  s.partial_writers = PartialWriters::of_process();
  s.partial_sweeper = std::make_shared<PartialSweeper>(s, s.partial_writers);
  s.lan_port = lan_port;
  return s;
}

}  // namespace palomir
