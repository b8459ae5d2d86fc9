/*
 * Makes the package folder under a temporary directory and creates files in it.
 * open_package_folder opens the directory once and checks owner and mode on that descriptor, so
 * the checks concern the directory really opened, whatever happens to its path meanwhile.
 * create_package_file then works relative to the same descriptor, which PackageFolder carries and
 * owns.
 */
#include "update/package_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/file_io.hpp"
#include "base/sys_error.hpp"

namespace palomir {
namespace fs = std::filesystem;

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPackageFileMode = 0600;

fs::path user_temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
}

Result<PackageFolder> open_package_folder(const fs::path& temp_dir) {
  if (const int err = make_directories(temp_dir)) return Error{sys_error_text(err)};
  PackageFolder folder{temp_dir / kPackageFolderName, unique_fd()};
  // EEXIST is no failure, because the open and the owner check below decide whether what is
  // already there can be used.
  if (::mkdir(folder.path.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
    return Error{sys_error_text(errno)};
  // O_NOFOLLOW: a link planted under the folder's name is refused, not followed.
  folder.fd.reset(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.fd) return Error{sys_error_text(errno)};
  struct stat st;
  if (::fstat(folder.fd.get(), &st) != 0) return Error{sys_error_text(errno)};
  if (st.st_uid != ::geteuid())
    return Error{folder.path.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")"};
  // A folder left by an older build may still be open to others.
  if ((st.st_mode & 07777) != kPrivateFolderMode && ::fchmod(folder.fd.get(), kPrivateFolderMode) != 0)
    return Error{sys_error_text(errno)};
  return folder;
}

Result<unique_fd> create_package_file(const PackageFolder& folder, std::string_view name) {
  // The name is passed on as a C string, so a NUL would cut it short: "a\0b" would create "a".
  if (name.find('\0') != std::string_view::npos) return Error{sys_error_text(EINVAL)};
  unique_fd fd(::openat(folder.fd.get(), std::string(name).c_str(),
                        O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kPackageFileMode));
  if (!fd) return Error{sys_error_text(errno)};
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Error{sys_error_text(errno)};
  // O_NOFOLLOW refuses links only; a FIFO or device of that name can still be opened, so the type
  // is checked on the open descriptor.
  if (!S_ISREG(st.st_mode)) return Error{sys_error_text(EINVAL)};
  return fd;
}

}  // namespace palomir
