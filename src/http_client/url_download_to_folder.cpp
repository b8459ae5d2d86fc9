#include "http_client/url_download_to_folder.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/unique_fd.hpp"
#include "files/file_messages.hpp"
#include "files/file_names.hpp"
#include "files/partial_file.hpp"
#include "files/target_folder.hpp"
#include "files/temp_download_path.hpp"
#include "http_client/url_download.hpp"
#include "state/authorized_roots.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

constexpr const char* kRenameAfterCompleteFailed = "文件完成后重命名失败：";

std::string not_complete_text(std::uint64_t received, std::uint64_t total) {
  return "文件尚未传输完成，已接收 " + std::to_string(received) + " / " + std::to_string(total) +
         " 字节。";
}

// The record of the file now named `name` in the held folder.
Result<DirectoryEntry> entry_of_saved(const FolderHandle& folder, const std::string& name,
                                      std::string_view safe_name) {
  const auto st = folder.entry(name);
  if (!st) return Error{metadata_failed_message(errno)};
  return build_directory_entry(folder.root_path(), folder.path_of(name), *st, safe_name);
}

}  // namespace

Result<DirectoryEntry> write_file_from_url_body(AuthorizedFolders& folders, std::string_view root_id,
                                                const std::optional<std::string>& relative_path,
                                                std::string_view file_name,
                                                const std::string& download_url,
                                                const HttpTimeouts& timeouts) {
  TRY_ASSIGN(const fs::path stored, authorized_root_path(folders, root_id));
  TRY_ASSIGN(const FolderHandle folder, open_target_folder(stored, relative_path, kUploadOnlyIntoFolder));

  const std::string name = sanitize_file_name(file_name);
  const std::string temp = temp_download_name(folder.fd(), unique_name_at(folder.fd(), name));
  // Created here, exclusively, so that the name is the download's own; the
  // download makes it anew in the held folder when the answer's head comes.
  unique_fd created;
  if (const int err = folder.open_entry(temp, O_WRONLY | O_CREAT | O_EXCL, 0644, created))
    return Error{save_failed_message(err)};
  created.reset();

  const PartialFile partial{{folder.fd(), temp}};
  auto fetched = fetch_into_partial(download_url, partial, std::nullopt, std::nullopt, {}, timeouts);
  if (fetched && fetched.value().total != 0 && fetched.value().length != fetched.value().total)
    fetched = Error{incomplete_save_message(fetched.value().length, fetched.value().total)};
  if (!fetched) {
    folder.remove_entry(temp);
    return std::move(fetched).take_error();
  }
  auto saved = rename_to_unique_at(folder.fd(), temp, folder.fd(), name);
  if (!saved) return Error{kSaveFailed + saved.error()};
  return entry_of_saved(folder, saved.value(), name);
}

Result<DirectoryEntry> write_file_from_url_resumable_blocking(const std::string& download_url,
                                                              std::uint64_t total_size,
                                                              const ResumablePaths& paths,
                                                              PartialWriters& writers,
                                                              const HttpTimeouts& timeouts) {
  const FolderHandle& folder = paths.folder;
  const PartialAt at{folder.fd(), paths.partial_name, partial_upload_record_name(paths.partial_name)};
  // The pull asks for the bytes after those stored, read as the file's writer,
  // so it always starts where the stored bytes end and may take the file over;
  // stored bytes of a file of another total than this transfer's are left alone.
  TRY_ASSIGN(PartialWriters::Lease lease,
             writers.take_over(folder, paths.partial_name, [&] { return check_resumed_total(at, total_size); }));
  // The transfer's total is recorded when the pull makes the partial, before
  // its first byte: the relay's answer states only the bytes it holds so far.
  auto fetched = download_url_resumable(download_url, PartialFile{at, PartialKind::kUpload, total_size, &lease},
                                        timeouts);
  if (!fetched) return std::move(fetched).take_error();
  const std::uint64_t received = fetched.value();
  return lease.while_current([&]() -> Result<DirectoryEntry> {
    if (received != total_size) return Error{not_complete_text(received, total_size)};
    auto saved = rename_to_unique_at(folder.fd(), paths.partial_name, folder.fd(), paths.file_name);
    if (!saved) return Error{kRenameAfterCompleteFailed + saved.error()};
    remove_partial_record(folder.fd(), at.record);
    return entry_of_saved(folder, saved.value(), paths.file_name);
  });
}

}  // namespace palomir
