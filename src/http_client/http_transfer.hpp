// One blocking HTTP exchange over a libcurl easy handle, with the rules every
// client transfer shares: only http and https (redirects included, so a URL
// handed out by the cloud can never read a local file), at most 10 redirects,
// custom Authorization never sent to another host, no "Expect: 100-continue",
// and time limits that watch progress instead of capping the whole transfer.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace palomir {

using Millis = std::chrono::milliseconds;

// Redirects followed before the request fails.
inline constexpr long kMaxRedirects = 10;

// Time limits of one exchange. Unset limits are not watched.
struct HttpTimeouts {
  Millis connect;
  // From the start of the request to the final response head.
  std::optional<Millis> head;
  // Without a single byte moving while the request body is sent or the
  // response body is read.
  std::optional<Millis> idle;
  // From the last byte of the request body to the response head.
  std::optional<Millis> reply;
};

// A download: a LAN peer or the relay answers quickly or not at all.
inline constexpr HttpTimeouts kDownloadTimeouts{Millis{3'000}, Millis{30'000}, Millis{30'000},
                                                std::nullopt};
// An upload may take hours on a slow link; it fails only when it stops moving
// or when the receiver never answers after the whole body.
inline constexpr HttpTimeouts kUploadTimeouts{Millis{10'000}, std::nullopt, Millis{30'000},
                                              Millis{30'000}};

// How long an exchange waits on a quiet connection before it looks at its time
// limits and its tick handler again: a stop asked while no byte moves takes
// effect within this. (libcurl's own perform waits up to a second.)
inline constexpr Millis kQuietLookInterval{100};

// A request body read by the caller. Returns the bytes written into `buffer`
// (0 at the end), or an error text that ends the request.
using BodyReader = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;
// Moves a request body so that the next read gives its byte `offset`; asked
// when the body must be sent again (a 307 or 308 redirect keeps the POST).
using BodySeek = std::function<Status(std::uint64_t offset)>;
// Receives the final response's body in pieces; an error text ends the request.
using BodySink = std::function<Status(std::string_view bytes)>;
// Called once when the final response head has arrived, before its body.
using HeadHandler = std::function<Status()>;
// Called each time the exchange wakes, bytes moving or not, connecting
// included (at least every kQuietLookInterval); an error text ends the
// exchange, as a stop does.
using TickHandler = std::function<Status()>;

class HttpTransfer {
 public:
  // Fails with libcurl's text when no handle can be made.
  static Result<std::unique_ptr<HttpTransfer>> create(const HttpTimeouts& timeouts);
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  void set_url(const std::string& url);
  // One header. Line breaks are dropped from the value: a value that comes from
  // the page must never add header lines of its own.
  void add_header(std::string_view name, std::string_view value);
  // A POST whose body of exactly `length` bytes comes from `reader`, and is
  // moved back by `seek` when it has to be sent again.
  void set_post_body(BodyReader reader, BodySeek seek, std::uint64_t length);
  // A POST of multipart/form-data; the transfer takes ownership of `mime`.
  void set_mime_body(curl_mime* mime);
  void on_head(HeadHandler handler) { on_head_ = std::move(handler); }
  void on_body(BodySink sink) { sink_ = std::move(sink); }
  void on_tick(TickHandler handler) { on_tick_ = std::move(handler); }

  // Runs the exchange. The error is the reason a callback or a time limit gave,
  // else libcurl's description.
  Status perform();

  CURL* handle() const { return curl_; }
  // libcurl's code of the last perform (CURLE_OK when it succeeded).
  CURLcode code() const { return code_; }
  // Whether the final response head arrived (before any failure).
  bool head_received() const { return head_done_; }
  long status() const;
  // The last value of a header of the final response (name without case).
  std::optional<std::string> header(std::string_view name) const;
  // The Content-Length of the final response, when it had a valid one.
  std::optional<std::uint64_t> content_length() const;
  // Whether the final response's body is framed so that its end shows: chunked
  // (libcurl fails an exchange cut before the last chunk) or carried over
  // HTTP/2 or later. A body without a length that only the connection's close
  // ends looks the same whole or cut.
  bool body_end_marked() const;

 private:
  explicit HttpTransfer(CURL* curl, const HttpTimeouts& timeouts);

  static std::size_t header_callback(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t write_callback(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t read_callback(char* data, std::size_t size, std::size_t n, void* self);
  static int seek_callback(void* self, curl_off_t offset, int origin);
  static int progress_callback(void* self, curl_off_t dltotal, curl_off_t dlnow,
                               curl_off_t ultotal, curl_off_t ulnow);
  CURLcode run_exchange();
  void fail(std::string reason);
  bool head_is_final() const;
  std::optional<std::string> watchdog(curl_off_t moved, bool body_sent);

  CURL* curl_;
  HttpTimeouts timeouts_;
  curl_slist* headers_ = nullptr;
  curl_mime* mime_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  BodyReader reader_;
  BodySeek seek_;
  BodySink sink_;
  HeadHandler on_head_;
  TickHandler on_tick_;
  std::optional<std::string> failure_;
  std::vector<std::pair<std::string, std::string>> response_headers_;
  bool head_done_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_activity_;
  std::optional<std::chrono::steady_clock::time_point> body_sent_at_;
  curl_off_t last_moved_ = 0;
  CURLcode code_ = CURLE_OK;
};

}  // namespace palomir
