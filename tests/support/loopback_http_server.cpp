/*
 * Answers real HTTP/1.1 requests over loopback sockets, with a handler choosing the reply and its
 * misbehaviour. The constructor starts an accept thread, which gives each connection a thread
 * running serve(): read the head, ask the handler, read the rest of the body, record the request,
 * then send the reply. These threads share mutex_, which guards the recorded requests and the list
 * of connection threads, and stopping_, which waiting loops check in short steps so that
 * destruction does not hang. The reply builders only fill in an HttpReply and touch no socket.
 */
#include "support/loopback_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace palomir::test {
namespace {

using namespace std::chrono_literals;

// A test's request head is far below this; anything larger is a client bug.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// A generated body is made and sent in pieces of this size, never held whole.
constexpr std::size_t kGeneratedPieceBytes = 1 << 20;

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// Loops because send() may take only part of the bytes. MSG_NOSIGNAL turns a peer that has gone
// into an error return, where SIGPIPE would end the test program.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string trim(std::string_view s) {
  const auto a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(" \t") - a + 1));
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

HttpReply reply_text(int status, std::string reason, std::string body) {
  HttpReply r;
  r.status = status;
  r.reason = std::move(reason);
  r.content_length = body.size();
  r.body = std::move(body);
  return r;
}

HttpReply reply_redirect(int status, std::string location) {
  HttpReply r = reply_text(status, "Redirect", "");
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

HttpReply serve_file(const HttpRequest& request, const std::string& content, RangeMode mode) {
  const auto range = request.header("Range");
  std::uint64_t from = 0;
  if (range && range->starts_with("bytes=")) from = std::stoull(range->substr(6));
  if (!range || mode == RangeMode::Ignore || from >= content.size())
    return reply_text(200, "OK", content);
  // With 100 bytes and "bytes=10-", WrongStart claims 5-99/100 while the body still starts at byte
  // 10.
  const std::uint64_t claimed = mode == RangeMode::WrongStart ? from / 2 : from;
  HttpReply r = reply_text(206, "Partial Content", content.substr(from));
  r.headers.emplace_back("Content-Range", "bytes " + std::to_string(claimed) + "-" +
                                              std::to_string(content.size() - 1) + "/" +
                                              std::to_string(content.size()));
  return r;
}

HttpReply serve_generated(const HttpRequest& request, std::uint64_t size,
                          std::function<void(std::uint64_t, char*, std::size_t)> generate) {
  const auto range = request.header("Range");
  std::uint64_t from = 0;
  if (range && range->starts_with("bytes=")) from = std::stoull(range->substr(6));
  HttpReply r = reply_text(200, "OK", "");
  // For size 100, "bytes=40-" gives 206 with 40-99/100 and a length of 60; an offset at or past
  // the end falls back to the whole file with 200.
  if (range && from < size) {
    r = reply_text(206, "Partial Content", "");
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                std::to_string(size - 1) + "/" + std::to_string(size));
  } else {
    from = 0;
  }
  r.content_length = size - from;
  r.generate = std::move(generate);
  r.generated_from = from;
  r.generated_to = size;
  return r;
}

void ReplyTable::set(const std::string& target, HttpReply reply) {
  std::lock_guard lock(mutex_);
  replies_[target] = std::move(reply);
}

// Returns a copy made under the lock, so set() may replace the entry while a connection thread
// still sends it. Copies share their holds' gates, so opening a gate frees each reply waiting at
// it.
HttpReply ReplyTable::operator()(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  const auto it = replies_.find(request.target);
  return it != replies_.end() ? it->second : reply_text(404, "Not Found", "not found");
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and getsockname() reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The longest queue the system allows: a test may open hundreds of connections at once,
  // and on a loaded machine the accept thread falls behind; a full queue makes the kernel
  // reset connections that the client already counts as open.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, SOMAXCONN) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("loopback server: cannot listen");
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stopping_ = true;
  // The accept thread goes first: it is the one that adds to connections_, so after this join the
  // list can be walked without the lock.
  acceptor_.join();
  for (auto& t : connections_) t.join();
  ::close(listen_fd_);
}

std::string LoopbackHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<HttpRequest> LoopbackHttpServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Accepted sockets inherit the listening socket's buffer size, so call this before the client
// connects.
void LoopbackHttpServer::shrink_receive_buffer() {
  const int size = 4096;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void LoopbackHttpServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // Wakes every 20 ms to look at stopping_, since a plain accept4() could block the destructor's
    // join for good.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void LoopbackHttpServer::serve(int fd) {
  // Sleeps in small steps so that a stopping server never waits for a stall.
  const auto pause = [this](std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (!stopping_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return !stopping_;
  };
  const auto wait_open = [this](const Gate& gate) {
    while (!stopping_ && !gate.is_open()) std::this_thread::sleep_for(5ms);
    return !stopping_;
  };
  const auto read_some = [&](std::string& into) {
    char buf[64 * 1024];
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      into.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  };

  std::string data;
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHeadBytes || !read_some(data)) return;
  }
  HttpRequest req;
  std::size_t line_start = 0;
  bool first = true;
  while (line_start < head_end) {
    const std::size_t eol = data.find("\r\n", line_start);
    const std::string line = data.substr(line_start, eol - line_start);
    line_start = eol + 2;
    if (first) {
      first = false;
      const auto sp1 = line.find(' ');
      const auto sp2 = line.find(' ', sp1 + 1);
      req.method = line.substr(0, sp1);
      req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      continue;
    }
    const auto colon = line.find(':');
    if (colon != std::string::npos) req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
  // Reads do not stop at the blank line, so body bytes may have come with the head; they are kept
  // as the body's start.
  req.body = data.substr(head_end + 4);

  // Runs before the rest of the body is read, because the reply decides through ignore_body
  // whether to read it. The handler sees only the body bytes that came with the head, and may be
  // called on several connection threads at once.
  HttpReply reply = handler_(req);
  if (!reply.ignore_body) {
    const std::size_t want = req.header("Content-Length") ? std::stoull(*req.header("Content-Length")) : 0;
    while (req.body.size() < want)
      if (!read_some(req.body)) break;
  }
  {
    // Recorded before any stall or hold, so a test can see the request while its reply is still
    // held back.
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
  }
  if (!pause(reply.stall_before_head)) return;

  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
  if (reply.content_length) head += "Content-Length: " + std::to_string(*reply.content_length) + "\r\n";
  if (reply.chunked) head += "Transfer-Encoding: chunked\r\n";
  head += "Connection: close\r\n\r\n";
  if (!send_all(fd, head)) return;

  const std::uint64_t whole = reply.generate ? reply.generated_to - reply.generated_from : reply.body.size();
  // The head keeps its content_length, so a 10-byte body with drop_after 4 can promise 10 bytes
  // and deliver 4. A drop_after equal to the body's size cuts nothing.
  const bool cut = reply.drop_after && *reply.drop_after < whole;
  const std::uint64_t length = cut ? *reply.drop_after : whole;
  // One piece of the body as it goes on the wire: a chunk of its own when chunked.
  const auto send_piece = [&](std::string_view piece) {
    // An empty chunk would read as the end of a chunked body.
    if (piece.empty()) return true;
    if (!reply.chunked) return send_all(fd, piece);
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    return send_all(fd, size_line) && send_all(fd, piece) && send_all(fd, "\r\n");
  };
  // Sends body bytes [from, to); a generated body is made a bounded piece at a time.
  const auto send_bytes = [&](std::uint64_t from, std::uint64_t to) {
    if (!reply.generate) return send_piece(std::string_view(reply.body).substr(from, to - from));
    std::string made;
    while (from < to) {
      made.resize(std::min<std::uint64_t>(kGeneratedPieceBytes, to - from));
      reply.generate(reply.generated_from + from, made.data(), made.size());
      if (!send_piece(made)) return false;
      from += made.size();
    }
    return true;
  };
  // The same in pieces of `piece_size`, with a pause before each but the body's first.
  bool first_piece = true;
  const auto send_paced = [&](std::uint64_t from, std::uint64_t to) {
    if (reply.piece_size == 0) return send_bytes(from, to);
    while (from < to) {
      const std::uint64_t end = std::min<std::uint64_t>(to, from + reply.piece_size);
      // first_piece outlives each call, so the pause also comes before the first piece after a
      // hold: 10 bytes in pieces of 4 with a hold at 6 go out as 4, pause, 2, gate, pause, 4.
      if (!std::exchange(first_piece, false) && !pause(reply.piece_delay)) return false;
      if (!send_bytes(from, end)) return false;
      from = end;
    }
    return true;
  };
  // Holds are taken in body order, however the test listed them; those at the same byte keep their
  // listed order.
  std::ranges::stable_sort(reply.holds, {}, &HttpReply::Hold::at);
  std::uint64_t sent = 0;
  for (const auto& hold : reply.holds) {
    // A hold beyond the bytes to be sent waits after the last of them: with length 4, a hold at 8
    // waits at 4.
    const std::uint64_t until = std::clamp<std::uint64_t>(hold.at, sent, length);
    if (!send_paced(sent, until) || !wait_open(*hold.gate)) return;
    sent = until;
  }
  if (!send_paced(sent, length)) return;
  // A cut body goes without the last chunk, or the client would take it as complete.
  if (reply.chunked && !cut && !send_all(fd, "0\r\n\r\n")) return;
  ::shutdown(fd, SHUT_WR);
}

}  // namespace palomir::test
