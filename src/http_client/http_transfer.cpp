#include "http_client/http_transfer.hpp"

#include <cstdio>
#include <mutex>

#include "base/ascii.hpp"

namespace palomir {
namespace {

using Clock = std::chrono::steady_clock;

// What libcurl asks the socket for in one read. It still hands the body to the
// write callback in pieces of 16 KiB at most (CURL_MAX_WRITE_SIZE), so a sink
// that writes a file collects them (BatchedFileWriter). Over loopback, 64-512
// KiB reads made a 1 GiB save 20-70 % slower than 1 MiB; 2 and 4 MiB gained
// nothing.
constexpr long kBodyBufferBytes = 1024 * 1024;
// An upload is read and sent in pieces of this size, the curl tool's own: over
// loopback it kept pace with the tool (0.92-1.02x), where 1 MiB pieces fell
// behind (0.85-0.90x).
constexpr long kUploadBufferBytes = 64 * 1024;

// Only these protocols, for the first URL and for every redirect.
constexpr const char* kAllowedProtocols = "http,https";

struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim_blanks(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string millis_text(Millis d) { return std::to_string(d.count()) + " ms"; }

}  // namespace

Result<std::unique_ptr<HttpTransfer>> HttpTransfer::create(const HttpTimeouts& timeouts) {
  init_curl_once();
  CURL* curl = curl_easy_init();
  if (!curl) return Error{"failed to initialise the HTTP client"};
  return std::unique_ptr<HttpTransfer>(new HttpTransfer(curl, timeouts));
}

HttpTransfer::HttpTransfer(CURL* curl, const HttpTimeouts& timeouts)
    : curl_(curl), timeouts_(timeouts) {
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Custom Authorization headers go to the first host only.
  curl_easy_setopt(curl_, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
  curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, kBodyBufferBytes);
  curl_easy_setopt(curl_, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &HttpTransfer::header_callback);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &HttpTransfer::write_callback);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &HttpTransfer::progress_callback);
  curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
}

HttpTransfer::~HttpTransfer() {
  curl_easy_cleanup(curl_);
  curl_mime_free(mime_);
  curl_slist_free_all(headers_);
}

void HttpTransfer::set_url(const std::string& url) {
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
}

void HttpTransfer::add_header(std::string_view name, std::string_view value) {
  std::string line(name);
  line += ": ";
  for (char c : value)
    if (c != '\r' && c != '\n' && c != '\0') line += c;
  headers_ = curl_slist_append(headers_, line.c_str());
}

void HttpTransfer::set_post_body(BodyReader reader, BodySeek seek, std::uint64_t length) {
  reader_ = std::move(reader);
  seek_ = std::move(seek);
  curl_easy_setopt(curl_, CURLOPT_POST, 1L);
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
  curl_easy_setopt(curl_, CURLOPT_READFUNCTION, &HttpTransfer::read_callback);
  curl_easy_setopt(curl_, CURLOPT_READDATA, this);
  curl_easy_setopt(curl_, CURLOPT_SEEKFUNCTION, &HttpTransfer::seek_callback);
  curl_easy_setopt(curl_, CURLOPT_SEEKDATA, this);
}

void HttpTransfer::set_mime_body(curl_mime* mime) {
  mime_ = mime;
  curl_easy_setopt(curl_, CURLOPT_MIMEPOST, mime_);
}

Status HttpTransfer::perform() {
  // A receiver that never answers "100 Continue" must not delay every upload.
  headers_ = curl_slist_append(headers_, "Expect:");
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
  start_ = last_activity_ = Clock::now();
  const CURLcode rc = code_ = run_exchange();
  if (failure_) return Error{*failure_};
  if (rc == CURLE_OK) return {};
  return Error{error_buffer_[0] ? std::string(error_buffer_) : std::string(curl_easy_strerror(rc))};
}

// The exchange as curl_easy_perform runs it, but waking at least every
// kQuietLookInterval, so that the time limits of the transfer-info callback
// and the tick handler are looked at that often while nothing moves. The tick
// handler is called here, once per wake, whatever libcurl is doing (resolving,
// connecting, waiting for the head or for bytes).
CURLcode HttpTransfer::run_exchange() {
  MultiHandle multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (const CURLMcode added = curl_multi_add_handle(multi.get(), curl_); added != CURLM_OK) {
    fail(curl_multi_strerror(added));
    return CURLE_FAILED_INIT;
  }
  CURLcode result = CURLE_OK;
  for (int running = 1; running > 0;) {
    CURLMcode step = curl_multi_perform(multi.get(), &running);
    if (step == CURLM_OK && running > 0 && on_tick_) {
      if (auto st = on_tick_(); !st) {
        fail(st.error());
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
    }
    if (step == CURLM_OK && running > 0)
      step = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(kQuietLookInterval.count()), nullptr);
    if (step != CURLM_OK) {
      fail(curl_multi_strerror(step));
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  int left = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left))
    if (message->msg == CURLMSG_DONE && message->easy_handle == curl_) result = message->data.result;
  curl_multi_remove_handle(multi.get(), curl_);
  return result;
}

long HttpTransfer::status() const {
  long code = 0;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::optional<std::string> HttpTransfer::header(std::string_view name) const {
  for (auto it = response_headers_.rbegin(); it != response_headers_.rend(); ++it)
    if (ascii::equals_ignoring_case(it->first, name)) return it->second;
  return std::nullopt;
}

std::optional<std::uint64_t> HttpTransfer::content_length() const {
  const auto text = header("content-length");
  if (!text) return std::nullopt;
  return ascii::parse_decimal_u64(*text);
}

bool HttpTransfer::body_end_marked() const {
  long version = CURL_HTTP_VERSION_NONE;
  curl_easy_getinfo(curl_, CURLINFO_HTTP_VERSION, &version);
  if (version >= CURL_HTTP_VERSION_2_0) return true;
  const auto coding = header("transfer-encoding");
  // Chunked is always the last coding applied, so it ends the list.
  return coding && ascii::to_lower(trim_blanks(*coding)).ends_with("chunked");
}

void HttpTransfer::fail(std::string reason) {
  if (!failure_) failure_ = std::move(reason);
}

// An interim (1xx) head or a redirect that libcurl is about to follow is not
// the answer the caller waits for.
bool HttpTransfer::head_is_final() const {
  const long code = status();
  if (code >= 100 && code < 200) return false;
  if (code >= 300 && code < 400 && header("location")) return false;
  return true;
}

std::size_t HttpTransfer::header_callback(char* data, std::size_t size, std::size_t n, void* p) {
  auto* self = static_cast<HttpTransfer*>(p);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    self->response_headers_.clear();
    return line.size();
  }
  if (trim_blanks(line).empty()) {
    if (!self->head_is_final()) return line.size();
    self->head_done_ = true;
    self->last_activity_ = Clock::now();
    if (self->on_head_) {
      if (auto st = self->on_head_(); !st) {
        self->fail(st.error());
        return 0;
      }
    }
    return line.size();
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos)
    self->response_headers_.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                         std::string(trim_blanks(line.substr(colon + 1))));
  return line.size();
}

std::size_t HttpTransfer::write_callback(char* data, std::size_t size, std::size_t n, void* p) {
  auto* self = static_cast<HttpTransfer*>(p);
  if (!self->sink_) return size * n;
  if (auto st = self->sink_(std::string_view(data, size * n)); !st) {
    self->fail(st.error());
    return 0;
  }
  return size * n;
}

std::size_t HttpTransfer::read_callback(char* data, std::size_t size, std::size_t n, void* p) {
  auto* self = static_cast<HttpTransfer*>(p);
  auto got = self->reader_(data, size * n);
  if (!got) {
    self->fail(got.error());
    return CURL_READFUNC_ABORT;
  }
  return got.value();
}

int HttpTransfer::seek_callback(void* p, curl_off_t offset, int origin) {
  auto* self = static_cast<HttpTransfer*>(p);
  // libcurl only ever rewinds to a position from the body's start.
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  if (auto st = self->seek_(static_cast<std::uint64_t>(offset)); !st) {
    self->fail(st.error());
    return CURL_SEEKFUNC_FAIL;
  }
  return CURL_SEEKFUNC_OK;
}

int HttpTransfer::progress_callback(void* p, curl_off_t, curl_off_t dlnow, curl_off_t ultotal,
                                    curl_off_t ulnow) {
  auto* self = static_cast<HttpTransfer*>(p);
  if (self->failure_) return 1;
  if (auto reason = self->watchdog(dlnow + ulnow, ulnow >= ultotal)) {
    self->fail(std::move(*reason));
    return 1;
  }
  return 0;
}

std::optional<std::string> HttpTransfer::watchdog(curl_off_t moved, bool body_sent) {
  const auto now = Clock::now();
  if (moved != last_moved_) {
    last_moved_ = moved;
    last_activity_ = now;
  }
  if (!body_sent) {
    body_sent_at_.reset();
  } else if (!body_sent_at_) {
    body_sent_at_ = now;
  }
  if (!head_done_) {
    if (timeouts_.head && now - start_ > *timeouts_.head)
      return "timed out: no response within " + millis_text(*timeouts_.head);
    if (body_sent) {
      if (timeouts_.reply && now - *body_sent_at_ > *timeouts_.reply)
        return "timed out: no response within " + millis_text(*timeouts_.reply) +
               " after the request was sent";
      return std::nullopt;
    }
  }
  if (timeouts_.idle && now - last_activity_ > *timeouts_.idle)
    return "timed out: no data moved for " + millis_text(*timeouts_.idle);
  return std::nullopt;
}

}  // namespace palomir
