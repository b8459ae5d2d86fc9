#include "files/file_bytes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

namespace palomir {

namespace {

// One read or write of a copy that falls back from copy_file_range.
constexpr std::size_t kCopyChunkBytes = 1 << 20;
// Bytes asked of copy_file_range at once; the kernel may move fewer.
constexpr std::size_t kCopyRangeBytes = 1 << 30;

int copy_by_reading(int in, int out) {
  std::string buf(kCopyChunkBytes, '\0');
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (const int err = write_all(out, std::string_view(buf.data(), static_cast<std::size_t>(n)))) return err;
  }
}

}  // namespace

int copy_contents(int in, int out) {
  struct stat st;
  if (::fstat(in, &st) != 0) return errno;
  bool first = true;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyRangeBytes, 0);
    if (n > 0) {
      first = false;
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    // Kernels and file systems that cannot copy ranges (across some mounts,
    // special files): copy through a buffer instead, from where it stopped.
    if (first && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      if (const int err = copy_by_reading(in, out)) return err;
      break;
    }
    return errno;
  }
  if (::fchmod(out, st.st_mode & 07777) != 0) return errno;
  return 0;
}

std::uint64_t max_in_memory_file_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 1ull << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 8;
}

int read_all_in_memory(int fd, std::uint64_t expected_size, std::string& out) {
  const std::uint64_t limit = max_in_memory_file_bytes();
  if (expected_size > limit) return EFBIG;
  try {
    out.clear();
    out.reserve(static_cast<std::size_t>(expected_size));
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;
      // The file may grow while it is read.
      if (out.size() + static_cast<std::size_t>(n) > limit) return EFBIG;
      out.append(buf, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  } catch (const std::length_error&) {
    return ENOMEM;
  }
}

}  // namespace palomir
