// The folder inside an authorised folder that a written, copied or downloaded
// file goes into: resolved beneath the held authorised folder from the page's
// relative path, and held open while the file is made in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "files/folder_handle.hpp"

namespace palomir {

// The text unchanged when it has a character that is not white space.
std::optional<std::string> keep_non_blank_string(const std::optional<std::string>& text);

// The authorised folder stored at `stored_root` ("授权目录不可读取：" and the
// system error), and within it `relative_path` as given, or the folder itself
// when keep_non_blank_string drops the relative path: "保存目录不可访问：" and
// the system error when it cannot be reached, "拒绝写入未授权路径。" when it
// leads out, `not_a_folder` when it is no folder.
Result<FolderHandle> open_target_folder(const std::filesystem::path& stored_root,
                                        const std::optional<std::string>& relative_path,
                                        std::string_view not_a_folder);

}  // namespace palomir
