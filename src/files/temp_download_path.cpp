#include "files/temp_download_path.hpp"

#include <string>

#include "files/file_names.hpp"
#include "files/file_records.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

fs::path candidate(const fs::path& dir, const std::string& name, int counter) {
  std::string suffix = "." + std::to_string(unix_seconds_now());
  if (counter > 0) suffix += "." + std::to_string(counter);
  suffix += kTempDownloadSuffix;
  return dir / ("." + fit_file_name(name, 1 + suffix.size()) + suffix);
}

}  // namespace

fs::path temp_download_path(const fs::path& final_path) {
  const fs::path dir = final_path.parent_path();
  const std::string name = final_name_or(final_path, "upload");
  for (int n = 0; n <= kMaxTempDownloadCounter; ++n) {
    fs::path path = candidate(dir, name, n);
    if (!name_taken(path)) return path;
  }
  return candidate(dir, name, 0);
}

}  // namespace palomir
