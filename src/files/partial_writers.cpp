/*
 * Hands out the right to write a partial file, keyed by its folder's device and inode and its own
 * name. files_ holds weak references, so an entry lives just as long as some lease or candidate
 * shares it. Ids come from one rising counter under mutex_, and a lease may write while its id is
 * the file's current one.
 */
#include "files/partial_writers.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/sys_error.hpp"

namespace palomir {

// Weak: a test program's own definition takes its place.
__attribute__((weak)) void partial_writers_before_file_lock() {}

// The reference points into files_, so it is good only while the caller holds mutex_.
std::weak_ptr<PartialWriters::File>& PartialWriters::known(Key key) {
  std::erase_if(files_, [](const auto& item) { return item.second.expired(); });
  return files_[std::move(key)];
}

Result<PartialWriters::Candidate> PartialWriters::enter(const FolderHandle& folder, std::string_view name) {
  struct stat st;
  if (::fstat(folder.fd(), &st) != 0) return Error{with_sys_error(kPartialFolderUnreadable, errno)};
  std::lock_guard lock(mutex_);
  std::weak_ptr<File>& entry = known(Key{st.st_dev, st.st_ino, std::string(name)});
  std::shared_ptr<File> file = entry.lock();
  if (!file) entry = file = std::make_shared<File>();
  return Candidate{std::move(file), ++last_id_};
}

std::optional<PartialWriters::Lease> PartialWriters::claim(const std::filesystem::path& partial) {
  const std::filesystem::path folder = partial.parent_path();
  struct stat st;
  // A bare file name has an empty parent and is looked up in the current folder.
  Key key = ::stat(folder.empty() ? "." : folder.c_str(), &st) == 0
                ? Key{st.st_dev, st.st_ino, partial.filename().string()}
                : Key{0, 0, partial.string()};
  std::lock_guard lock(mutex_);
  std::weak_ptr<File>& entry = known(std::move(key));
  if (!entry.expired()) return std::nullopt;
  auto file = std::make_shared<File>();
  entry = file;
  // No other writer can know the file yet, so its lock is not needed here.
  file->current = ++last_id_;
  return Lease(std::move(file), last_id_);
}

std::shared_ptr<PartialWriters> PartialWriters::of_process() {
  static const std::shared_ptr<PartialWriters> writers = std::make_shared<PartialWriters>();
  return writers;
}

}  // namespace palomir
