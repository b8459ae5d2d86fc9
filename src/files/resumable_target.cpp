#include "files/resumable_target.hpp"

#include <sys/stat.h>

#include "base/sys_error.hpp"
#include "files/abandoned_partials.hpp"
#include "files/file_messages.hpp"
#include "files/file_names.hpp"
#include "files/partial_record.hpp"
#include "files/target_folder.hpp"
#include "state/authorized_roots.hpp"
#include "state/config_dir.hpp"

namespace fs = std::filesystem;

namespace palomir {

std::string sanitize_transfer_id(std::string_view transfer_id) {
  std::string id = filter_id_chars(transfer_id, kTransferIdLimit);
  return id.empty() ? std::string(kLegacyTransferId) : id;
}

std::string partial_upload_name(std::string_view file_name, std::string_view transfer_id) {
  const std::string suffix = "." + sanitize_transfer_id(transfer_id) + std::string(kPartialSuffix);
  // The leading dot and the suffix count toward the entry's length.
  return "." + fit_file_name(sanitize_file_name(file_name), 1 + suffix.size()) + suffix;
}

std::string partial_upload_record_name(std::string_view partial_name) {
  static_assert(kPartialRecordSuffix.size() == kPartialSuffix.size(), "a partial and its record share one cut name");
  std::string record(partial_name.substr(0, partial_name.size() - kPartialSuffix.size()));
  return record + std::string(kPartialRecordSuffix);
}

fs::path partial_upload_path(const fs::path& folder, std::string_view file_name,
                             std::string_view transfer_id) {
  return folder / partial_upload_name(file_name, transfer_id);
}

Result<ResumablePaths> prepare_resumable_target(AuthorizedFolders& folders, std::string_view root_id,
                                                const std::optional<std::string>& relative_path,
                                                std::string_view file_name,
                                                std::string_view transfer_id) {
  // The whole resolution runs under the folder-list lock, so the folder held
  // belongs to an authorised folder that was in the list while it was found.
  return folders.authorized_roots->with([&](std::vector<AuthorizedRoot>& roots) -> Result<ResumablePaths> {
    TRY_ASSIGN(const fs::path stored, find_root_path(roots, root_id));
    TRY_ASSIGN(FolderHandle folder, open_target_folder(stored, relative_path, kWriteOutsideRoot));
    std::string safe_name = sanitize_file_name(file_name);
    std::string partial = partial_upload_name(safe_name, transfer_id);
    return ResumablePaths{std::move(folder), std::move(partial), std::move(safe_name)};
  });
}

Json to_json(const ResumableTarget& target) {
  Json j = Json::object();
  j["offset"] = target.offset;
  j["totalSize"] = target.total_size;
  j["availableBytes"] = target.available_bytes;
  return j;
}

std::string disk_space_short_text(std::uint64_t missing) {
  return "目标磁盘空间不足，还需要 " + std::to_string(missing) + " 字节。";
}

std::string resume_total_differs_text(std::uint64_t recorded, std::uint64_t stated) {
  return "续传的文件大小与已保存部分不符：接收端为 " + std::to_string(recorded) + " 字节，本次为 " +
         std::to_string(stated) + " 字节。";
}

Status check_resumed_total(const FolderHandle& folder, std::uint64_t stored, const std::string& record,
                           std::uint64_t stated) {
  // A record without bytes beside it belongs to no partial any more.
  if (stored == 0) return {};
  const auto recorded = read_partial_record(folder.fd(), record);
  if (recorded && *recorded != stated) return Error{resume_total_differs_text(*recorded, stated)};
  return {};
}

Status adopt_resumed_total(const FolderHandle& folder, std::string_view partial_name, const std::string& record,
                           std::uint64_t total) {
  if (partial_length(folder, partial_name) == 0 || read_partial_record(folder.fd(), record)) return {};
  if (const int err = write_partial_record(folder.fd(), record, total))
    return Error{with_sys_error(kTotalRecordFailed, err)};
  return {};
}

std::uint64_t partial_length(const FolderHandle& folder, std::string_view name) {
  const auto st = folder.entry(name);
  if (!st || !S_ISREG(st->st_mode)) return 0;
  return static_cast<std::uint64_t>(st->st_size);
}

Result<ResumableTarget> prepare_resumable_upload_target(AuthorizedFolders& folders, PartialWriters& writers,
                                                        std::string_view root_id,
                                                        const std::optional<std::string>& relative_path,
                                                        std::string_view file_name,
                                                        std::string_view transfer_id,
                                                        std::uint64_t total_size) {
  TRY_ASSIGN(const ResumablePaths paths,
             prepare_resumable_target(folders, root_id, relative_path, file_name, transfer_id));
  remove_abandoned_partials(paths.folder, writers, paths.file_name, transfer_id);
  const std::uint64_t offset = partial_length(paths.folder, paths.partial_name);
  if (offset > total_size) return Error{kOffsetBeyondTotal};
  TRY_ASSIGN(const std::uint64_t available, paths.folder.available_bytes(kDiskSpaceUnreadable));
  const std::uint64_t need = total_size - offset;
  if (need > available) return Error{disk_space_short_text(need - available)};
  return ResumableTarget{offset, total_size, available};
}

}  // namespace palomir
