#include "lan/lan_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/file_io.hpp"
#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "files/file_names.hpp"
#include "files/partial_file.hpp"
#include "files/partial_record.hpp"
#include "files/partial_writers.hpp"
#include "files/resumable_target.hpp"
#include "lan/lan_register.hpp"
#include "lan/multipart_boundary.hpp"
#include "lan/upload_content_range.hpp"


namespace palomir {
namespace {

constexpr const char* kNeedsContentLength = "上传必须提供 Content-Length。";
constexpr const char* kResetFailed = "重置手机端上传断点失败：";
constexpr const char* kUploadTooLarge = "局域网单文件最大支持 500GB。";
constexpr const char* kUploadWriteFailed = "写入上传文件失败：";
constexpr const char* kProgressReadFailed = "读取上传进度失败：";
constexpr const char* kUploadSaveFailed = "保存上传文件失败：";
constexpr const char* kReplyWriteFailed = "写入响应失败：";
constexpr const char* kBoundaryReadFailed = "读取上传边界失败：";
constexpr const char* kPartHeadReadFailed = "读取上传文件头失败：";
constexpr const char* kClosingReadFailed = "读取上传结束边界失败：";
constexpr const char* kBadOpening = "局域网上传 multipart 边界不正确。";
constexpr const char* kPartHeadIncomplete = "局域网上传 multipart 文件头不完整。";
constexpr const char* kBadMultipartLength = "局域网上传 multipart 长度不正确。";
constexpr const char* kPartIncomplete = "局域网上传文件不完整。";
constexpr const char* kBadClosing = "局域网上传结束边界不正确。";
// The cause of a read that ended before the closing sequence was complete.
constexpr const char* kEarlyEof = "failed to fill whole buffer";

LanHandlerOutcome refuse(std::string text) { return {Error{std::move(text)}, false}; }

// One line of a multipart head as text; failures carry `prefix` and the cause.
Result<std::string> read_text_line(ConnectionReader& reader, const char* prefix) {
  static const std::string kTooLong = "line longer than " + std::to_string(kMaxPartHeaderLineBytes) + " bytes";
  auto line = reader.read_line(kMaxPartHeaderLineBytes, kTooLong);
  if (!line) return Error{prefix + line.error()};
  if (!utf8::is_valid(line.value())) return Error{std::string(prefix) + kNotUtf8};
  return line;
}

// Reads the opening line and the part headers of a multipart body; answers
// the number of file bytes that follow them before the closing sequence.
Result<std::uint64_t> read_multipart_head(ConnectionReader& reader, std::uint64_t content_length,
                                          const std::string& boundary) {
  TRY_ASSIGN(const std::string opening, read_text_line(reader, kBoundaryReadFailed));
  if (opening != multipart_opening_line(boundary)) return Error{kBadOpening};
  std::uint64_t consumed = opening.size();
  while (true) {
    TRY_ASSIGN(const std::string line, read_text_line(reader, kPartHeadReadFailed));
    if (line.empty()) return Error{kPartHeadIncomplete};
    consumed += line.size();
    if (line == "\r\n") break;
    if (consumed >= content_length || consumed > kMaxPartHeadBytes) return Error{kPartHeadIncomplete};
  }
  const std::uint64_t closing = multipart_closing(boundary).size();
  if (content_length < consumed + closing) return Error{kBadMultipartLength};
  return content_length - consumed - closing;
}

// Copies up to `count` body bytes into `fd`, each piece as the partial file's
// current writer; answers how many arrived before the stream ended. Failures
// carry their whole text.
Result<std::uint64_t> copy_body(ConnectionReader& reader, int fd, std::uint64_t count,
                                PartialWriters::Lease& lease) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kUploadCopyChunk, std::max<std::uint64_t>(count, 1))));
  std::uint64_t copied = 0;
  while (copied < count) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), count - copied));
    auto n = reader.read(buffer.data(), want);
    if (!n) return Error{kUploadWriteFailed + n.error()};
    if (n.value() == 0) break;
    TRY(lease.while_current([&]() -> Status {
      if (const int err = write_all(fd, std::string_view(buffer.data(), n.value())))
        return Error{with_sys_error(kUploadWriteFailed, err)};
      return {};
    }));
    copied += n.value();
  }
  return copied;
}

Status read_closing(ConnectionReader& reader, const std::string& boundary) {
  const std::string expected = multipart_closing(boundary);
  std::string got(expected.size(), '\0');
  std::size_t have = 0;
  while (have < got.size()) {
    auto n = reader.read(got.data() + have, got.size() - have);
    if (!n) return Error{kClosingReadFailed + n.error()};
    if (n.value() == 0) return Error{std::string(kClosingReadFailed) + kEarlyEof};
    have += n.value();
  }
  if (got != expected) return Error{kBadClosing};
  return {};
}

// The partial file opened for appending, or made anew with `total` recorded
// (files/partial_file.hpp). A restart first removes what is stored.
Result<unique_fd> open_partial(const FolderHandle& folder, const PartialAt& at, bool append, bool restart,
                               std::uint64_t total) {
  if (restart) {
    if (const int err = folder.remove_entry(at.partial)) return Error{with_sys_error(kResetFailed, err)};
  }
  if (append) return open_partial_to_append(at);
  return make_partial(at, total, PartialKind::kUpload);
}

// The partial file's length once the body is in; a complete file gets its
// final name, and its record goes. Never replaces a file that took the chosen
// name meanwhile: the next free name is taken instead.
Result<std::uint64_t> finish_partial(const FolderHandle& folder, const PartialAt& at, int fd,
                                     const std::string& file_name, std::uint64_t total) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error{with_sys_error(kProgressReadFailed, errno)};
  const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  if (length > total) return Error{kUploadOvershoot};
  if (length == total) {
    auto final_name = rename_to_unique_at(folder.fd(), at.partial, folder.fd(), file_name);
    if (!final_name) return Error{kUploadSaveFailed + final_name.error()};
    remove_partial_record(folder.fd(), at.record);
  }
  return length;
}

}  // namespace

std::string resume_moved_text(std::uint64_t stored) {
  return "续传位置已变化，接收端为 " + std::to_string(stored) + " 字节，请重新获取传输地址。";
}

LanHandlerOutcome receive_lan_upload(ConnectionReader& reader, LanState& state,
                                     const LanRegistrationEntry& entry, const LanRequestHead& head) {
  if (!head.content_length) return refuse(kNeedsContentLength);
  const std::uint64_t content_length = *head.content_length;
  if (!entry.file_name) return refuse(kLanUploadNeedsName);
  // The folder is held from here to the final rename: the partial file is made,
  // written and named inside it, whatever happens to its path meanwhile.
  auto opened = open_lan_upload_folder(state, entry.root_id, entry.relative_path, entry.file_name);
  if (!opened) return {std::move(opened).take_error(), false};
  const FolderHandle& folder = opened.value();
  const std::string partial =
      partial_upload_name(*entry.file_name, entry.transfer_id.value_or(std::string(kLegacyTransferId)));
  const PartialAt at = upload_partial_at(folder, partial);
  const std::optional<std::string> boundary = multipart_boundary(head.content_type);
  const std::optional<UploadContentRange> range =
      head.content_range ? parse_upload_content_range(*head.content_range) : std::nullopt;
  const std::uint64_t start = range ? range->start : 0;
  // Only a Content-Range resumes (start above 0), and it states the total.
  const std::uint64_t stated_total = range ? range->total : 0;

  // This connection becomes the partial file's only writer when it starts where
  // the stored bytes end, stating the total they began with: an older connection
  // of the same transfer writes nothing more from then on. One that starts
  // elsewhere, or states another total, leaves the older going.
  // A multipart upload without Content-Range starts over; the old partial
  // file is removed only once the new body's framing has been accepted.
  const bool restart = boundary && !head.content_range;
  auto lease = state.partial_writers->take_over(folder, partial, [&]() -> Status {
    if (restart) return {};
    const std::uint64_t stored = resumable_length(at);
    if (start != stored) return Error{resume_moved_text(stored)};
    // The bytes of a file of another size than the stored ones began with
    // would join two files into one.
    return check_resumed_total(at, stated_total);
  });
  if (!lease) return {std::move(lease).take_error(), false};

  std::optional<std::uint64_t> total = range ? std::optional(range->total) : entry.total_size;
  if (!total && !boundary) total = content_length;
  if (total && *total > kMaxLanUploadBytes) return refuse(kUploadTooLarge);

  std::uint64_t body_bytes = content_length;
  if (boundary) {
    auto file_bytes = read_multipart_head(reader, content_length, *boundary);
    if (!file_bytes) return {std::move(file_bytes).take_error(), false};
    body_bytes = file_bytes.value();
    // Without any announced size the file part's own length is the total, so
    // such an upload can complete.
    if (!total) total = body_bytes;
    if (*total > kMaxLanUploadBytes) return refuse(kUploadTooLarge);
  }
  // Bytes that would pass the total are refused before anything is written, so
  // the partial file stays usable for a correct resume.
  if (start > *total || body_bytes > *total - start) return refuse(kUploadOvershoot);

  auto fd = lease.value().while_current([&] { return open_partial(folder, at, start > 0, restart, *total); });
  if (!fd) return {std::move(fd).take_error(), false};

  auto copied = copy_body(reader, fd.value().get(), body_bytes, lease.value());
  if (!copied) return {std::move(copied).take_error(), false};
  if (boundary) {
    if (copied.value() < body_bytes) return refuse(kPartIncomplete);
    if (auto closing = read_closing(reader, *boundary); !closing) return {std::move(closing), false};
  }

  auto length = lease.value().while_current(
      [&] { return finish_partial(folder, at, fd.value().get(), *entry.file_name, *total); });
  if (!length) return {std::move(length).take_error(), false};
  const bool completed = length.value() == *total;
  if (auto written = reader.connection().write_all(lan_upload_reply(completed, length.value())); !written)
    return {Error{kReplyWriteFailed + written.error()}, true};
  return {Status{}, true};
}

}  // namespace palomir
