/*
 * Picks a hidden temporary name beside the final path, built from its file name, the current time
 * and, from the second try on, a counter. The name is only chosen here, not created.
 */
#include "transfer/temp_download_path.hpp"

#include <sys/stat.h>

#include <string>

#include "base/utf8.hpp"
#include "files/file_names.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

std::string temp_name_base(const fs::path& final_path) {
  const std::string name = final_path.filename().string();
  // These names give no usable file name to build on, so a fixed one stands in.
  if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name)) return "upload";
  return name;
}

fs::path candidate(const fs::path& dir, const std::string& name, int counter) {
  std::string file = "." + name + "." + std::to_string(unix_seconds_now());
  if (counter > 0) file += "." + std::to_string(counter);
  return dir / (file + kTempDownloadSuffix);
}

bool name_taken(const fs::path& path) {
  // lstat does not follow links, so a dangling link also counts as taken.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

fs::path temp_download_path(const fs::path& final_path) {
  const fs::path dir = final_path.parent_path();
  const std::string name = temp_name_base(final_path);
  for (int n = 0; n <= kMaxTempDownloadCounter; ++n) {
    fs::path path = candidate(dir, name, n);
    if (!name_taken(path)) return path;
  }
  return candidate(dir, name, 0);
}

}  // namespace palomir
