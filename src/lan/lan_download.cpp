/*
 * Answers a download in two phases: find, open and measure the file, then send the head and the
 * bytes chunk by chunk. The flag in the outcome tells the phases apart: false while an error can
 * still go out as a reply, true once writing the head has been tried. Progress counts from the
 * start of the file, not of the range, so a resumed download continues where it stood.
 */
#include "lan/lan_download.hpp"

#include "base/utf8.hpp"
#include "files/file_kind.hpp"
#include "files/file_names.hpp"
#include "files/readable_file.hpp"
#include "lan/lan_register.hpp"
#include "progress/transfer_progress.hpp"

namespace palomir {
namespace {

constexpr const char* kHeadWriteFailed = "写入响应失败：";
constexpr const char* kFileOpenFailed = "文件打开失败：";
constexpr const char* kFileSendFailed = "文件发送失败：";
// The name a file is served under when its own name is not text.
constexpr std::string_view kFallbackDownloadName = "download";

// The name ends up inside a quoted header value, so it is sanitised even when it is valid UTF-8.
std::string download_name(const std::filesystem::path& file) {
  const std::string last = file.filename().native();
  return sanitize_file_name(utf8::is_valid(last) ? std::string_view(last) : kFallbackDownloadName);
}

}  // namespace

std::string lan_download_head(std::optional<ByteRange> range, std::uint64_t start, std::uint64_t length,
                              std::uint64_t file_size, std::string_view content_type,
                              std::string_view file_name) {
  // The range alone decides between 206 and 200: bytes 100 to 199 of 1000 give Content-Length 100
  // and "bytes 100-199/1000".
  std::string h = range ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  h += "Content-Type: ";
  h += content_type;
  h += "\r\nContent-Length: " + std::to_string(length) + "\r\n";
  if (range)
    h += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(range->end) + "/" +
         std::to_string(file_size) + "\r\n";
  h += "Accept-Ranges: bytes\r\n";
  h += "Content-Disposition: inline; filename=\"";
  h += file_name;
  h += "\"\r\n";
  h +=
      "Access-Control-Allow-Origin: *\r\n"
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Connection: close\r\n"
      "\r\n";
  return h;
}

LanHandlerOutcome serve_lan_download(LanConnection& connection, LanState& state,
                                     const LanRegistrationEntry& entry,
                                     const std::optional<std::string>& range_header) {
  auto before_reply = [](Status s) { return LanHandlerOutcome{std::move(s), false}; };
  // The path is resolved again for this request instead of relying on the check made at
  // registration.
  auto found = open_lan_download_file(state, entry.root_id, entry.relative_path);
  if (!found) return before_reply(std::move(found).take_error());
  const ResolvedFile& resolved = found.value();
  // The file is opened before the head goes out, so a failure still reaches the
  // phone as an error reply; what is opened is the very file that was found.
  auto opened = open_resolved_file(resolved, kFileOpenFailed);
  if (!opened) return before_reply(std::move(opened).take_error());

  // The size is taken once from the opened file; the head and the loop below both keep to it.
  const std::uint64_t size = static_cast<std::uint64_t>(opened.value().metadata.st_size);
  if (size > kMaxLanDownloadBytes) return before_reply(Error{kLanDownloadTooLarge});
  const std::optional<ByteRange> range =
      range_header ? parse_byte_range(*range_header, size) : std::nullopt;
  const std::uint64_t start = range ? range->start : 0;
  // A range's end is inclusive, hence the + 1: 200 to 499 is 300 bytes, and a whole file of 1000
  // is 999 - 0 + 1. An empty file is handled apart because size - 1 would wrap.
  const std::uint64_t length = size == 0 ? 0 : (range ? range->end : size - 1) - start + 1;

  const std::string head = lan_download_head(range, start, length, size, content_type_for_path(resolved.file),
                                             download_name(resolved.file));
  if (auto written = connection.write_all(head); !written)
    return {Error{kHeadWriteFailed + written.error()}, true};

  send_progress(entry.progress, start, size);
  ProgressThrottle throttle;
  std::uint64_t sent = 0;
  while (sent < length) {
    if (entry.cancel.cancelled()) return {Error{kTransferCancelled}, true};
    // The last chunk is cut to what is left: 2.5 MiB goes out as 1, 1 and 0.5 MiB. A short send is
    // fine, since the loop goes on from the bytes really sent.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kLanDownloadChunk, length - sent));
    auto n = connection.send_file(opened.value().fd.get(), start + sent, want);
    if (!n) return {Error{kFileSendFailed + n.error()}, true};
    // The file became shorter than the length promised in the head; without this the loop would
    // never end.
    if (n.value() == 0) return {Error{kLanSendIncomplete}, true};
    sent += n.value();
    if (throttle.due()) send_progress(entry.progress, start + sent, size);
  }
  // Sent regardless of the throttle, which may have swallowed the last chunk's report.
  send_progress(entry.progress, start + sent, size);
  return {Status{}, true};
}

}  // namespace palomir
