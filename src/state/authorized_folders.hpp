// The folder list and the account it belongs to: the state that every file
// command and transfer inside an authorised folder touches. Copies share the
// same list and account.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "state/authorized_root.hpp"

namespace palomir {

inline constexpr const char* kRootsBusy = "授权目录状态被占用。";
inline constexpr const char* kAccountBusy = "账号状态被占用。";

using AuthorizedRoots = Guarded<std::vector<AuthorizedRoot>>;
using CurrentAccount = Guarded<std::string>;

struct AuthorizedFolders {
  // The authorised folders of the current account.
  std::shared_ptr<AuthorizedRoots> authorized_roots;
  // The sanitised id of the account whose folders are loaded.
  std::shared_ptr<CurrentAccount> current_account;

  // An empty list of the "guest" account.
  static AuthorizedFolders create();
};

}  // namespace palomir
