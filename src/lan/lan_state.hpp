// What the LAN side touches: the authorised folders it serves from and saves
// into, the open registrations by token, the writers of partial upload files
// and the listener's port. Copies share the same folders, registrations and
// writers.
#pragma once

#include <cstdint>
#include <memory>

#include "base/guarded.hpp"
#include "files/partial_sweeper.hpp"
#include "files/partial_writers.hpp"
#include "lan/lan_registration.hpp"
#include "state/authorized_folders.hpp"

namespace palomir {

inline constexpr const char* kLanBusy = "局域网传输状态被占用。";

using LanRegistrations = Guarded<LanRegistrationTable>;

struct LanState : AuthorizedFolders {
  // Open LAN transfer registrations by token.
  std::shared_ptr<LanRegistrations> lan_registrations;
  // Which connection may write each partial upload file: the process's
  // writers, which saves claim their partial files from as well.
  std::shared_ptr<PartialWriters> partial_writers;
  // Sweeps the folders that uploads are registered into, off the caller's thread.
  std::shared_ptr<PartialSweeper> partial_sweeper;
  // The LAN listener's port, copied once at start-up.
  std::uint16_t lan_port = 0;

  // Empty folders and registrations of the "guest" account.
  static LanState create(std::uint16_t lan_port);
};

}  // namespace palomir
