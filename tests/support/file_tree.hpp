// Small helpers for tests over folder trees made in a TempDir.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "state/authorized_folders.hpp"
#include "support/temp_dir.hpp"

namespace palomir::test {

// How a missing file's system error reads in the answers.
inline const std::string kNoSuchFile = "No such file or directory (os error 2)";

// Adds the existing `folder` to the authorised folders of `folders` under `name`,
// with its canonical path as id and path; answers the id.
std::string authorise_folder(AuthorizedFolders& folders, const std::filesystem::path& folder, const std::string& name);

// A temporary folder whose sub-folder "root" is authorised (as "root", with
// its canonical path as id) in a folder list of its own; the test adds the files.
struct AuthorisedFolder {
  TempDir tmp;
  std::filesystem::path root = tmp / "root";
  AuthorizedFolders folders = AuthorizedFolders::create();
  std::string id;
  AuthorisedFolder();
};

// An upload's partial file at `partial` (a path inside `dir`) holding `bytes`,
// with the record of its file's `total` beside it, as an upload makes them.
std::filesystem::path write_upload_partial(TempDir& dir, const std::string& partial, const std::string& bytes,
                                           std::uint64_t total);

// `n` bytes of letters in a run of 26 that repeats, so that a copy shifted or
// cut short by other than a multiple of 26 differs from the original.
std::string pattern(std::size_t n);

// `piece` `n` times over, as a long name of characters of many bytes is made.
std::string repeat(std::string_view piece, std::size_t n);

// The names directly inside `dir`, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& dir);

// Every entry under `dir` (but `skip` and what it holds) with its size and
// time, links not followed: equal snapshots mean nothing there was written.
std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& dir,
                                                 const std::filesystem::path& skip = {});

// Exchanges the names `a` and `b` (renameat2 RENAME_EXCHANGE) over and over
// on a thread of its own until stopped: a folder and a link to elsewhere
// trade places as fast as the system allows.
class NameExchanger {
 public:
  NameExchanger(std::filesystem::path a, std::filesystem::path b);
  ~NameExchanger() { stop(); }
  NameExchanger(const NameExchanger&) = delete;
  NameExchanger& operator=(const NameExchanger&) = delete;
  void stop();
  // The errno of an exchange that failed, 0 when none did.
  int failed() const { return failed_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> failed_{0};
  std::thread thread_;
};

// Sets both times of `path` itself (a link is not followed); fails the test when it cannot.
void set_mtime(const std::filesystem::path& path, long seconds, long nanoseconds = 0);

}  // namespace palomir::test
