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
  fs::path path;
  struct stat metadata;
};

// Copies `source` into a new file under the first free variant of `name` in
// `dir`. A copy that fails removes what it created, so no truncated file stays;
// its text is `failure_prefix` and the system error text.
Result<CopiedFile> copy_to_unique(const fs::path& source, const fs::path& dir, std::string_view name,
                                  std::string_view failure_prefix) {
  unique_fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!in) return Error{with_sys_error(failure_prefix, errno)};
  auto created = create_unique_file(dir, name);
  if (!created) return Error{std::string(failure_prefix) + created.error()};
  CopiedFile out{created.value().path, {}};
  int err = copy_contents(in.get(), created.value().fd.get());
  if (!err && ::fstat(created.value().fd.get(), &out.metadata) != 0) err = errno;
  if (!err && ::close(created.value().fd.release()) != 0) err = errno;
  if (err) {
    ::unlink(out.path.c_str());
    return Error{with_sys_error(failure_prefix, err)};
  }
  return out;
}

bool names_regular_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The canonical authorised folder and target folder, found under the
// folder-list lock; no bytes move while it is held.
Result<TargetFolder> find_drop_target(AuthorizedFolders& folders, std::string_view root_id,
                                      const std::optional<std::string>& relative_path) {
  return folders.authorized_roots->with([&](std::vector<AuthorizedRoot>& roots) -> Result<TargetFolder> {
    TRY_ASSIGN(const fs::path stored, find_root_path(roots, root_id));
    return resolve_target_folder(stored, relative_path);
  });
}

}  // namespace

Result<std::string> move_file_to_directory(const fs::path& source_path, const fs::path& target_dir) {
  if (!names_regular_file(source_path)) return Error{kMoveSourceMissing};
  if (const int err = make_directories(target_dir)) return Error{with_sys_error(kTargetFolderCreateFailed, err)};
  const std::string name = sanitize_file_name(final_name_or(source_path, kMoveFallbackName));
  // A rename never replaces an existing file; when it fails for any reason
  // (another file system, among others) the file is copied instead.
  if (auto renamed = rename_to_unique(source_path, target_dir, name)) return path_text(renamed.value());
  TRY_ASSIGN(CopiedFile copy, copy_to_unique(source_path, target_dir, name, kMoveFailed));
  if (::unlink(source_path.c_str()) != 0) return Error{with_sys_error(kDeleteSourceFailed, errno)};
  return path_text(copy.path);
}

Result<DirectoryEntry> copy_local_file_to_root(AuthorizedFolders& folders, const fs::path& source_path,
                                               std::string_view root_id,
                                               const std::optional<std::string>& relative_path) {
  TRY_ASSIGN(fs::path source, canonical_path(source_path, kDroppedFileUnreadable));
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return Error{with_sys_error(kDroppedFileMetadataFailed, errno)};
  if (!S_ISREG(st.st_mode)) return Error{kDropOnlyFiles};
  TRY_ASSIGN(const TargetFolder target, find_drop_target(folders, root_id, relative_path));
  TRY(check_target_folder(target, kDropOnlyIntoFolder));
  const std::string name = sanitize_file_name(final_name_or(source, kDropFallbackName));
  TRY_ASSIGN(CopiedFile copy, copy_to_unique(source, target.folder, name, kCopyDroppedFailed));
  return build_directory_entry(target.root, copy.path, copy.metadata, name);
}

Result<std::string> write_text_file_to_directory(const fs::path& target_dir, std::string_view file_name,
                                                 std::string_view content) {
  if (const int err = make_directories(target_dir)) return Error{with_sys_error(kTargetFolderCreateFailed, err)};
  auto created = create_unique_file(target_dir, sanitize_file_name(file_name));
  if (!created) return Error{kWriteFileFailed + created.error()};
  int err = write_all(created.value().fd.get(), content);
  if (!err && ::close(created.value().fd.release()) != 0) err = errno;
  if (err) {
    ::unlink(created.value().path.c_str());
    return Error{with_sys_error(kWriteFileFailed, err)};
  }
  return path_text(created.value().path);
}

Status create_directory_path(const fs::path& target_path) {
  if (const int err = make_directories(target_path)) return Error{with_sys_error(kCreateFolderFailed, err)};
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
