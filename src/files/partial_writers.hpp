// One writer at a time per partial file. A connection of a resumable upload
// that stalled may still be open, with bytes of its body on their way, when
// the phone has given up on it and resumed on a new one. The newer writer
// takes the partial file over (when its own check of the file, made while no
// step of the older one runs, passes); from then on the older one writes
// nothing, so its late bytes land neither between the newer one's nor in the
// file once it is complete and renamed. A save claims its partial instead: a
// second save to a target while one runs would remove the first one's partial
// under it, or rename its own unfinished bytes onto the target when the first
// completes, so it is refused before it touches anything.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.hpp"
#include "files/folder_handle.hpp"

namespace palomir {

inline constexpr const char* kPartialFolderUnreadable = "读取上传目录失败：";
inline constexpr const char* kPartialTakenOver = "此上传已在新的连接上继续，本连接不再写入。";
// Not shown to users: the sweep of abandoned partials leaves a held one alone.
inline constexpr const char* kPartialHeld = "partial file held by a writer";

// Runs in take_unheld between finding the file's entry and taking its lock:
// does nothing in the program; a test defines it to hold a sweep just there.
void partial_writers_before_file_lock();

class PartialWriters {
  // A partial file's lock, held for each step that changes the file, and the
  // lease that may take such steps.
  struct File {
    std::mutex mutex;
    std::uint64_t current = 0;
  };

 public:
  class Lease {
   public:
    // Runs `step` (which answers a Result or a Status) with the file's other
    // writers held off while this lease is still its current one; once a newer
    // one took the file over, runs nothing and fails with kPartialTakenOver.
    template <class Step>
    std::invoke_result_t<Step&> while_current(Step&& step) {
      std::lock_guard lock(file_->mutex);
      if (file_->current != id_) return Error{kPartialTakenOver};
      return step();
    }

   private:
    friend class PartialWriters;
    Lease(std::shared_ptr<File> file, std::uint64_t id) : file_(std::move(file)), id_(id) {}

    std::shared_ptr<File> file_;
    std::uint64_t id_;
  };

  // Makes the caller the writer of the partial file `name` in `folder` when
  // `may_take` (a Status), run once a step of the current writer that is under
  // way has ended and with the file's writers held off, passes; else answers its
  // failure and the current writer goes on.
  template <class Check>
  Result<Lease> take_over(const FolderHandle& folder, std::string_view name, Check&& may_take) {
    TRY_ASSIGN(Candidate candidate, enter(folder, name));
    // The file's own lock, not the list's: waiting for a step of its writer
    // holds up no other file.
    std::lock_guard lock(candidate.file->mutex);
    TRY(may_take());
    candidate.file->current = candidate.id;
    return Lease(std::move(candidate.file), candidate.id);
  }

  // As take_over, but only while no other lease of the file lives: a writer
  // that holds it, even one that has not written its first byte yet (a resume
  // whose body is on its way), keeps it and the step fails with kPartialHeld.
  // "Held" is decided under the file's lock, with the check and its step: a
  // take-over either ended before (and is seen) or waits until they are done.
  template <class Check>
  Result<Lease> take_unheld(const FolderHandle& folder, std::string_view name, Check&& may_take) {
    TRY_ASSIGN(Candidate candidate, enter(folder, name));
    partial_writers_before_file_lock();
    std::lock_guard lock(candidate.file->mutex);
    // Every lease of the file shares its entry with this candidate; a count
    // above this one's is a lease (or a writer about to check its own take-over).
    if (candidate.file.use_count() > 1) return Error{kPartialHeld};
    TRY(may_take());
    candidate.file->current = candidate.id;
    return Lease(std::move(candidate.file), candidate.id);
  }

  // Runs `step` (which answers anything) with the file's writers held off,
  // without becoming its writer: a look at the file that a sweep's check and
  // removal must not fall between.
  template <class Step>
  std::invoke_result_t<Step&> while_locked(const FolderHandle& folder, std::string_view name, Step&& step) {
    auto candidate = enter(folder, name);
    if (!candidate) return step();  // a folder that cannot be read holds nothing to guard
    std::lock_guard lock(candidate.value().file->mutex);
    return step();
  }

  // Makes the caller the only writer of the partial file at `partial` when no
  // lease of it lives; nothing when one does. Its folder is named by device
  // and inode, so two spellings of one path are one file; a folder that
  // cannot be read is named by the path.
  std::optional<Lease> claim(const std::filesystem::path& partial);

  // The writers of this process, which every transfer into a partial file
  // shares: one instance of the program runs per user.
  static std::shared_ptr<PartialWriters> of_process();

 private:
  // The folder by its identity, not its path: two paths to one folder are one key.
  struct Key {
    dev_t device;
    ino_t inode;
    std::string name;
    auto operator<=>(const Key&) const = default;
  };

  struct Candidate {
    std::shared_ptr<File> file;
    std::uint64_t id;
  };
  // The file's entry, made when no lease of it lives, and a new writer id.
  Result<Candidate> enter(const FolderHandle& folder, std::string_view name);
  // The entry of `key`, found or made, with the list's lock held.
  std::weak_ptr<File>& known(Key key);

  std::mutex mutex_;
  // A file is known while a lease of it lives; forgotten entries are swept at the next take-over.
  std::map<Key, std::weak_ptr<File>> files_;
  std::uint64_t last_id_ = 0;
};

}  // namespace palomir
