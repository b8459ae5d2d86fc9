/*
 * Builds the starting folder state: an empty folder list and the account "guest", each behind its
 * own guard.
 */
#include "state/authorized_folders.hpp"

namespace palomir {

AuthorizedFolders AuthorizedFolders::create() {
  AuthorizedFolders folders;
  folders.authorized_roots = std::make_shared<AuthorizedRoots>(kRootsBusy);
  folders.current_account = std::make_shared<CurrentAccount>(kAccountBusy, "guest");
  return folders;
}

}  // namespace palomir
