#include "http_client/url_download_to_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"
#include "files/file_messages.hpp"
#include "files/file_names.hpp"
#include "files/readable_file.hpp"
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

Result<DirectoryEntry> entry_of_saved(const fs::path& root, const fs::path& file,
                                      std::string_view safe_name) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return Error{metadata_failed_message(errno)};
  return build_directory_entry(root, file, st, safe_name);
}

}  // namespace

Result<DirectoryEntry> write_file_from_url_body(AuthorizedFolders& folders, std::string_view root_id,
                                                const std::optional<std::string>& relative_path,
                                                std::string_view file_name,
                                                const std::string& download_url,
                                                const HttpTimeouts& timeouts) {
  TRY_ASSIGN(const fs::path stored, authorized_root_path(folders, root_id));
  TRY_ASSIGN(const TargetFolder target, resolve_target_folder(stored, relative_path));
  TRY(check_target_folder(target, kUploadOnlyIntoFolder));
  const fs::path& folder = target.folder;

  const std::string name = sanitize_file_name(file_name);
  const fs::path temp = temp_download_path(unique_target_path(folder, name));
  // Created here, exclusively, so that the download never writes into a file
  // that appeared under the temporary name in the meantime.
  unique_fd created(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!created) return Error{save_failed_message(errno)};
  created.reset();

  auto fetched = fetch_into_partial(download_url, temp, std::nullopt, std::nullopt, {}, timeouts);
  if (fetched && fetched.value().total != 0 && fetched.value().length != fetched.value().total)
    fetched = Error{incomplete_save_message(fetched.value().length, fetched.value().total)};
  if (!fetched) {
    ::unlink(temp.c_str());
    return std::move(fetched).take_error();
  }
  auto saved = rename_to_unique(temp, folder, name);
  if (!saved) return Error{kSaveFailed + saved.error()};
  return entry_of_saved(target.root, saved.value(), name);
}

Result<DirectoryEntry> write_file_from_url_resumable_blocking(const std::string& download_url,
                                                              std::uint64_t total_size,
                                                              const ResumablePaths& paths,
                                                              const HttpTimeouts& timeouts) {
  TRY_ASSIGN(const std::uint64_t received,
             download_url_resumable(download_url, paths.partial_path, timeouts));
  if (received != total_size) return Error{not_complete_text(received, total_size)};
  auto saved = rename_to_unique(paths.partial_path, paths.folder, paths.file_name);
  if (!saved) return Error{kRenameAfterCompleteFailed + saved.error()};
  return entry_of_saved(paths.root, saved.value(), paths.file_name);
}

}  // namespace palomir
