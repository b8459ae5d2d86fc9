// Storing package bytes that the caller already holds in the package folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace palomir {

// The file name `filename` is saved under: its last part after "/" or "\" (a
// trailing separator ignored), blanks made "_", "update.deb" when nothing is left.
std::string package_save_name(std::string_view filename);

// Writes `data` into the package folder of `temp_dir` under the save name,
// replacing a file of that name; answers the file's path as text.
Result<std::string> save_update_package(const std::filesystem::path& temp_dir,
                                        std::string_view filename, std::string_view data);

}  // namespace palomir
