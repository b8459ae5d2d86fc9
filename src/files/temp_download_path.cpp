/*
 * Builds dot names from the final name, the clock and a counter, and probes them against a held
 * folder until one is free.
 */
#include "files/temp_download_path.hpp"

#include <fcntl.h>

#include <string>

#include "base/unique_fd.hpp"
#include "files/file_names.hpp"
#include "files/file_records.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

// The name may use what the leading dot and the suffix leave. At second 1700000000 with counter 2
// the suffix ".1700000000.2.download" has 22 bytes, so 23 are reserved.
std::string candidate(std::string_view name, int counter) {
  std::string suffix = "." + std::to_string(unix_seconds_now());
  if (counter > 0) suffix += "." + std::to_string(counter);
  suffix += kTempDownloadSuffix;
  return "." + fit_file_name(name, 1 + suffix.size()) + suffix;
}

}  // namespace

std::string temp_download_name(int dir, std::string_view final_name) {
  for (int n = 0; n <= kMaxTempDownloadCounter; ++n) {
    std::string name = candidate(final_name, n);
    // A negative descriptor skips the probe and accepts the first candidate.
    if (dir < 0 || !name_taken_at(dir, name)) return name;
  }
  return candidate(final_name, 0);
}

fs::path temp_download_path(const fs::path& final_path) {
  const fs::path dir = final_path.parent_path();
  const unique_fd folder(::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened holds nothing, so the first name is free.
  return dir / temp_download_name(folder.get(), final_name_or(final_path, "upload"));
}

}  // namespace palomir
