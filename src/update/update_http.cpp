/*
 * Runs GET requests over one reusable libcurl handle. create() sets the options that hold for
 * every request, perform() those that change with each, and get_text and get_stream differ mainly
 * in the write callback they pass. For a stream, curl calls stream_piece, which reports the head
 * before the first body bytes and then hands the body on in pieces. A callback can only tell curl
 * to stop, so the handler's own error travels back to get_stream in StreamContext.
 */
#include "update/update_http.hpp"

#include <mutex>

#include "base/utf8.hpp"

namespace palomir {
namespace {

constexpr long kMaxRedirects = 10;
constexpr const char* kAllowedProtocols = "http,https";

// State of one get_stream call, living on its stack and reached through the callback's user
// pointer. head_seen also decides which prefix a failed transfer gets.
struct StreamContext {
  CURL* curl;
  const UpdateHttpClient::StreamHandlers& handlers;
  bool head_seen = false;
  std::optional<Error> handler_error;

  // Sets the flag before calling the handler, so on_head runs at most once per request.
  Status head() {
    head_seen = true;
    long status = 0;
    ::curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // curl reports -1 for an unknown length, which becomes no value; an announced length of 0 is
    // kept as 0.
    curl_off_t length = -1;
    ::curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return handlers.on_head(status, length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
  }
};

size_t stream_piece(char* data, size_t size, size_t count, void* user) {
  auto& ctx = *static_cast<StreamContext*>(user);
  const std::size_t total = size * count;
  auto stop = [&](Status s) {
    ctx.handler_error = std::move(s).take_error();
    return total == 0 ? 1 : 0;  // anything but `total` makes curl stop
  };
  if (!ctx.head_seen)
    if (Status s = ctx.head(); !s) return stop(std::move(s));
  // curl's buffer may exceed the promised piece size, so it is split: 150000 bytes go out as
  // 65536, 65536 and 18928.
  for (std::size_t done = 0; done < total; done += UpdateHttpClient::kReadChunk) {
    const std::size_t n = std::min(UpdateHttpClient::kReadChunk, total - done);
    if (Status s = ctx.handlers.on_piece(std::string_view(data + done, n)); !s) return stop(std::move(s));
  }
  return total;
}

size_t collect_text(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

Result<UpdateHttpClient> UpdateHttpClient::create() {
  static std::once_flag global_init;
  static CURLcode global_status = CURLE_OK;
  // Global initialisation runs once per process, even with several threads here at once. Its
  // result is kept, so a failure is reported to later callers as well.
  std::call_once(global_init, [] { global_status = ::curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_status != CURLE_OK) return Error{::curl_easy_strerror(global_status)};

  UpdateHttpClient client;
  client.curl_.reset(::curl_easy_init());
  if (!client.curl_) return Error{"curl_easy_init failed"};
  // On the heap because curl keeps this address: it stays valid when the client object is moved
  // out to the caller.
  client.error_text_ = std::make_unique<char[]>(CURL_ERROR_SIZE);
  CURL* c = client.curl_.get();
  // One refused option means no client at all, so no request runs without the protocol limits. The
  // low-speed pair aborts a transfer that stays under 1 byte per second for kTimeoutSeconds.
  const CURLcode results[] = {
      ::curl_easy_setopt(c, CURLOPT_ERRORBUFFER, client.error_text_.get()),
      ::curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L),
      ::curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, kAllowedProtocols),
      ::curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols),
      ::curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L),
      ::curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects),
      ::curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds),
      ::curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L),
      ::curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kTimeoutSeconds),
      ::curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kReadChunk)),
  };
  for (CURLcode r : results)
    if (r != CURLE_OK) return Error{::curl_easy_strerror(r)};
  return client;
}

// The handle remembers its options, so the time limit is set on every call; otherwise the limit of
// a manifest request would still cut off the download after it.
CURLcode UpdateHttpClient::perform(const std::string& url, curl_write_callback write, void* context,
                                   std::chrono::milliseconds time_limit) {
  CURL* c = curl_.get();
  // Cleared so that cause() cannot report the text of an earlier request.
  error_text_[0] = '\0';
  ::curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
  ::curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  ::curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  ::curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write);
  ::curl_easy_setopt(c, CURLOPT_WRITEDATA, context);
  return ::curl_easy_perform(c);
}

std::string UpdateHttpClient::cause(CURLcode code) const {
  return error_text_[0] ? std::string(error_text_.get()) : std::string(::curl_easy_strerror(code));
}

Result<UpdateHttpClient::TextReply> UpdateHttpClient::get_text(const std::string& url,
                                                              std::chrono::milliseconds time_limit) {
  std::string body;
  // Only a failed transfer is an error here; an HTTP status such as 404 comes back in the reply
  // for the caller to judge.
  if (const CURLcode r = perform(url, collect_text, &body, time_limit); r != CURLE_OK) return Error{cause(r)};
  long status = 0;
  ::curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &status);
  return TextReply{status, utf8::lossy(body)};
}

Status UpdateHttpClient::get_stream(const std::string& url, const StreamHandlers& handlers,
                                    std::string_view request_failed, std::string_view read_failed) {
  StreamContext ctx{curl_.get(), handlers};
  // A large package on a slow line may take long: only its waits are bounded.
  const CURLcode r = perform(url, stream_piece, &ctx, std::chrono::milliseconds::zero());
  // Must come before the look at `r`: a handler that stops the transfer also makes curl return a
  // write error, which would hide the real cause.
  if (ctx.handler_error) return std::move(*ctx.handler_error);
  if (r != CURLE_OK)
    return Error{std::string(ctx.head_seen ? read_failed : request_failed) + cause(r)};
  // Without body bytes curl never calls the write callback, so the head is reported here and the
  // handler still sees the status.
  if (!ctx.head_seen) return ctx.head();  // an empty body
  return {};
}

}  // namespace palomir
