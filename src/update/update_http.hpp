// The HTTP client of one update preparation: a curl handle reused for the
// manifest requests and the package download. Only http and https are allowed,
// redirects included. Each wait on the server is bounded, so a slow but moving
// download of a large package is not cut off.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace palomir {

class UpdateHttpClient {
 public:
  // A connection that takes longer, or a server silent for longer, fails the request.
  static constexpr long kTimeoutSeconds = 120;
  // Largest body piece handed on at once; bounds memory during a download.
  static constexpr std::size_t kReadChunk = 64 * 1024;

  // The error is the cause.
  static Result<UpdateHttpClient> create();

  struct TextReply {
    long status = 0;
    std::string body;  // invalid UTF-8 replaced
  };
  // GET; the status and the whole body as text, all of it within `time_limit`. The error
  // is the cause.
  Result<TextReply> get_text(const std::string& url, std::chrono::milliseconds time_limit);

  struct StreamHandlers {
    // Once the answer's head is in, before any body piece. `declared_length`
    // is the length the answer announced, if it did.
    std::function<Status(long status, std::optional<std::uint64_t> declared_length)> on_head;
    // Each piece of the body in order, at most kReadChunk bytes.
    std::function<Status(std::string_view piece)> on_piece;
  };

  // GET, handing the body on piece by piece. A request that fails before the
  // head gives `request_failed` + cause, one that fails while the body is read
  // gives `read_failed` + cause; the handlers' errors come back unchanged.
  Status get_stream(const std::string& url, const StreamHandlers& handlers,
                    std::string_view request_failed, std::string_view read_failed);

 private:
  struct CurlCleanup {
    void operator()(CURL* curl) const { ::curl_easy_cleanup(curl); }
  };
  UpdateHttpClient() = default;
  // `time_limit` bounds the whole exchange; zero leaves only the waits bounded.
  CURLcode perform(const std::string& url, curl_write_callback write, void* context,
                   std::chrono::milliseconds time_limit);
  std::string cause(CURLcode code) const;

  std::unique_ptr<CURL, CurlCleanup> curl_;
  std::unique_ptr<char[]> error_text_;
};

}  // namespace palomir
