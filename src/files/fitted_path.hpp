// Local paths the page builds from names that another computer gave (a remote
// folder's tree saved here), made to fit this file system's entries.
#pragma once

#include <filesystem>

namespace palomir {

// `path` with every name longer than one folder entry allows cut the way file
// names are cut (fit_file_name). The cut depends on the name alone, so a folder
// made under a long name and every file saved into it later agree on it.
std::filesystem::path fit_path_names(const std::filesystem::path& path);

// The same for the folders on the way to the file `file_path`; the file's own
// name is left to the save, which cuts it with room for its partial file.
std::filesystem::path fit_folder_names(const std::filesystem::path& file_path);

}  // namespace palomir
