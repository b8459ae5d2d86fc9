/*
 * Multiplies the blocks statvfs reports as available by the fragment size: 1,000 blocks of 4,096
 * bytes give 4,096,000 bytes.
 */
#include "files/disk_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>

#include "base/sys_error.hpp"

namespace palomir {

Result<std::uint64_t> available_bytes(std::string_view prefix, const std::filesystem::path& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return Error{with_sys_error(prefix, errno)};
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace palomir
