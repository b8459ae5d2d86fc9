#include "files/base64_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/base64.hpp"
#include "base/file_io.hpp"
#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "files/file_bytes.hpp"
#include "files/file_kind.hpp"
#include "files/file_messages.hpp"
#include "files/file_names.hpp"
#include "files/pending_file.hpp"
#include "files/readable_file.hpp"
#include "files/target_folder.hpp"
#include "files/temp_download_path.hpp"
#include "state/authorized_roots.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLocalFallbackName = "upload";
constexpr std::string_view kLocalInfoFallbackName = "upload.bin";

Result<std::string> read_content(int fd, std::uint64_t size) {
  std::string bytes;
  if (const int err = read_all_in_memory(fd, size, bytes)) return Error{with_sys_error(kFileReadFailed, err)};
  return bytes;
}

// Base64 text that starts and ends with a printable ASCII character has no white space to
// trim: it is decoded where it lies instead of copied first (a file's megabytes).
bool needs_trim(std::string_view text) {
  const auto printable = [](char c) { return c > ' ' && c < 0x7F; };
  return text.empty() || !printable(text.front()) || !printable(text.back());
}

// Decodes the Base64 of `data_base64` (a data URL's payload, or the text itself) into
// the file open at `fd` a piece at a time, so that no copy of the file's bytes is made.
// An invalid payload can be found after pieces were written: the caller removes the file.
Base64PiecesResult write_decoded_payload(int fd, std::string_view data_base64) {
  const auto write_piece = [fd](std::string_view bytes) { return write_all(fd, bytes); };
  const std::size_t comma = data_base64.find(',');
  const std::string_view payload = comma == std::string_view::npos ? data_base64 : data_base64.substr(comma + 1);
  if (needs_trim(payload)) return base64_decode_pieces(data_url_payload(data_base64), write_piece);
  return base64_decode_pieces(payload, write_piece);
}

}  // namespace

std::string decode_failed_message() { return "文件内容解码失败。"; }

std::string data_url_payload(std::string_view text) {
  const std::size_t comma = text.find(',');
  return utf8::trim(comma == std::string_view::npos ? text : text.substr(comma + 1));
}

Result<FileRecordWithData> read_file_base64(AuthorizedFolders& folders, std::string_view root_id,
                                            std::string_view relative_path) {
  TRY_ASSIGN(fs::path root_path, authorized_root_path(folders, root_id));
  TRY_ASSIGN(ResolvedFile resolved, resolve_readable_file(root_path, relative_path));
  TRY_ASSIGN(OpenedFile opened, open_resolved_file(resolved, kFileReadFailed));
  TRY_ASSIGN(std::string bytes, read_content(opened.fd.get(), static_cast<std::uint64_t>(resolved.metadata.st_size)));
  FileRecordWithData out;
  static_cast<FileRecord&>(out) = build_file_record(resolved.root, resolved.file, resolved.metadata);
  out.data_base64 = base64_encode(bytes);
  return out;
}

Result<FileRecordWithData> read_local_path_base64(const fs::path& path) {
  TRY_ASSIGN(fs::path file, canonical_path(path, kFileUnreadable));
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return Error{metadata_failed_message(errno)};
  // Only regular files: a FIFO or a device would block the event loop or never end.
  if (!S_ISREG(st.st_mode)) return Error{kOnlyFilesUpload};
  unique_fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return Error{with_sys_error(kFileReadFailed, errno)};
  TRY_ASSIGN(std::string bytes, read_content(fd.get(), static_cast<std::uint64_t>(st.st_size)));
  FileRecordWithData out;
  out.relative_path = path_text(file);
  out.id = out.relative_path;
  out.name = final_name_or(file, kLocalFallbackName);
  out.kind = std::string(file_kind(file, false));
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.modified_at = modified_seconds_text(st);
  out.content_type = std::string(content_type_for_path(file));
  out.data_base64 = base64_encode(bytes);
  return out;
}

Result<DirectoryEntry> write_file_base64(AuthorizedFolders& folders, std::string_view root_id,
                                         const std::optional<std::string>& relative_path,
                                         std::string_view file_name, std::string_view data_base64) {
  TRY_ASSIGN(const fs::path root_path, authorized_root_path(folders, root_id));
  TRY_ASSIGN(const FolderHandle folder, open_target_folder(root_path, relative_path, kUploadOnlyIntoFolder));
  const std::string safe_name = sanitize_file_name(file_name);

  // Named once whole, under the first free name in the held folder: a file that
  // appeared under the chosen name in the meantime is never replaced.
  auto created = PendingFile::create(folder.fd(), safe_name);
  if (!created) return Error{kSaveFailed + created.error()};
  PendingFile& file = created.value();
  if (const Base64PiecesResult written = write_decoded_payload(file.fd(), data_base64);
      written.invalid || written.take_error) {
    file.discard();  // no partial file stays behind
    return Error{written.invalid ? decode_failed_message() : save_failed_message(written.take_error)};
  }
  struct stat st;
  if (::fstat(file.fd(), &st) != 0) {
    const int err = errno;
    file.discard();
    return Error{metadata_failed_message(err)};
  }
  auto name = file.finish();
  if (!name) return Error{kSaveFailed + name.error()};
  return build_directory_entry(folder.root_path(), folder.path_of(name.value()), st, safe_name);
}

Status write_base64_file_to_path(const fs::path& target_path, std::string_view data_base64) {
  if (const fs::path parent = target_path.parent_path(); !parent.empty()) {
    if (const int err = make_directories(parent)) return Error{with_sys_error(kSaveFolderCreateFailed, err)};
  }
  const fs::path temp = temp_download_path(target_path);
  unique_fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return Error{with_sys_error(kTempWriteFailed, errno)};
  const Base64PiecesResult written = write_decoded_payload(fd.get(), data_base64);
  int err = written.take_error;
  if (!written.invalid && !err && ::close(fd.release()) != 0) err = errno;
  if (written.invalid || err) {
    ::unlink(temp.c_str());
    return Error{written.invalid ? decode_failed_message() : with_sys_error(kTempWriteFailed, err)};
  }
  if (::rename(temp.c_str(), target_path.c_str()) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    return Error{with_sys_error(kSaveFileFailed, err)};
  }
  return {};
}

Result<LocalFileInfo> describe_local_path(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Error{with_sys_error(kLocalFileUnreadable, errno)};
  if (S_ISDIR(st.st_mode)) return Error{kPickFileNotFolder};
  LocalFileInfo info;
  info.name = final_name_or(path, kLocalInfoFallbackName);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.content_type = std::string(content_type_for_path(path));
  info.modified_at = modified_seconds_text(st);
  return info;
}

}  // namespace palomir
