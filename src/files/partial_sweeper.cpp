/*
 * Clears out abandoned partial files in the background, on a single thread. request() queues a
 * folder and notes its path; run() works off that queue first and, when it is empty and a round is
 * due, goes through the noted folders again in sweep_remembered(). One mutex guards the queue, the
 * remembered list and the flags, and the thread lets go of it during a sweep so that callers are
 * not held up. wake_ tells the thread of work or of the stop, idle_ tells wait_idle() that nothing
 * is left.
 */
#include "files/partial_sweeper.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "base/unique_fd.hpp"
#include "files/abandoned_partials.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

// Goes only into errors that sweep_remembered() drops, so it is not worded for users.
constexpr const char* kFolderUnreachable = "sweep: ";
constexpr BeneathTexts kSweepTexts{kFolderUnreachable, kFolderUnreachable};

}  // namespace

PartialSweeper::PartialSweeper(AuthorizedFolders folders, std::shared_ptr<PartialWriters> writers)
    : folders_(std::move(folders)), writers_(std::move(writers)) {}

PartialSweeper::~PartialSweeper() {
  {
    // run() goes from testing stop_ to sleeping without releasing the mutex, so a stop set under
    // it cannot be missed. The block ends before the join because run() needs the mutex to leave.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// The caller holds mutex_; a new thread waits for it in run() before it looks at anything.
void PartialSweeper::start_locked() {
  if (!thread_.joinable()) {
    next_round_ = std::chrono::steady_clock::now() + kSweepRound;
    thread_ = std::thread([this] { run(); });
  }
}

void PartialSweeper::remember_folders_in(fs::path file) {
  std::lock_guard lock(mutex_);
  file_ = std::move(file);
  std::ifstream in(file_);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) remember_locked(line);
  if (remembered_.empty()) return;
  start_locked();
  // After start_locked(), which would put the first round a whole kSweepRound away.
  next_round_ = std::chrono::steady_clock::now();
  wake_.notify_all();
}

void PartialSweeper::request(const FolderHandle& folder, std::optional<RegisteredUpload> registered) {
  std::lock_guard lock(mutex_);
  if (!remembered_.contains(folder.path())) {
    remember_locked(folder.path());
    save_locked();
  }
  auto waiting = std::find_if(queue_.begin(), queue_.end(),
                              [&](const Waiting& w) { return w.folder.path() == folder.path(); });
  if (waiting == queue_.end()) {
    // The folder was remembered above, so a round still reaches it; only the comparison with
    // `registered` is lost.
    if (queue_.size() >= kMaxQueuedSweeps) return;
    queue_.push_back({folder, {}});
    waiting = std::prev(queue_.end());
  }
  if (registered && waiting->registered.size() < kMaxUploadsPerSweep)
    waiting->registered.push_back(std::move(*registered));
  start_locked();
  wake_.notify_all();
}

bool PartialSweeper::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [&] { return queue_.empty() && !busy_; });
}

void PartialSweeper::run_round_now() {
  std::lock_guard lock(mutex_);
  start_locked();
  round_asked_ = true;
  busy_ = true;  // until the round has run: wait_idle waits for it
  wake_.notify_all();
}

void PartialSweeper::run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (!queue_.empty()) {
      const Waiting waiting = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      sweep(waiting.folder, waiting.registered);
      lock.lock();
    } else if (round_asked_ || std::chrono::steady_clock::now() >= next_round_) {
      // Cleared before the round runs, so a run_round_now() that arrives during it gets a round of
      // its own.
      round_asked_ = false;
      busy_ = true;
      lock.unlock();
      sweep_remembered();
      lock.lock();
      // Counted from the end of the round, so a long one is not followed at once by the next.
      next_round_ = std::chrono::steady_clock::now() + kSweepRound;
    } else {
      busy_ = false;
      idle_.notify_all();
      // Needs no predicate: after any wake-up, even a spurious one, the loop tests every condition
      // again.
      wake_.wait_until(lock, next_round_);
      continue;
    }
    if (queue_.empty() && !round_asked_) {
      busy_ = false;
      idle_.notify_all();
    }
  }
  busy_ = false;
  idle_.notify_all();
}

// Call without mutex_ held: the stop check below locks it, and it is not recursive.
void PartialSweeper::sweep(const FolderHandle& folder, const std::vector<RegisteredUpload>& registered) {
  remove_abandoned_partials(folder, *writers_, registered, std::chrono::system_clock::now(), [&] {
    std::lock_guard lock(mutex_);
    return stop_;
  });
}

void PartialSweeper::sweep_remembered() {
  // A copy, because forget() erases from remembered_ during the loop and request() may add to it.
  std::vector<fs::path> folders;
  {
    std::lock_guard lock(mutex_);
    folders.assign(remembered_.begin(), remembered_.end());
  }
  for (const fs::path& path : folders) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    // Resolved beneath the shared folder that holds it now; a folder of no
    // shared folder of this account stays remembered for when it is again.
    auto located = locate_in_authorized_folders(folders_, path, kFolderUnreachable);
    if (!located || !located.value()) continue;
    std::string relative;
    // Parts "a" and "b" give "a/b"; no parts, the shared folder itself, give an empty path.
    for (const std::string& part : located.value()->rest) relative += (relative.empty() ? "" : "/") + part;
    auto found = located.value()->root.find(relative, kSweepTexts);
    if (!found || !S_ISDIR(found.value().metadata.st_mode)) {
      forget(path);
      continue;
    }
    const FolderHandle folder = located.value()->root.hold(std::move(found).take());
    sweep(folder, {});
    if (!holds_partials(folder)) forget(path);
  }
}

void PartialSweeper::remember_locked(const fs::path& folder) {
  // The list keeps one path a line.
  if (folder.native().find('\n') != std::string::npos) return;
  // A folder asked for again keeps its old place in the order, so the front is the one first
  // remembered, not the one least recently used.
  if (!remembered_.insert(folder).second) return;
  remembered_order_.push_back(folder);
  if (remembered_order_.size() > kMaxRememberedFolders) {
    remembered_.erase(remembered_order_.front());
    remembered_order_.pop_front();
  }
}

void PartialSweeper::forget(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  if (remembered_.erase(folder) == 0) return;
  std::erase(remembered_order_, folder);
  save_locked();
}

void PartialSweeper::save_locked() const {
  if (file_.empty()) return;
  std::string text;
  for (const fs::path& folder : remembered_order_) text += folder.string() + "\n";
  // Written beside and renamed over, so a kill leaves the old list or the new.
  const fs::path temporary = fs::path(file_.string() + ".new");
  // The error is ignored here: without the folder the open below fails, and the old list stays.
  std::error_code made;
  fs::create_directories(file_.parent_path(), made);
  unique_fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd || write_all(fd.get(), text) != 0) return;
  fd.reset();
  ::rename(temporary.c_str(), file_.c_str());
}

}  // namespace palomir
