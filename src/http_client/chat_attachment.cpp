/*
 * Uploads one local file as the "file" part of a multipart form and returns the JSON answer. The
 * path is resolved, checked and opened before the transfer is created; libcurl then pulls the
 * content through PartSource while a body callback collects a bounded answer. Afterwards the
 * outcome is sorted in a fixed order: local read failure, transport failure, accepted answer,
 * refusal.
 */
#include "http_client/chat_attachment.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "base/http_status.hpp"
#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "files/file_kind.hpp"
#include "files/file_records.hpp"
#include "http_client/url_upload.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

constexpr const char* kResolveFailed = "读取拖入文件失败：";
constexpr const char* kStatFailed = "读取拖入文件信息失败：";
constexpr const char* kOpenFailed = "打开拖入文件失败：";
constexpr const char* kTypeFailed = "设置附件类型失败：";
constexpr const char* kCreateClientFailed = "创建附件上传客户端失败：";
constexpr const char* kUploadFailed = "上传消息附件失败：";
constexpr const char* kParseFailed = "解析附件上传结果失败：";
constexpr const char* kFallbackFileName = "chat-file.bin";

// The file part's content, streamed from the open file.
struct PartSource {
  unique_fd file;
  // Set by read and looked at after the transfer, because the abort code alone cannot carry the
  // system error.
  std::string failure;

  // A short read is fine, as libcurl calls again; 0 tells it that the file has ended.
  static std::size_t read(char* buffer, std::size_t size, std::size_t n, void* arg) {
    auto* self = static_cast<PartSource*>(arg);
    ssize_t got;
    do {
      got = ::read(self->file.get(), buffer, size * n);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      self->failure = sys_error_text(errno);
      return CURL_READFUNC_ABORT;
    }
    return static_cast<std::size_t>(got);
  }

  // Lets libcurl rewind the part when it has to send the body again, for instance after a
  // redirect.
  static int seek(void* arg, curl_off_t offset, int origin) {
    auto* self = static_cast<PartSource*>(arg);
    return ::lseek(self->file.get(), static_cast<off_t>(offset), origin) < 0 ? CURL_SEEKFUNC_FAIL
                                                                            : CURL_SEEKFUNC_OK;
  }
};

}  // namespace

Result<Json> upload_chat_attachment(const std::string& path, const std::string& upload_url,
                                    const std::string& authorization, const std::string& client_id,
                                    const HttpTimeouts& timeouts) {
  // With a null buffer realpath allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return Error{with_sys_error(kResolveFailed, errno)};
  const fs::path canonical(resolved.get());
  struct stat st;
  if (::stat(canonical.c_str(), &st) != 0) return Error{with_sys_error(kStatFailed, errno)};
  // Tested before the open, because opening a FIFO for reading would block until a writer appears.
  if (!S_ISREG(st.st_mode)) return Error{kChatOnlyFiles};
  const std::string file_name = final_name_or(canonical, kFallbackFileName);
  const std::string content_type(content_type_for_path(canonical));

  // Declared before the transfer and so destroyed after it: the callbacks keep a pointer to this
  // object.
  PartSource source{unique_fd(::open(canonical.c_str(), O_RDONLY | O_CLOEXEC)), {}};
  if (!source.file) return Error{with_sys_error(kOpenFailed, errno)};

  auto created = HttpTransfer::create(timeouts);
  if (!created) return Error{kCreateClientFailed + created.error()};
  HttpTransfer& t = *created.value();
  curl_mime* form = curl_mime_init(t.handle());
  t.set_mime_body(form);
  curl_mimepart* part = curl_mime_addpart(form);
  curl_mime_name(part, "file");
  curl_mime_filename(part, file_name.c_str());
  if (const CURLcode rc = curl_mime_type(part, content_type.c_str()); rc != CURLE_OK)
    return Error{kTypeFailed + std::string(curl_easy_strerror(rc))};
  // No free callback is given, since source lives on this stack frame. The size announced is the
  // one stat reported.
  curl_mime_data_cb(part, static_cast<curl_off_t>(st.st_size), &PartSource::read, &PartSource::seek,
                    nullptr, &source);

  t.set_url(upload_url);
  // Blank values add no header; others are sent untrimmed.
  if (!utf8::trim(authorization).empty()) t.add_header("Authorization", authorization);
  if (!utf8::trim(client_id).empty()) t.add_header("X-Palomir-Client-Id", client_id);
  std::string answer;
  bool answer_too_long = false;
  t.on_body([&](std::string_view bytes) -> Status {
    // Tested before appending, so the answer never exceeds the limit; the chunk that would cross
    // it is dropped whole and the transfer stops.
    if (answer.size() + bytes.size() > kMaxChatAnswerBytes) {
      answer_too_long = true;
      return Error{"answer too long"};
    }
    answer.append(bytes);
    return {};
  });

  const Status sent = t.perform();
  // Comes first because a failed read also makes perform fail, and this text names the real cause.
  if (!source.failure.empty()) return Error{kUploadFailed + source.failure};
  const long status = t.status();
  const bool taken = is_success_status(status);
  // A failed transfer can still hold a usable verdict. Once the head has arrived, a refusal such
  // as 413 is reported by its status even if the body broke off, and an overlong success goes on
  // to the parse step.
  if (!sent && (!t.head_received() || (taken && !answer_too_long)))
    return Error{kUploadFailed + sent.error()};
  if (taken) {
    // An overlong success is parsed as empty text, so a cut-off answer is never taken for a
    // complete one.
    auto parsed = parse_json_text(sent ? answer : std::string());
    if (!parsed) return Error{kParseFailed + parsed.error()};
    return parsed;
  }
  // The body is quoted only if it arrived whole or was stopped by our own limit; after any other
  // break the refusal goes without it.
  const std::string body = sent || answer_too_long ? answer.substr(0, kMaxUploadErrorBodyBytes) : std::string();
  // The cut may split a multi-byte character, which the lossy conversion tolerates.
  const std::string text = utf8::trim(utf8::lossy(body));
  return Error{refused_answer_text(kUploadFailed, status, " ", text)};
}

}  // namespace palomir
