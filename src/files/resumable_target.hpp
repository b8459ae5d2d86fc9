// Partial files of uploads into an authorised folder. An upload writes into
// ".<name>.<transfer id>.palomir.part" beside its final target; the partial
// file's length is the resume offset, also after a restart, and the file gets
// its final name only when complete. Beside it, ".<name>.<transfer id>.palomir.size"
// records the total the upload began with (files/partial_record.hpp), so that
// a resume adds only bytes of a file of that size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "files/folder_handle.hpp"
#include "files/partial_writers.hpp"
#include "state/authorized_folders.hpp"

namespace palomir {

inline constexpr std::size_t kTransferIdLimit = 80;
inline constexpr std::string_view kLegacyTransferId = "legacy";
inline constexpr std::string_view kPartialSuffix = ".palomir.part";

inline constexpr const char* kOffsetBeyondTotal = "已保存的断点超过源文件大小，请取消任务后重试。";
inline constexpr const char* kDiskSpaceUnreadable = "读取磁盘空间失败：";
inline constexpr const char* kTotalRecordFailed = "记录上传文件大小失败：";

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

// The length of the partial file `name` in `folder`, 0 when there is none (or
// anything but a regular file stands under its name).
std::uint64_t partial_length(const FolderHandle& folder, std::string_view name);

// "续传的文件大小与已保存部分不符：接收端为 <recorded> 字节，本次为 <stated> 字节。"
std::string resume_total_differs_text(std::uint64_t recorded, std::uint64_t stated);

// Whether a resume that states `stated` as the file's total may add to the
// partial file holding `stored` bytes beside the record `record` in `folder`:
// refused with resume_total_differs_text when the record names another total.
// A partial without bytes, or without a record, takes any total.
Status check_resumed_total(const FolderHandle& folder, std::uint64_t stored, const std::string& record,
                           std::uint64_t stated);

// Records `total` for a partial file that holds bytes but no record (begun
// before totals were recorded, or by a relay pull, whose answer does not state
// the file's size), so that later resumes are held to it. Fails with
// kTotalRecordFailed and the cause.
Status adopt_resumed_total(const FolderHandle& folder, std::string_view partial_name, const std::string& record,
                           std::uint64_t total);

// The resume offset and free space of an upload of total_size bytes. The
// partials in the target folder that no transfer will continue go first
// (files/abandoned_partials.hpp), as their writers in `writers`.
Result<ResumableTarget> prepare_resumable_upload_target(AuthorizedFolders& folders, PartialWriters& writers,
                                                        std::string_view root_id,
                                                        const std::optional<std::string>& relative_path,
                                                        std::string_view file_name,
                                                        std::string_view transfer_id,
                                                        std::uint64_t total_size);

}  // namespace palomir
