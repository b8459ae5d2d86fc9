// One writer at a time per partial file of a resumable upload. A connection
// that stalled may still be open, with bytes of its body on their way, when
// the phone has given up on it and resumed on a new one. The newer writer
// takes the partial file over (when its own check of the file, made while no
// step of the older one runs, passes); from then on the older one writes
// nothing, so its late bytes land neither between the newer one's nor in the
// file once it is complete and renamed.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.hpp"
#include "files/folder_handle.hpp"

namespace palomir {

inline constexpr const char* kPartialFolderUnreadable = "读取上传目录失败：";
inline constexpr const char* kPartialTakenOver = "此上传已在新的连接上继续，本连接不再写入。";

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

  std::mutex mutex_;
  // A file is known while a lease of it lives; forgotten entries are swept at the next take-over.
  std::map<Key, std::weak_ptr<File>> files_;
  std::uint64_t last_id_ = 0;
};

}  // namespace palomir
