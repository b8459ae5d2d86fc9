// The folder inside an authorised folder that a written, copied or downloaded
// file goes into: resolved from the folder's stored path and the page's
// relative path, then checked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace palomir {

struct TargetFolder {
  std::filesystem::path root;    // canonical authorised folder
  std::filesystem::path folder;  // canonical target folder
};

// The text unchanged when it has a character that is not white space.
std::optional<std::string> keep_non_blank_string(const std::optional<std::string>& text);

// The canonical form of `stored_root` ("授权目录不可读取：" and the system error)
// and of `relative_path` joined to it as given, or of the folder itself when
// keep_non_blank_string drops the relative path ("保存目录不可访问：" and the system error).
Result<TargetFolder> resolve_target_folder(const std::filesystem::path& stored_root,
                                           const std::optional<std::string>& relative_path);

// "拒绝写入未授权路径。" when the target folder lies outside the authorised
// folder, `not_a_folder` when it is no folder.
Status check_target_folder(const TargetFolder& target, std::string_view not_a_folder);

}  // namespace palomir
