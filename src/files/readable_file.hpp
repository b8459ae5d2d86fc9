// The gate through which every read of a file inside an authorised folder
// passes: the relative path is resolved beneath the held folder and must name
// a regular file, which is then read through the descriptor found.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "files/file_records.hpp"
#include "files/folder_handle.hpp"
#include "state/authorized_folders.hpp"

namespace palomir {

inline constexpr const char* kRootUnreadable = "授权目录不可读取：";
inline constexpr const char* kFileUnreadable = "文件不可读取：";
inline constexpr const char* kReadOutsideRoot = "拒绝读取未授权路径。";
inline constexpr const char* kOnlyFilesDownload = "只能下载文件，不能下载文件夹。";

struct ResolvedFile {
  std::filesystem::path root;  // canonical authorised folder
  std::filesystem::path file;  // canonical file inside it
  struct stat metadata;        // of `file`, links followed
  unique_fd handle;            // names the file (O_PATH); what is read is this file
};

// An open, read-only descriptor of a resolved file and its metadata as read
// through that descriptor.
struct OpenedFile {
  unique_fd fd;
  struct stat metadata;
};

// `root_path` is an authorised folder's path as authorized_root_path answers it;
// `relative_path` is taken as the page sent it.
Result<ResolvedFile> resolve_readable_file(const std::filesystem::path& root_path,
                                           std::string_view relative_path);

// The same beneath a folder that is held already, with the caller's texts for
// a path that cannot be reached or leads out, and for anything but a file.
Result<ResolvedFile> resolve_file_beneath(const FolderHandle& root, std::string_view relative_path,
                                          const BeneathTexts& texts, std::string_view not_a_file);

// Opens the very file that was resolved, for reading, whatever stands under
// its path by now. An open that fails answers `open_failed_prefix` followed by
// the system error text.
Result<OpenedFile> open_resolved_file(const ResolvedFile& file, std::string_view open_failed_prefix);

// The FileRecord of a resolved file, built without opening it.
FileRecord build_file_record(const std::filesystem::path& root, const std::filesystem::path& file,
                             const struct stat& metadata);

// The FileRecord of `relative_path` inside the authorised folder `root_id`.
Result<FileRecord> describe_file(AuthorizedFolders& folders, std::string_view root_id,
                                 std::string_view relative_path);

}  // namespace palomir
