/*
 * Works out where an upload's partial file lies and from which byte the upload can go on. The
 * partial's name is built from the file name and the transfer id, so a later registration with the
 * same two finds the same partial. prepare_resumable_upload_target() resolves the folder, measures
 * what is already there, asks for a sweep and last checks the size and the disk space.
 */
#include "files/resumable_target.hpp"

#include <sys/stat.h>

#include "base/sys_error.hpp"
#include "files/abandoned_partials.hpp"
#include "files/file_messages.hpp"
#include "files/file_names.hpp"
#include "files/partial_record.hpp"
#include "files/partial_sweeper.hpp"
#include "files/target_folder.hpp"
#include "state/authorized_roots.hpp"
#include "state/config_dir.hpp"

namespace fs = std::filesystem;

namespace palomir {

// An id with no usable character left becomes kLegacyTransferId, so such uploads of one file name
// into one folder share a partial.
std::string sanitize_transfer_id(std::string_view transfer_id) {
  std::string id = filter_id_chars(transfer_id, kTransferIdLimit);
  return id.empty() ? std::string(kLegacyTransferId) : id;
}

std::string partial_upload_name(std::string_view file_name, std::string_view transfer_id) {
  // "photo.jpg" under the id "t-1" becomes ".photo.jpg.t-1" followed by kPartialSuffix.
  const std::string suffix = "." + sanitize_transfer_id(transfer_id) + std::string(kPartialSuffix);
  // The leading dot and the suffix count toward the entry's length.
  return "." + fit_file_name(sanitize_file_name(file_name), 1 + suffix.size()) + suffix;
}

// `partial_name` must end in kPartialSuffix: as many bytes are cut off unchecked. Equal suffix
// lengths keep the record's name as long as the partial's, so it needs no fitting of its own.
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
    // The folder goes out as a held handle, so later steps use this very folder after the list's
    // lock is released.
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

// Built on the folder's own descriptor, so `folder` must stay held while the result is in use.
PartialAt upload_partial_at(const FolderHandle& folder, const std::string& partial_name) {
  return PartialAt{folder.fd(), partial_name, partial_upload_record_name(partial_name)};
}

Result<ResumableTarget> prepare_resumable_upload_target(AuthorizedFolders& folders, PartialWriters& writers,
                                                        PartialSweeper& sweeper,
                                                        std::string_view root_id,
                                                        const std::optional<std::string>& relative_path,
                                                        std::string_view file_name,
                                                        std::string_view transfer_id,
                                                        std::uint64_t total_size) {
  TRY_ASSIGN(const ResumablePaths paths,
             prepare_resumable_target(folders, root_id, relative_path, file_name, transfer_id));
  // Comes before the sweep request, so the sweep asked for below starts after this partial was
  // marked.
  const std::uint64_t offset = mark_partial_wanted(paths.folder, writers, paths.partial_name, [&] {
    return resumable_length(upload_partial_at(paths.folder, paths.partial_name));
  });
  // Asked for before the checks below, so a registration they refuse still gets its folder swept.
  // The id is sanitized as it is in the partial's name.
  sweeper.request(paths.folder,
                  RegisteredUpload{paths.file_name, sanitize_transfer_id(transfer_id), total_size});
  // Also keeps the unsigned subtraction below from wrapping: 120 bytes held of a total of 100
  // would give a huge need.
  if (offset > total_size) return Error{kOffsetBeyondTotal};
  TRY_ASSIGN(const std::uint64_t available, paths.folder.available_bytes(kDiskSpaceUnreadable));
  const std::uint64_t need = total_size - offset;
  // Only the rest must fit: with a total of 1000, 400 held and 500 free, 600 are needed and the
  // text names 100. An exact fit passes.
  if (need > available) return Error{disk_space_short_text(need - available)};
  return ResumableTarget{offset, total_size, available};
}

}  // namespace palomir
