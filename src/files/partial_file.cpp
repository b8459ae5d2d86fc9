/*
 * Creates, measures and reopens partial files, with the record beside each deciding whether its
 * bytes can be continued. The checks build on each other: partial_length feeds resumable_length,
 * that feeds same_total, and check_resumed_total turns a refusal into an error text. make_partial
 * starts from nothing, open_partial_to_append keeps what is there, and both pass their descriptor
 * through regular_only. No state is held between calls; the disk is read again each time.
 */
#include "files/partial_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys_error.hpp"

namespace palomir {
namespace {

constexpr mode_t kPartialMode = 0644;

// `fd` when it names a regular file, else the failure (EINVAL).
Result<unique_fd> regular_only(unique_fd fd) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Error{with_sys_error(kPartialCreateFailed, errno)};
  if (!S_ISREG(st.st_mode)) return Error{with_sys_error(kPartialCreateFailed, EINVAL)};
  return fd;
}

}  // namespace

std::uint64_t partial_length(const PartialAt& at) {
  struct stat st;
  if (::fstatat(at.dir, at.partial.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t resumable_length(const PartialAt& at) {
  const std::uint64_t length = partial_length(at);
  if (length == 0 || !read_partial_record(at.dir, at.record)) return 0;
  return length;
}

// With 300 bytes held and a recorded total of 1000, a stated 1000 passes, while 900 or an unknown
// size does not.
bool same_total(const PartialAt& at, std::optional<std::uint64_t> stated) {
  if (resumable_length(at) == 0) return true;
  const auto recorded = read_partial_record(at.dir, at.record);
  return recorded && stated && recorded->total == *stated;
}

std::string resume_total_differs_text(std::uint64_t recorded, std::uint64_t stated) {
  return "续传的文件大小与已保存部分不符：接收端为 " + std::to_string(recorded) + " 字节，本次为 " +
         std::to_string(stated) + " 字节。";
}

Status check_resumed_total(const PartialAt& at, std::uint64_t stated) {
  if (same_total(at, stated)) return {};
  return Error{resume_total_differs_text(read_partial_record(at.dir, at.record)->total, stated)};
}

Result<unique_fd> make_partial(const PartialAt& at, std::optional<std::uint64_t> total, PartialKind kind) {
  // A temporary (no record name) is never resumed, and has no record to keep or remove.
  const bool recorded = !at.record.empty();
  const auto forget_record = [&] {
    if (recorded) remove_partial_record(at.dir, at.record);
  };
  // The errno arrives as an argument, read before forget_record runs, since removing the record
  // may change it.
  const auto failed = [&](int err) {
    forget_record();
    return Error{with_sys_error(kPartialCreateFailed, err)};
  };
  if (::unlinkat(at.dir, at.partial.c_str(), 0) != 0 && errno != ENOENT) return failed(errno);
  // Without a total an older record must go, or it would describe the new bytes.
  if (!total) {
    forget_record();
  } else if (recorded) {
    if (const int err = write_partial_record(at.dir, at.record, *total, kind)) return failed(err);
  }
  unique_fd fd(::openat(at.dir, at.partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        kPartialMode));
  if (!fd) return failed(errno);
  auto made = regular_only(std::move(fd));
  // regular_only took the descriptor over and has closed it on failure, so the name and the record
  // are left to remove.
  if (!made) {
    ::unlinkat(at.dir, at.partial.c_str(), 0);
    forget_record();
  }
  return made;
}

Result<unique_fd> open_partial_to_append(const PartialAt& at) {
  // O_APPEND puts each write at the current end, so the caller needs no seek.
  unique_fd fd(::openat(at.dir, at.partial.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Error{with_sys_error(kPartialCreateFailed, errno)};
  return regular_only(std::move(fd));
}

}  // namespace palomir
