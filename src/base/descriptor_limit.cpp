/*
 * Raises the soft open-file limit and gives forked children the earlier one back. The first raise
 * stores the soft limit it finds in an atomic and registers a fork handler, which reads that
 * atomic in the child. Until then the starting limit is answered as the current one and restoring
 * does nothing.
 */
#include "base/descriptor_limit.hpp"

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <limits>
#include <mutex>

#include "base/sys_error.hpp"

namespace palomir {
namespace {

// Unset until the limit is first raised; read in forked children, so a plain atomic.
constexpr rlim_t kNotRaised = RLIM_INFINITY;
std::atomic<rlim_t> starting_soft{kNotRaised};

std::once_flag fork_handler_installed;

}  // namespace

std::uint64_t open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return limit.rlim_cur;
}

Result<std::uint64_t> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return Error{sys_error_text(errno)};
  rlim_t unset = kNotRaised;
  // Succeeds only while nothing is stored: a second call would read the raised limit, and must not
  // replace a remembered 1024 with it.
  starting_soft.compare_exchange_strong(unset, limit.rlim_cur);
  // Each registration would add another run per fork, hence once; the third argument is the
  // handler for the child's side.
  std::call_once(fork_handler_installed,
                 [] { ::pthread_atfork(nullptr, nullptr, restore_starting_open_file_limit); });
  if (limit.rlim_cur == limit.rlim_max) return static_cast<std::uint64_t>(limit.rlim_cur);
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    return Error{"the open-file limit stays at " + std::to_string(before) + ": " + sys_error_text(errno)};
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t starting_open_file_limit() {
  const rlim_t soft = starting_soft.load();
  return soft == kNotRaised ? open_file_limit() : static_cast<std::uint64_t>(soft);
}

void restore_starting_open_file_limit() {
  const rlim_t soft = starting_soft.load();
  rlimit limit{};
  if (soft == kNotRaised || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == soft) return;
  // The hard limit may have dropped since, and a soft limit above it is refused: 1024 under a hard
  // 512 becomes 512.
  limit.rlim_cur = soft < limit.rlim_max ? soft : limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

DescriptorCount count_descriptors() {
  DescriptorCount count;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count.open;
    ::closedir(dir);
    if (count.open > 0) --count.open;  // the listing's own
  }
  // "allocated unused maximum" of the system's file table; unreadable, it is taken as roomy.
  std::uint64_t allocated = 0, unused = 0, maximum = std::numeric_limits<std::uint64_t>::max();
  std::ifstream("/proc/sys/fs/file-nr") >> allocated >> unused >> maximum;
  // Unsigned, so an allocated count above the maximum would wrap to a huge number without this
  // test.
  count.system_free = maximum > allocated ? maximum - allocated : 0;
  return count;
}

}  // namespace palomir
