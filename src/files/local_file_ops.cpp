#include "files/local_file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/file_io.hpp"
#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"
#include "files/file_bytes.hpp"
#include "files/file_messages.hpp"
#include "files/file_names.hpp"
#include "files/pending_file.hpp"
#include "files/fitted_path.hpp"
#include "files/folder_handle.hpp"
#include "files/readable_file.hpp"
#include "files/target_folder.hpp"
#include "state/authorized_roots.hpp"
#include "state/config_dir.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMoveFallbackName = "chat-file.bin";
constexpr std::string_view kDropFallbackName = "dropped-file.bin";

struct CopiedFile {
  std::string name;  // in the folder copied into
  struct stat metadata;
};

// Copies `source` into a new file under the first free variant of `name` in
// the folder held as `dir`. A copy that fails removes what it created, so no
// truncated file stays; its text is `failure_prefix` and the system error text.
Result<CopiedFile> copy_to_unique(const fs::path& source, int dir, std::string_view name,
                                  std::string_view failure_prefix) {
  unique_fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!in) return Error{with_sys_error(failure_prefix, errno)};
  auto created = PendingFile::create(dir, name);
  if (!created) return Error{std::string(failure_prefix) + created.error()};
  PendingFile& file = created.value();
  CopiedFile out;
  int err = copy_contents(in.get(), file.fd());
  if (!err && ::fstat(file.fd(), &out.metadata) != 0) err = errno;
  if (err) {
    file.discard();
    return Error{with_sys_error(failure_prefix, err)};
  }
  auto named = file.finish();
  if (!named) return Error{std::string(failure_prefix) + named.error()};
  out.name = std::move(named).take();
  return out;
}

bool names_regular_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The target folder found and held under the folder-list lock; no bytes move
// while it is held.
Result<FolderHandle> find_drop_target(AuthorizedFolders& folders, std::string_view root_id,
                                      const std::optional<std::string>& relative_path) {
  return folders.authorized_roots->with([&](std::vector<AuthorizedRoot>& roots) -> Result<FolderHandle> {
    TRY_ASSIGN(const fs::path stored, find_root_path(roots, root_id));
    return open_target_folder(stored, relative_path, kDropOnlyIntoFolder);
  });
}

// `dir` made with every missing parent and held. Inside an authorised folder
// each folder is made and found beneath that folder's handle, so a link
// swapped in on the way cannot lead out; elsewhere the path is taken as given.
Result<unique_fd> hold_made_folder(AuthorizedFolders& folders, const fs::path& dir, std::string_view failure_prefix) {
  TRY_ASSIGN(const std::optional<LocatedPath> located, locate_in_authorized_folders(folders, dir, failure_prefix));
  if (located) {
    TRY_ASSIGN(const FolderHandle made, located->root.make_folders(located->rest, {failure_prefix, kWriteOutsideRoot}));
    unique_fd fd(::fcntl(made.fd(), F_DUPFD_CLOEXEC, 0));
    if (!fd) return Error{with_sys_error(failure_prefix, errno)};
    return fd;
  }
  if (const int err = make_directories(dir)) return Error{with_sys_error(failure_prefix, err)};
  unique_fd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Error{with_sys_error(failure_prefix, errno)};
  return fd;
}

}  // namespace

Result<std::string> move_file_to_directory(AuthorizedFolders& folders, const fs::path& source_path,
                                           const fs::path& asked_dir) {
  if (!names_regular_file(source_path)) return Error{kMoveSourceMissing};
  const fs::path target_dir = fit_path_names(asked_dir);
  TRY_ASSIGN(const unique_fd dir, hold_made_folder(folders, target_dir, kTargetFolderCreateFailed));
  const std::string name = sanitize_file_name(final_name_or(source_path, kMoveFallbackName));
  // A rename never replaces an existing file; when it fails for any reason
  // (another file system, among others) the file is copied instead.
  if (auto renamed = rename_to_unique_at(AT_FDCWD, source_path.string(), dir.get(), name))
    return path_text(target_dir / renamed.value());
  TRY_ASSIGN(CopiedFile copy, copy_to_unique(source_path, dir.get(), name, kMoveFailed));
  if (::unlink(source_path.c_str()) != 0) return Error{with_sys_error(kDeleteSourceFailed, errno)};
  return path_text(target_dir / copy.name);
}

Result<DirectoryEntry> copy_local_file_to_root(AuthorizedFolders& folders, const fs::path& source_path,
                                               std::string_view root_id,
                                               const std::optional<std::string>& relative_path) {
  TRY_ASSIGN(fs::path source, canonical_path(source_path, kDroppedFileUnreadable));
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return Error{with_sys_error(kDroppedFileMetadataFailed, errno)};
  if (!S_ISREG(st.st_mode)) return Error{kDropOnlyFiles};
  TRY_ASSIGN(const FolderHandle folder, find_drop_target(folders, root_id, relative_path));
  const std::string name = sanitize_file_name(final_name_or(source, kDropFallbackName));
  TRY_ASSIGN(CopiedFile copy, copy_to_unique(source, folder.fd(), name, kCopyDroppedFailed));
  return build_directory_entry(folder.root_path(), folder.path_of(copy.name), copy.metadata, name);
}

Result<std::string> write_text_file_to_directory(AuthorizedFolders& folders, const fs::path& asked_dir,
                                                 std::string_view file_name, std::string_view content) {
  const fs::path target_dir = fit_path_names(asked_dir);
  TRY_ASSIGN(const unique_fd dir, hold_made_folder(folders, target_dir, kTargetFolderCreateFailed));
  auto created = PendingFile::create(dir.get(), sanitize_file_name(file_name));
  if (!created) return Error{kWriteFileFailed + created.error()};
  PendingFile& file = created.value();
  if (const int err = write_all(file.fd(), content)) {
    file.discard();
    return Error{with_sys_error(kWriteFileFailed, err)};
  }
  auto named = file.finish();
  if (!named) return Error{kWriteFileFailed + named.error()};
  return path_text(target_dir / named.value());
}

Status create_directory_path(AuthorizedFolders& folders, const fs::path& target_path) {
  TRY_ASSIGN(const unique_fd made, hold_made_folder(folders, fit_path_names(target_path), kCreateFolderFailed));
  return {};
}

Result<std::string> chat_file_directory(std::string_view conversation_key) {
  std::string key(conversation_key);
  std::replace(key.begin(), key.end(), '|', '-');
  const fs::path dir = config_dir() / kChatFilesFolder / fit_file_name(sanitize_file_name(key));
  if (const int err = make_directories(dir)) return Error{with_sys_error(kChatFolderCreateFailed, err)};
  return path_text(dir);
}

}  // namespace palomir
