// The gate through which every read of a file inside an authorised folder
// passes: the relative path is joined on the text, made canonical, checked to
// lie inside the folder by whole components, and must name a regular file.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "files/file_records.hpp"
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

// Opens what resolve_readable_file checked, without following a link in the
// last component, and refuses it with "拒绝读取未授权路径。" unless it is the
// same file (device and inode) that was checked, so a swap between the check
// and the open cannot lead out of the folder. An open that fails answers
// `open_failed_prefix` followed by the system error text.
Result<OpenedFile> open_resolved_file(const ResolvedFile& file, std::string_view open_failed_prefix);

// The FileRecord of a resolved file, built without opening it.
FileRecord build_file_record(const std::filesystem::path& root, const std::filesystem::path& file,
                             const struct stat& metadata);

// The FileRecord of `relative_path` inside the authorised folder `root_id`.
Result<FileRecord> describe_file(AuthorizedFolders& folders, std::string_view root_id,
                                 std::string_view relative_path);

// Path helpers shared by the commands that read or write inside authorised folders.

// The canonical form of `path` (absolute, links, "." and ".." resolved), or
// `failure_prefix` followed by the system error text.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path,
                                             std::string_view failure_prefix);

// `base` joined with `relative` on the text: "/" and "\" both separate
// components, a leading separator starts again at the file system root, and
// "." and ".." are resolved without touching the disk (".." never climbs above
// the root). An empty `relative` gives `base` itself.
std::filesystem::path join_relative(const std::filesystem::path& base, std::string_view relative);

// True when `root` is a prefix of `path` by whole components (equal counts).
bool path_is_inside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace palomir
