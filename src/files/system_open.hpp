// Handing links, files and folders to the desktop: each starts "xdg-open" with
// exactly one argument, without a shell, and answers as soon as it started.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "state/authorized_folders.hpp"

namespace palomir {

// The desktop's opener, looked up on PATH.
inline constexpr const char* kSystemOpener = "xdg-open";

inline constexpr const char* kOnlyHttpLinks = "只允许打开 http 或 https 链接";
inline constexpr const char* kBrowserFailed = "打开浏览器失败：";
inline constexpr const char* kDefaultProgramFailed = "使用默认程序打开文件失败：";
inline constexpr const char* kFileManagerFailed = "打开资源管理器失败：";
inline constexpr const char* kEmptyFolderPath = "目录路径为空";
inline constexpr const char* kFolderMissing = "目录不存在：";
inline constexpr const char* kNotAFolder = "不是目录：";

// Starts `program` (found on PATH) with the one `argument` in a session of its
// own, its input from /dev/null and no other descriptor of ours, as
// start_child starts every child. It is not
// waited for: a detached thread reaps it when it ends, so no zombie stays.
// A start that fails answers `failure_prefix` followed by the system error.
Status spawn_detached(const char* program, const std::string& argument,
                      std::string_view failure_prefix);

// True when the trimmed link begins with "https://" or "http://" in these
// lower-case letters.
bool is_openable_link(std::string_view trimmed_url);

Status open_external_url(std::string_view url);
// The file inside an authorised folder, by its canonical path.
Status open_authorized_file(AuthorizedFolders& folders, std::string_view root_id, std::string_view relative_path);
Status open_directory_in_file_manager(std::string_view path);

}  // namespace palomir
