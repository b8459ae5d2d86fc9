#include "base/descriptor_limit.hpp"

#include <sys/resource.h>

#include <cerrno>

#include "base/sys_error.hpp"

namespace palomir {

std::uint64_t open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return limit.rlim_cur;
}

Result<std::uint64_t> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return Error{sys_error_text(errno)};
  if (limit.rlim_cur == limit.rlim_max) return static_cast<std::uint64_t>(limit.rlim_cur);
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    return Error{"the open-file limit stays at " + std::to_string(before) + ": " + sys_error_text(errno)};
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace palomir
