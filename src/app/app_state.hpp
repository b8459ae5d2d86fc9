// The one state object that the commands and the LAN server share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/guarded.hpp"
#include "state/authorized_root.hpp"
#include "transfer/lan_registration.hpp"

namespace palomir {

inline constexpr const char* kRootsBusy = "授权目录状态被占用。";
inline constexpr const char* kAccountBusy = "账号状态被占用。";
inline constexpr const char* kLanBusy = "局域网传输状态被占用。";

using AuthorizedRoots = Guarded<std::vector<AuthorizedRoot>>;
using CurrentAccount = Guarded<std::string>;
using LanRegistrations = Guarded<LanRegistrationTable>;

struct AppState {
  // The authorised folders of the current account.
  std::shared_ptr<AuthorizedRoots> authorized_roots;
  // The sanitised id of the account whose folders are loaded.
  std::shared_ptr<CurrentAccount> current_account;
  // Open LAN transfer registrations by token.
  std::shared_ptr<LanRegistrations> lan_registrations;
  // The LAN listener's port, copied once at start-up.
  std::uint16_t lan_port = 0;

  static AppState create(std::uint16_t lan_port);
};

}  // namespace palomir
