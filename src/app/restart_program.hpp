// Which program a restart after an update runs. dpkg replaces the installed binary by a new
// file, so the running process's own image (/proc/self/exe) is then the deleted old program:
// restarting it would bring the old version back. The installed path is run instead.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace palomir {

// What /proc/self/exe names once its file was replaced or removed.
inline constexpr std::string_view kDeletedImageSuffix = " (deleted)";
inline constexpr const char* kRunningImage = "/proc/self/exe";

// `self_link` is the text of the /proc/self/exe link. The installed program when the running
// image was replaced and an executable file stands at `installed`; the running image otherwise.
std::string restart_program_path(std::string_view self_link, const std::filesystem::path& installed);

// The same for this process.
std::string restart_program_path(const std::filesystem::path& installed);

}  // namespace palomir
