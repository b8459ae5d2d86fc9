// Moving, copying and writing files at local paths the page passes in, and the
// folders of chat files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "files/file_records.hpp"
#include "state/authorized_folders.hpp"

namespace palomir {

inline constexpr const char* kMoveSourceMissing = "源文件不存在，无法移动。";
inline constexpr const char* kTargetFolderCreateFailed = "创建目标目录失败：";
inline constexpr const char* kMoveFailed = "移动文件失败：";
inline constexpr const char* kDeleteSourceFailed = "删除源文件失败：";
inline constexpr const char* kDroppedFileUnreadable = "读取拖入文件失败：";
inline constexpr const char* kDroppedFileMetadataFailed = "读取拖入文件信息失败：";
inline constexpr const char* kDropOnlyFiles = "暂时只支持拖入文件，不支持拖入文件夹。";
inline constexpr const char* kDropOnlyIntoFolder = "只能拖放到文件夹。";
inline constexpr const char* kCopyDroppedFailed = "复制拖入文件失败：";
inline constexpr const char* kWriteFileFailed = "写入文件失败：";
inline constexpr const char* kCreateFolderFailed = "创建目录失败：";
inline constexpr const char* kChatFolderCreateFailed = "创建聊天文件目录失败：";
inline constexpr std::string_view kChatFilesFolder = "chat-files";

// The folders a move, a text or a new folder goes into are taken as the page
// passes them, each name too long for a folder entry cut (fit_path_names);
// when one lies inside an authorised folder of `folders`, it is made and held
// beneath that folder's handle.

// The path the file now has, as text.
Result<std::string> move_file_to_directory(AuthorizedFolders& folders, const std::filesystem::path& source_path,
                                           const std::filesystem::path& target_dir);

Result<DirectoryEntry> copy_local_file_to_root(AuthorizedFolders& folders, const std::filesystem::path& source_path,
                                               std::string_view root_id,
                                               const std::optional<std::string>& relative_path);

// The path written, as text.
Result<std::string> write_text_file_to_directory(AuthorizedFolders& folders, const std::filesystem::path& target_dir,
                                                 std::string_view file_name, std::string_view content);

Status create_directory_path(AuthorizedFolders& folders, const std::filesystem::path& target_path);

// config_dir()/chat-files/<the key made a safe name>, created when missing.
Result<std::string> chat_file_directory(std::string_view conversation_key);

}  // namespace palomir
