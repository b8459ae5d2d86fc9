#include "state/legacy_migration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "base/file_io.hpp"
#include "base/unique_fd.hpp"

namespace palomir {
namespace fs = std::filesystem;
namespace {

// Component by component, so "a/b/" and "a//b" name the same folder as "a/b".
// A relative configuration folder is taken from the working folder, as every
// later use of it does.
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const fs::path abs_a = fs::absolute(a, ec);
  if (ec) return false;
  const fs::path abs_b = fs::absolute(b, ec);
  if (ec) return false;
  return abs_a.lexically_normal().lexically_relative(abs_b.lexically_normal()) == ".";
}

bool names_regular_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists_at_all(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Creates `to` with O_EXCL so a file that appeared meanwhile is kept; a copy
// that fails part-way is removed again.
void copy_new_file(const fs::path& from, const fs::path& to) {
  const auto bytes = read_whole_file(from);
  if (!bytes) return;
  unique_fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) return;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    const ssize_t n = ::write(out.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.reset();
      ::unlink(to.c_str());
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void migrate_legacy_config_from(const fs::path& working_dir, const fs::path& config_dir) {
  const fs::path legacy = working_dir / "Palomir";
  if (same_folder(legacy, config_dir)) return;
  struct stat st;
  if (::stat(legacy.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  for (const char* name : kLegacyStateFiles) {
    const fs::path from = legacy / name;
    const fs::path to = config_dir / name;
    if (!names_regular_file(from) || exists_at_all(to)) continue;
    (void)make_directories(config_dir);  // a failure here still lets the copy try
    copy_new_file(from, to);
  }
}

void migrate_legacy_config(const fs::path& config_dir) {
  std::error_code ec;
  const fs::path working_dir = fs::current_path(ec);
  if (ec) return;
  migrate_legacy_config_from(working_dir, config_dir);
}

}  // namespace palomir
