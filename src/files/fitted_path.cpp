/*
 * Cuts a path's names one by one and joins them again; a path ending in a separator is treated as
 * folders throughout.
 */
#include "files/fitted_path.hpp"

#include "files/file_names.hpp"

namespace palomir {
namespace fs = std::filesystem;

fs::path fit_path_names(const fs::path& path) {
  fs::path out;
  for (const fs::path& part : path) out /= fit_file_name(part.native());
  return out;
}

fs::path fit_folder_names(const fs::path& file_path) {
  if (!file_path.has_filename()) return fit_path_names(file_path);
  return fit_path_names(file_path.parent_path()) / file_path.filename();
}

}  // namespace palomir
