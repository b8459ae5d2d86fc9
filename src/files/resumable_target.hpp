// Partial files of uploads into an authorised folder. An upload writes into
// ".<name>.<transfer id>.palomir.part" beside its final target; the partial
// file's length is the resume offset, also after a restart, and the file gets
// its final name only when complete. Beside it, ".<name>.<transfer id>.palomir.size"
// records the total the upload began with and that an upload made it
// (files/partial_record.hpp), so that a resume adds only bytes of a file of
// that size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "files/folder_handle.hpp"
#include "files/partial_file.hpp"
#include "files/partial_sweeper.hpp"
#include "files/partial_writers.hpp"
#include "state/authorized_folders.hpp"

namespace palomir {

inline constexpr std::size_t kTransferIdLimit = 80;
inline constexpr std::string_view kLegacyTransferId = "legacy";
inline constexpr std::string_view kPartialSuffix = ".palomir.part";

inline constexpr const char* kOffsetBeyondTotal = "已保存的断点超过源文件大小，请取消任务后重试。";
inline constexpr const char* kDiskSpaceUnreadable = "读取磁盘空间失败：";

// ASCII letters, digits, "-" and "_" of the id, at most 80; "legacy" when none.
std::string sanitize_transfer_id(std::string_view transfer_id);

// "." + sanitize_file_name(name) + "." + sanitize_transfer_id(id) + ".palomir.part",
// the name cut (fit_file_name) so that the whole fits in one folder entry.
std::string partial_upload_name(std::string_view file_name, std::string_view transfer_id);
// folder / partial_upload_name(name, id)
std::filesystem::path partial_upload_path(const std::filesystem::path& folder,
                                          std::string_view file_name, std::string_view transfer_id);

// The record of the upload's total beside the partial file `partial_name`:
// the same name with ".palomir.size" for ".palomir.part".
std::string partial_upload_record_name(std::string_view partial_name);

struct ResumablePaths {
  FolderHandle folder;       // the target folder inside the authorised folder, held
  std::string partial_name;  // the partial file in `folder`
  std::string file_name;     // the safe file name
};

// Resolves and holds the target folder of a resumable upload. Creates nothing.
Result<ResumablePaths> prepare_resumable_target(AuthorizedFolders& folders, std::string_view root_id,
                                                const std::optional<std::string>& relative_path,
                                                std::string_view file_name,
                                                std::string_view transfer_id);

struct ResumableTarget {
  std::uint64_t offset = 0;
  std::uint64_t total_size = 0;
  std::uint64_t available_bytes = 0;
};

Json to_json(const ResumableTarget& target);

// "目标磁盘空间不足，还需要 <n> 字节。"
std::string disk_space_short_text(std::uint64_t missing);

// The partial file `partial_name` in `folder` and its record, as
// files/partial_file.hpp reads and makes them.
PartialAt upload_partial_at(const FolderHandle& folder, const std::string& partial_name);

// The resume offset (files/partial_file.hpp's resumable bytes) and free space
// of an upload of total_size bytes, read as the partial's writer in `writers`
// would, and marking the partial as still wanted (files/abandoned_partials.hpp);
// asks `sweeper` for a sweep of the target folder.
Result<ResumableTarget> prepare_resumable_upload_target(AuthorizedFolders& folders, PartialWriters& writers,
                                                        PartialSweeper& sweeper,
                                                        std::string_view root_id,
                                                        const std::optional<std::string>& relative_path,
                                                        std::string_view file_name,
                                                        std::string_view transfer_id,
                                                        std::uint64_t total_size);

}  // namespace palomir
