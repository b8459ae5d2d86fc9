// A small HTTP/1.1 server on 127.0.0.1 for client tests. Each connection gets
// one request and one reply ("Connection: close"); a handler decides the reply,
// whose switches cover what clients must survive: any status, ranges right or
// wrong, a connection dropped after N body bytes (with a length, chunked or
// delimited only by the close), a stall before the head,
// holds within the body that the test releases, and redirects. Every request is recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace palomir::test {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The header's value (name without case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

// A hold that a reply waits at until the test opens it: the test decides when
// the exchange goes on, from what it has seen, rather than guessing how long a
// loaded machine takes to get there.
class Gate {
 public:
  void open() { open_ = true; }
  bool is_open() const { return open_; }

 private:
  std::atomic<bool> open_{false};
};

struct HttpReply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Written as Content-Length unless unset; may differ from the body's size.
  std::optional<std::uint64_t> content_length;
  // Close the connection after this many body bytes.
  std::optional<std::size_t> drop_after;
  // Send the body as chunks (Transfer-Encoding: chunked, one chunk per piece
  // sent) ended by the last, empty chunk; a body cut by `drop_after` closes
  // the connection without it. Set no `content_length` beside it.
  bool chunked = false;
  // Before the body byte `at`, wait for the gate to open (`at` 0: right after
  // the head). A gate that is never opened stalls the body for good: the
  // client must give up, or the server stop.
  struct Hold {
    std::uint64_t at = 0;
    std::shared_ptr<Gate> gate;
  };
  std::vector<Hold> holds;
  // Wait before the head.
  std::chrono::milliseconds stall_before_head{0};
  // A body made on the fly instead of `body`, for sizes not worth holding in
  // memory: bytes [generated_from, generated_to) of generate(offset, out, n).
  std::function<void(std::uint64_t offset, char* out, std::size_t n)> generate;
  std::uint64_t generated_from = 0;
  std::uint64_t generated_to = 0;
  // Send the body in pieces of this size, with a pause before each but the first.
  std::size_t piece_size = 0;
  std::chrono::milliseconds piece_delay{0};
  // Reply without reading the request body (with a stall, the sender is left blocked).
  bool ignore_body = false;
};

// A reply of `status` with a body and its length.
HttpReply reply_text(int status, std::string reason, std::string body);
// A redirect to `location`.
HttpReply reply_redirect(int status, std::string location);

// How a file server answers Range requests.
enum class RangeMode {
  Honour,       // 206 from the requested offset
  Ignore,       // always the whole file with 200
  WrongStart,   // 206 whose Content-Range starts elsewhere than asked
};
// Serves `content` the way a relay serves a file.
HttpReply serve_file(const HttpRequest& request, const std::string& content,
                     RangeMode mode = RangeMode::Honour);
// Serves a generated file of `size` bytes, honouring Range.
HttpReply serve_generated(const HttpRequest& request, std::uint64_t size,
                          std::function<void(std::uint64_t, char*, std::size_t)> generate);

// Fixed replies by request target (the path with its query, as the request
// line carries it); any other target gets 404. Used as a server's handler, and
// may be changed while the server runs.
class ReplyTable {
 public:
  void set(const std::string& target, HttpReply reply);
  HttpReply operator()(const HttpRequest& request);

 private:
  std::mutex mutex_;
  std::map<std::string, HttpReply> replies_;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const;
  std::vector<HttpRequest> requests();
  // Small socket buffers make a stalled reader push back on the sender quickly.
  void shrink_receive_buffer();

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace palomir::test
