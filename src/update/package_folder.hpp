// The folder that update packages are saved in: "palomir-update" in the user's
// temporary folder. Root installs what lies there, so the folder must belong to
// this user alone: a real folder (never a link), owned by the process's user,
// with no access for anyone else. Files inside are opened relative to the
// folder's descriptor and never through a link.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/file_io.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace palomir {

inline constexpr std::string_view kPackageFolderName = "palomir-update";

// TMPDIR when it is set and not empty, else "/tmp".
std::filesystem::path user_temp_dir();

struct PackageFolder {
  std::filesystem::path path;
  unique_fd fd;
};

// Creates the package folder in `temp_dir` (with every missing parent) or opens
// the existing one, refusing a link or a folder of another user and taking
// every permission away from group and others. The error is the cause.
Result<PackageFolder> open_package_folder(const std::filesystem::path& temp_dir);

// Creates `name` in the folder, or empties the regular file of that name, for
// reading and writing. The error is the system error text.
Result<unique_fd> create_package_file(const PackageFolder& folder, std::string_view name);

}  // namespace palomir
