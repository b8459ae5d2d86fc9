/*
 * Sends a local file, or the rest of it from an offset, as one HTTP POST and accepts the upload
 * only if the file's size and modification time are unchanged afterwards. One entry point resolves
 * a relative path beneath a root folder and the other takes a plain local path; both hold the
 * offset within the size and log start and end. Each path leads to one shared sending step, which
 * positions the descriptor, sets headers and callbacks, performs the transfer and judges the
 * answer. What differs is how the metadata is read again: through the path, or through the handle
 * held since the path was resolved.
 */
#include "http_client/url_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>

#include "base/http_status.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "files/file_kind.hpp"
#include "files/readable_file.hpp"
#include "http_client/error_body.hpp"
#include "http_client/progress_reader.hpp"
#include "progress/transfer_progress.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLogPrefix = "[PalomirDesktopTransfer] ";
constexpr const char* kCreateClientFailed = "创建上传客户端失败：";
constexpr const char* kStatFailed = "读取源文件信息失败：";
constexpr const char* kOpenFailed = "打开本地文件失败：";
constexpr const char* kSeekFailed = "定位续传位置失败：";
constexpr const char* kSendFailed = "上传本地文件失败：";
constexpr const char* kRefused = "临时上传失败：";
constexpr const char* kRestatFailed = "重新读取源文件信息失败：";
constexpr const char* kLocalStatFailed = "读取本地文件失败：";

// Nanoseconds count too, so a rewrite within the same second is still noticed where the file
// system records such times.
bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// The text is put together before the lock is taken, then written in one call and flushed under
// it, so lines from concurrent transfers do not mix.
void transfer_log(const std::string& line) {
  static std::mutex mutex;
  const std::string text = kLogPrefix + line + "\n";
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

namespace {

// Reads the sent file's metadata again once the receiver took it: 0 or the errno.
using MetadataNow = std::function<int(struct stat&)>;

// Steps after the file is open and its metadata `before` checked against size.
Status send_open_file(HttpTransfer& t, const std::string& url, const MetadataNow& metadata_now, unique_fd file,
                      const struct stat& before, const std::string& content_type, std::uint64_t size,
                      std::uint64_t offset, const std::optional<ProgressChannel>& channel,
                      const CancelSource& cancel) {
  // A freshly opened descriptor stands at byte 0, so without this a resumed upload would send the
  // file's beginning under a range that starts at the offset.
  if (::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
    return Error{with_sys_error(kSeekFailed, errno)};

  // Reported before any byte moves, so a resumed upload shows its starting point rather than zero.
  send_progress(channel, offset, size);
  // The reader takes over the descriptor and is shared by the read, seek and tick callbacks, which
  // each keep it alive.
  auto reader = std::make_shared<ProgressReader>(std::move(file), offset, size, channel, cancel);
  // The range's last byte is inclusive. With size 1000 and offset 400 the headers say length 600
  // and "bytes 400-999/1000". An empty file keeps 0 here, because 0 - 1 would wrap around in
  // unsigned arithmetic.
  const std::uint64_t end = size == 0 ? 0 : size - 1;
  t.set_url(url);
  t.add_header("Content-Type", "application/octet-stream");
  t.add_header("X-Palomir-Content-Type", content_type);
  t.add_header("Content-Length", std::to_string(size - offset));
  t.add_header("Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(end) + "/" +
                                    std::to_string(size));
  t.add_header("X-Palomir-Total-Size", std::to_string(size));
  // A 307 or 308 answer keeps the POST: the body goes again, from the offset, to the new location.
  t.set_post_body([reader](char* buf, std::size_t n) { return reader->read(buf, n); },
                  [reader](std::uint64_t body_offset) { return reader->seek(body_offset); }, size - offset);
  // A receiver that takes no bytes asks for no read: the stop is looked at between reads too.
  t.on_tick([reader]() -> Status {
    // Once the reader has reached the total, a stop is no longer acted on here: the transfer just
    // waits for the receiver's answer.
    if (reader->position() < reader->total() && reader->stopped()) return Error{kTransferCancelled};
    return {};
  });
  ErrorBody error_body(kMaxUploadErrorBodyBytes);
  t.on_body([&](std::string_view bytes) -> Status {
    // The receiver's answer is read to its end; only its start is kept.
    if (!is_success_status(t.status())) (void)error_body.append(bytes);
    return {};
  });

  const Status sent = t.perform();
  const long status = t.status();
  // A failed transfer is reported as a send failure unless a non-2xx head arrived. If the receiver
  // answers 413 and then drops the connection, the caller is told of the 413, not of the broken
  // connection.
  const bool taken = is_success_status(status);
  // A 2xx that came before the whole body went out does not prove the bytes arrived.
  if (!sent && (!t.head_received() || taken)) return Error{kSendFailed + sent.error()};
  transfer_log("upload.response status=" + http_status_text(status));
  if (!taken) {
    // Text of an answer that broke off is left out, so the message then carries the status alone.
    // Lossy decoding keeps invalid UTF-8 out of the log and the message.
    const std::string text = utf8::trim(utf8::lossy(sent ? error_body.bytes() : std::string()));
    transfer_log("upload.response.error status=" + http_status_text(status) + " body=" + text);
    return Error{refused_answer_text(kRefused, status, " ", text)};
  }

  // Bytes are read while the file may be written to, so a 2xx alone does not show that the
  // receiver holds one consistent state of it.
  struct stat after;
  if (const int err = metadata_now(after)) return Error{with_sys_error(kRestatFailed, err)};
  if (static_cast<std::uint64_t>(after.st_size) != size || !same_time(after.st_mtim, before.st_mtim))
    return Error{kSourceChangedDuringUpload};
  // Completion is reported only after the metadata check, so a changed source never shows this
  // final step.
  send_progress(channel, size, size);
  return {};
}

}  // namespace

// The offset must not exceed the size: the body length is their unsigned difference, and it is not
// limited here.
Status send_file_upload(const std::string& url, const fs::path& path, const std::string& content_type,
                        std::uint64_t size, std::uint64_t offset,
                        const std::optional<ProgressChannel>& channel, const CancelSource& cancel,
                        const HttpTimeouts& timeouts) {
  auto created = HttpTransfer::create(timeouts);
  if (!created) return Error{kCreateClientFailed + created.error()};
  struct stat before;
  if (::stat(path.c_str(), &before) != 0) return Error{with_sys_error(kStatFailed, errno)};
  // The size may have been taken earlier by the caller, and the headers are built from it, so a
  // file that has since grown or shrunk is refused before anything is sent.
  if (static_cast<std::uint64_t>(before.st_size) != size) return Error{kSourceSizeChanged};
  unique_fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return Error{with_sys_error(kOpenFailed, errno)};
  // Looks the path up again, so a file put in its place during the upload is noticed if its size
  // or modification time differs.
  const MetadataNow by_path = [&](struct stat& st) { return ::stat(path.c_str(), &st) == 0 ? 0 : errno; };
  return send_open_file(*created.value(), url, by_path, std::move(file), before, content_type, size,
                        offset, channel, cancel);
}

Result<FileRecord> upload_file_to_url_blocking(const fs::path& root_path,
                                               const std::string& relative_path,
                                               const std::string& upload_url,
                                               std::optional<std::uint64_t> offset,
                                               const std::optional<ProgressChannel>& channel,
                                               const CancelSource& cancel, const HttpTimeouts& timeouts) {
  TRY_ASSIGN(const ResolvedFile resolved, resolve_readable_file(root_path, relative_path));
  FileRecord record = build_file_record(resolved.root, resolved.file, resolved.metadata);
  const std::string shown = path_text(resolved.file);
  transfer_log("upload.start path=" + shown + " size=" + std::to_string(record.size) +
               " content_type=" + record.content_type);
  auto created = HttpTransfer::create(timeouts);
  if (!created) return Error{kCreateClientFailed + created.error()};
  // What is read, and looked at again afterwards, is the file that was
  // resolved beneath the folder, whatever stands under its path meanwhile.
  TRY_ASSIGN(OpenedFile opened, open_resolved_file(resolved, kOpenFailed));
  // The record was built from the metadata of the resolving step; the opened file must still have
  // that size.
  if (static_cast<std::uint64_t>(opened.metadata.st_size) != record.size)
    return Error{kSourceSizeChanged};
  // Asks the handle rather than the path, so a rename or replacement under that name does not
  // affect the comparison.
  const MetadataNow held = [&](struct stat& st) { return ::fstat(resolved.handle.get(), &st) == 0 ? 0 : errno; };
  // An offset past the end is cut to the size: 1500 for a 1000-byte file becomes 1000, leaving an
  // empty body instead of a wrapped length.
  TRY(send_open_file(*created.value(), upload_url, held, std::move(opened.fd), opened.metadata,
                     record.content_type, record.size, std::min(offset.value_or(0), record.size),
                     channel, cancel));
  transfer_log("upload.done path=" + shown + " size=" + std::to_string(record.size));
  return record;
}

Result<std::uint64_t> upload_local_file_to_url_blocking(const std::string& path,
                                                        const std::string& upload_url,
                                                        const std::optional<std::string>& content_type,
                                                        std::optional<std::uint64_t> offset,
                                                        const std::optional<ProgressChannel>& channel,
                                                        const CancelSource& cancel,
                                                        const HttpTimeouts& timeouts) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Error{with_sys_error(kLocalStatFailed, errno)};
  // Folders, devices and pipes are refused; a symbolic link passes when it leads to a regular
  // file, since stat follows it.
  if (!S_ISREG(st.st_mode)) return Error{kNotAFile};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::string type;
  // A blank type counts as none and is then derived from the path; a given one is trimmed, so "
  // image/png " is sent as "image/png".
  if (content_type && !utf8::trim(*content_type).empty()) {
    type = utf8::trim(*content_type);
  } else {
    type = std::string(content_type_for_path(path));
  }
  const std::string shown = path_text(path);
  transfer_log("local-upload.start path=" + shown + " size=" + std::to_string(size) +
               " content_type=" + type);
  TRY(send_file_upload(upload_url, path, type, size, std::min(offset.value_or(0), size), channel, cancel,
                       timeouts));
  transfer_log("local-upload.done path=" + shown + " size=" + std::to_string(size));
  // The whole file's size is returned, also when a resumed upload sent only its tail.
  return size;
}

}  // namespace palomir
