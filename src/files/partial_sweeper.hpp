// Where and when the sweep of abandoned partials (files/abandoned_partials.hpp)
// runs: on a thread of its own, so that registering an upload, which asks for
// one, never waits for a folder of 100,000 entries (the page's commands run on
// the window's loop). Requests for a folder that is still waiting for its sweep
// join it (a burst of registrations into one folder sweeps it once); every
// folder asked for is remembered (in a file of the
// configuration folder, once the program names one) and swept again every
// kSweepRound while partials are left in it, so that a stopped upload's partial
// goes also from a folder that receives no later upload, after a restart too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "files/abandoned_partials.hpp"
#include "files/folder_handle.hpp"
#include "files/partial_writers.hpp"
#include "state/authorized_folders.hpp"

namespace palomir {

// In the configuration folder: the folders remembered for the sweep's rounds.
inline constexpr std::string_view kSweptFoldersFile = "swept_folders";

// Remembered folders are swept again this often: a partial goes at most this
// long after kAbandonedPartialAge.
inline constexpr std::chrono::hours kSweepRound{1};
// Folders waiting for their sweep; more are dropped, and the next round sweeps
// them as remembered folders.
inline constexpr std::size_t kMaxQueuedSweeps = 256;
// Uploads registered into one waiting folder that its sweep compares partials
// with; a burst beyond this leaves the rest to their age.
inline constexpr std::size_t kMaxUploadsPerSweep = 1024;
// Folders remembered; past this the oldest asked for is forgotten (its
// partials then wait for the next upload into it).
inline constexpr std::size_t kMaxRememberedFolders = 4096;

class PartialSweeper {
 public:
  // Sweeps folders inside `folders` (as they are when a round comes) with the
  // partials' writers `writers`.
  PartialSweeper(AuthorizedFolders folders, std::shared_ptr<PartialWriters> writers);
  // Stops a sweep under way before its next entry and waits for the thread.
  ~PartialSweeper();
  PartialSweeper(const PartialSweeper&) = delete;
  PartialSweeper& operator=(const PartialSweeper&) = delete;

  // Keeps the remembered folders in `file` from now on (one path a line):
  // those of earlier runs are read at once and swept in the first round.
  void remember_folders_in(std::filesystem::path file);

  // Asks for a sweep of the held `folder`, into which `registered` (if any)
  // was just registered; returns at once.
  void request(const FolderHandle& folder, std::optional<RegisteredUpload> registered = std::nullopt);

  // Waits until no sweep is asked for or under way; false when `limit` passed first.
  bool wait_idle(std::chrono::milliseconds limit);

  // Runs a round now, as if kSweepRound had passed.
  void run_round_now();

 private:
  void start_locked();
  void run();
  struct Waiting {
    FolderHandle folder;
    std::vector<RegisteredUpload> registered;
  };
  void sweep(const FolderHandle& folder, const std::vector<RegisteredUpload>& registered);
  void sweep_remembered();
  void remember_locked(const std::filesystem::path& folder);
  void forget(const std::filesystem::path& folder);
  void save_locked() const;

  AuthorizedFolders folders_;
  std::shared_ptr<PartialWriters> writers_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Waiting> queue_;
  std::set<std::filesystem::path> remembered_;
  std::deque<std::filesystem::path> remembered_order_;
  std::filesystem::path file_;
  std::chrono::steady_clock::time_point next_round_;
  bool round_asked_ = false;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace palomir
