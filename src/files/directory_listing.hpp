// One level of a folder inside an authorised folder: folders first, then by
// name without regard to case, equal names in the order the disk gave them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace palomir {

inline constexpr const char* kFolderUnreadable = "目录不可读取：";
inline constexpr const char* kAccessOutsideRoot = "拒绝访问未授权路径。";
inline constexpr const char* kFolderReadFailed = "目录读取失败：";
inline constexpr const char* kEntryReadFailed = "目录项读取失败：";

// The folder's entries as the JSON array of their records, each
// {"name","kind","size","modified_at","relative_path"} like a DirectoryEntry
// without id. `root_path` as authorized_root_path answers it; `relative_path`
// as the page sent it (absent or blank: the authorised folder itself).
Result<JsonText> list_directory_blocking(const std::filesystem::path& root_path,
                                         const std::optional<std::string>& relative_path);

// The full Unicode lower-case mapping of a UTF-8 name, as the listing sorts by.
std::string fold_name(std::string_view name);

}  // namespace palomir
