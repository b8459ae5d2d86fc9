// Failure texts and number formatting that the file commands and the transfers share.
#pragma once

#include <cstdint>
#include <string>

namespace palomir {

inline constexpr const char* kSaveFailed = "文件保存失败：";
inline constexpr const char* kMetadataFailed = "文件信息读取失败：";
inline constexpr const char* kSaveFolderUnreachable = "保存目录不可访问：";
inline constexpr const char* kWriteOutsideRoot = "拒绝写入未授权路径。";
// The target of an upload from the page or a relay is no folder.
inline constexpr const char* kUploadOnlyIntoFolder = "只能上传到文件夹。";

// "文件保存失败：" followed by the system error text of `err` (an errno value).
std::string save_failed_message(int err);

// "文件信息读取失败：" followed by the system error text of `err`.
std::string metadata_failed_message(int err);

// "保存目录不可访问：" followed by the system error text of `err`: the folder a
// file is to be written into cannot be made canonical.
std::string save_folder_unreachable_message(int err);

// Decimal digits, no sign, no separators, "0" for zero.
std::string u64_to_string(std::uint64_t n);

}  // namespace palomir
