/*
 * Fills a configuration folder with names that resemble interrupted writes, runs
 * remove_state_file_leftovers once over it and checks which entries survive. Removal depends on
 * the exact file name, the folder it lies in and the kind of entry, and for token key files also
 * on whether the process named in the suffix is still running. A second test covers folders that
 * are missing or replaced by a file.
 */
#include "state/state_file_leftovers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace palomir {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended.
pid_t ended_process() {
  // The child leaves through _exit so that it does not run the test program's exit handlers or
  // flush its copied output buffers a second time.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Waiting matters beyond tidiness: an ended child that nobody has waited for still holds its
  // process id, and a check for a running process would find it.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(StateFileLeftovers, OnlyOurOwnTemporariesGo) {
  test::TempDir config;
  // This process is running throughout the test, so its id stands for a key that is still being
  // written.
  const std::string own_pid = std::to_string(::getpid());
  const std::string ended_pid = std::to_string(ended_process());
  struct Case {
    const char* what;
    std::string path;  // relative to the configuration folder
    bool removed;
  };
  // The digit count has tested edges: nine digits are removed, while none or ten are kept. The
  // folder counts as well, since installation_id.tmp-7 goes at the top level but
  // installation_id.tmp-1 stays inside an account folder.
  const Case cases[] = {
      {"the desktop state's temporary, killed before its rename", "desktop_state.json.tmp-123456789", true},
      {"the installation id's", "installation_id.tmp-7", true},
      {"authorised folders kept at the top by an older version", "authorized_roots.json.tmp-42", true},
      {"an account's state", "accounts/alice/desktop_state.json.tmp-5", true},
      {"an account's authorised folders", "accounts/guest/authorized_roots.json.tmp-0", true},
      {"a new key of a process that is gone", "token.key.new-" + ended_pid, true},
      {"a new key of a process still running", "token.key.new-" + own_pid, false},
      {"the state files themselves", "desktop_state.json", false},
      {"the account's own file", "accounts/alice/desktop_state.json", false},
      {"the kept copy of a damaged file", "accounts/alice/authorized_roots.json.invalid", false},
      {"no digits", "desktop_state.json.tmp-", false},
      {"not only digits", "desktop_state.json.tmp-12a", false},
      {"more digits than the writer uses", "desktop_state.json.tmp-1234567890", false},
      {"the same pattern for a file that is not ours", "notes.json.tmp-1", false},
      {"a user's file that merely ends like one", "my desktop_state.json.tmp-1", false},
      {"a temporary name one folder too deep", "accounts/alice/old/desktop_state.json.tmp-1", false},
      {"an installation id in an account folder is not ours", "accounts/alice/installation_id.tmp-1", false},
      {"the key's marker on another file", "desktop_state.json.new-" + ended_pid, false},
  };
  // Everything is created before the single call, so leftovers lie next to the real files they are
  // named after, as they would in use.
  for (const Case& c : cases) config.write(c.path, "sealed");
  fs::create_directories(config / "installation_id.tmp-3");
  // The link points to an existing regular file, so a type check that followed links would take it
  // for a removable temporary.
  fs::create_symlink(config / "desktop_state.json", config / "desktop_state.json.tmp-4");

  remove_state_file_leftovers(config.path());
  for (const Case& c : cases) EXPECT_EQ(fs::exists(config / c.path), !c.removed) << c.what;
  EXPECT_TRUE(fs::is_directory(config / "installation_id.tmp-3")) << "a folder bearing the name stays";
  EXPECT_TRUE(fs::is_symlink(config / "desktop_state.json.tmp-4")) << "a link bearing the name stays";
}

TEST(StateFileLeftovers, AMissingFolderIsNoFailure) {
  test::TempDir config;
  remove_state_file_leftovers(config / "missing");
  // With a file under the name accounts there is nothing to list. The call must return without
  // throwing and must leave that file alone.
  config.write("accounts", "a file where the accounts folder would be");
  remove_state_file_leftovers(config.path());
  EXPECT_TRUE(fs::is_regular_file(config / "accounts"));
}

}  // namespace
}  // namespace palomir
