/*
 * Turns a relative path into a regular file held by descriptor, found beneath an authorised
 * folder. resolve_file_beneath() does the lookup and the type check; describe_file() then needs
 * only the metadata, while open_resolved_file() goes on from the held descriptor and does not look
 * the path up again.
 */
#include "files/readable_file.hpp"

#include <cerrno>

#include "base/sys_error.hpp"
#include "files/file_kind.hpp"
#include "files/file_messages.hpp"
#include "state/authorized_roots.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

// What build_file_record names a file whose last component is not UTF-8.
constexpr std::string_view kFallbackRecordName = "download";

constexpr BeneathTexts kReadTexts{kFileUnreadable, kReadOutsideRoot};

}  // namespace

Result<ResolvedFile> resolve_file_beneath(const FolderHandle& root, std::string_view relative_path,
                                          const BeneathTexts& texts, std::string_view not_a_file) {
  TRY_ASSIGN(Found found, root.find(relative_path, texts));
  // Refuses folders, and also pipes, sockets and devices, before anything opens them for reading.
  if (!S_ISREG(found.metadata.st_mode)) return Error{std::string(not_a_file)};
  return ResolvedFile{root.root_path(), std::move(found.path), found.metadata, std::move(found.fd)};
}

Result<ResolvedFile> resolve_readable_file(const fs::path& root_path, std::string_view relative_path) {
  TRY_ASSIGN(const FolderHandle root, FolderHandle::open(root_path, kRootUnreadable));
  return resolve_file_beneath(root, relative_path, kReadTexts, kOnlyFilesDownload);
}

Result<OpenedFile> open_resolved_file(const ResolvedFile& file, std::string_view open_failed_prefix) {
  OpenedFile out;
  if (const int err = reopen_for_reading(file.handle.get(), out.fd))
    return Error{with_sys_error(open_failed_prefix, err)};
  // Read anew from the opened descriptor, since the file may have grown or shrunk since it was
  // resolved.
  if (::fstat(out.fd.get(), &out.metadata) != 0) return Error{metadata_failed_message(errno)};
  return out;
}

FileRecord build_file_record(const fs::path& root, const fs::path& file, const struct stat& metadata) {
  // The content type is worked out from the path alone, so the file need not be opened.
  return FileRecord{build_directory_entry(root, file, metadata, kFallbackRecordName),
                    std::string(content_type_for_path(file))};
}

Result<FileRecord> describe_file(AuthorizedFolders& folders, std::string_view root_id, std::string_view relative_path) {
  TRY_ASSIGN(fs::path root_path, authorized_root_path(folders, root_id));
  TRY_ASSIGN(ResolvedFile resolved, resolve_readable_file(root_path, relative_path));
  return build_file_record(resolved.root, resolved.file, resolved.metadata);
}

}  // namespace palomir
