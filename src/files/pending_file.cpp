#include "files/pending_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys_error.hpp"
#include "files/file_names.hpp"

namespace palomir {
namespace {

constexpr mode_t kFileMode = 0644;

// File systems without unnamed files refuse O_TMPFILE with one of these.
bool lacks_unnamed_files(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

}  // namespace

Result<PendingFile> PendingFile::create(int dir, std::string_view name) {
  unique_fd fd(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kFileMode));
  if (fd) return PendingFile(dir, std::string(name), std::move(fd), false);
  if (!lacks_unnamed_files(errno)) return Error{sys_error_text(errno)};
  auto created = create_unique_file_at(dir, name, 0, kFileMode);
  if (!created) return std::move(created).take_error();
  return PendingFile(dir, std::move(created.value().name), std::move(created.value().fd), true);
}

Result<std::string> PendingFile::finish() {
  if (!named_) {
    // An unnamed file is linked through its descriptor's entry in /proc, which needs no
    // privilege (linking the descriptor itself does); a taken name fails with EEXIST.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    auto linked = take_first_free_variant(name_, [&](const std::string& candidate) {
      return ::linkat(AT_FDCWD, self.c_str(), dir_, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    });
    if (!linked) return linked;
    name_ = std::move(linked).take();
    named_ = true;
  }
  if (::close(fd_.release()) != 0) {
    const int err = errno;
    discard();
    return Error{sys_error_text(err)};
  }
  return name_;
}

void PendingFile::discard() {
  if (named_) ::unlinkat(dir_, name_.c_str(), 0);
  fd_.reset();
}

}  // namespace palomir
