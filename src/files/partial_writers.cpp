#include "files/partial_writers.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/sys_error.hpp"

namespace palomir {

Result<PartialWriters::Lease> PartialWriters::take_over(const FolderHandle& folder, std::string_view name) {
  struct stat st;
  if (::fstat(folder.fd(), &st) != 0) return Error{with_sys_error(kPartialFolderUnreadable, errno)};
  std::shared_ptr<File> file;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(files_, [](const auto& item) { return item.second.expired(); });
    std::weak_ptr<File>& known = files_[Key{st.st_dev, st.st_ino, std::string(name)}];
    file = known.lock();
    if (!file) known = file = std::make_shared<File>();
    id = ++last_id_;
  }
  // Taken outside the list's lock: waiting here for another writer's step
  // holds up no other file.
  std::lock_guard lock(file->mutex);
  file->current = id;
  return Lease(std::move(file), id);
}

}  // namespace palomir
