#include "files/partial_writers.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/sys_error.hpp"

namespace palomir {

Result<PartialWriters::Candidate> PartialWriters::enter(const FolderHandle& folder, std::string_view name) {
  struct stat st;
  if (::fstat(folder.fd(), &st) != 0) return Error{with_sys_error(kPartialFolderUnreadable, errno)};
  std::lock_guard lock(mutex_);
  std::erase_if(files_, [](const auto& item) { return item.second.expired(); });
  std::weak_ptr<File>& known = files_[Key{st.st_dev, st.st_ino, std::string(name)}];
  std::shared_ptr<File> file = known.lock();
  if (!file) known = file = std::make_shared<File>();
  return Candidate{std::move(file), ++last_id_};
}

}  // namespace palomir
