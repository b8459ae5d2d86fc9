// Whole-file reads and replacing writes for the program's own small files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace palomir {

// The whole content of a file, or nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Creates `dir` and every missing parent; 0 or the errno of the failure.
int make_directories(const std::filesystem::path& dir);

// Writes all of `bytes` at the file's position: 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes);

// Replaces the content of `path` with `bytes`: the bytes go to a new temporary
// file in the same folder, "<name>.tmp-<1 to 9 digits>", which is then renamed
// onto `path`, so a failure part-way leaves the earlier content in place. 0 or
// the errno of the failure. A process killed in between leaves the temporary.
int replace_file_content(const std::filesystem::path& path, std::string_view bytes,
                         mode_t mode = 0600);

// Whether `entry` is a temporary that replace_file_content made for `file_name`.
bool is_replacement_temp_of(std::string_view entry, std::string_view file_name);

}  // namespace palomir
