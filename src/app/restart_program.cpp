/*
 * Judges by the link's text first and checks the installed file only when that text ends in the
 * deleted suffix.
 */
#include "app/restart_program.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace palomir {
namespace {

bool is_executable_file(const std::filesystem::path& path) {
  // A directory can pass X_OK too, hence the regular-file test.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string restart_program_path(std::string_view self_link, const std::filesystem::path& installed) {
  const bool replaced = self_link.ends_with(kDeletedImageSuffix);
  if (replaced && is_executable_file(installed)) return installed.string();
  return kRunningImage;
}

std::string restart_program_path(const std::filesystem::path& installed) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink(kRunningImage, error);
  // An unreadable link becomes empty text, which lacks the suffix, so the running image is chosen.
  return restart_program_path(error ? std::string() : self.string(), installed);
}

}  // namespace palomir
