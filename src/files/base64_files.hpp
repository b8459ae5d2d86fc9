// Whole files between the page and the disk as Base64 text, and the
// description of a local file the user picked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "files/file_records.hpp"
#include "state/authorized_folders.hpp"

namespace palomir {

inline constexpr const char* kFileReadFailed = "文件读取失败：";
inline constexpr const char* kOnlyFilesUpload = "只能上传文件，不能上传文件夹。";
inline constexpr const char* kSaveFolderCreateFailed = "创建保存目录失败：";
inline constexpr const char* kTempWriteFailed = "写入临时文件失败：";
inline constexpr const char* kSaveFileFailed = "保存文件失败：";
inline constexpr const char* kLocalFileUnreadable = "读取本地文件失败：";
inline constexpr const char* kPickFileNotFolder = "请选择文件，而不是文件夹。";

// The fixed text of a payload that is not valid Base64.
std::string decode_failed_message();

// The part after the first "," (the whole text when there is none), with
// Unicode white space trimmed at both ends.
std::string data_url_payload(std::string_view text);

Result<FileRecordWithData> read_file_base64(AuthorizedFolders& folders, std::string_view root_id,
                                            std::string_view relative_path);
Result<FileRecordWithData> read_local_path_base64(const std::filesystem::path& path);

// Writes the decoded payload under a safe, free name in the folder
// `relative_path` of the authorised folder `root_id`.
Result<DirectoryEntry> write_file_base64(AuthorizedFolders& folders, std::string_view root_id,
                                         const std::optional<std::string>& relative_path,
                                         std::string_view file_name, std::string_view data_base64);

// Writes the decoded payload to `target_path` through a temporary beside it,
// replacing what is there.
Status write_base64_file_to_path(const std::filesystem::path& target_path, std::string_view data_base64);

Result<LocalFileInfo> describe_local_path(const std::filesystem::path& path);

}  // namespace palomir
