/*
 * Serves the stored routes from one background thread, which takes connections one after the other
 * and closes each after its answer. Both waits, for a connection and for request bytes, are short
 * polls, so the stop flag set by the destructor is noticed soon. The mutex guards the routes and
 * the recorded targets, which the test's thread and the server's thread share.
 */
#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace palomir::test {
namespace {

constexpr int kPollMillis = 50;           // how often the loops look at the stop flag
constexpr int kRequestWaitMillis = 5000;  // a client that sends nothing is dropped
constexpr std::size_t kMaxRequestBytes = 16 * 1024;

// A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that has
// gone into an error return, where SIGPIPE would end the whole test program.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

LoopbackServer::LoopbackServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("loopback server could not listen");
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  // The thread still polls the listening socket until it has ended, so the join comes before the
  // close.
  thread_.join();
  ::close(listen_fd_);
}

void LoopbackServer::route(const std::string& target, Route route) {
  std::lock_guard lock(mutex_);
  routes_[target] = std::move(route);
}

std::string LoopbackServer::url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<std::string> LoopbackServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kPollMillis) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    ::close(fd);
  }
}

void LoopbackServer::answer(int fd) {
  std::string request;
  // Each round counts 50 ms, even one that brought data at once, so a request gets at most 101
  // rounds.
  for (int waited = 0; request.find("\r\n\r\n") == std::string::npos; waited += kPollMillis) {
    if (stop_ || waited > kRequestWaitMillis || request.size() > kMaxRequestBytes) return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMillis) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
  }
  // For "GET /a?x=1 HTTP/1.1" start is 4 and the next blank is at 10, which gives "/a?x=1".
  const std::size_t start = request.find(' ') + 1;
  const std::string target = request.substr(start, request.find(' ', start) - start);
  Route route{404, "not found", true};
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(target);
    // The route is copied under the lock, so a slow client does not hold up route() or requests()
    // while the answer is sent.
    if (const auto it = routes_.find(target); it != routes_.end()) route = it->second;
  }
  std::string head = "HTTP/1.1 " + std::to_string(route.status) + " Status\r\nConnection: close\r\n";
  if (route.declare_length) head += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
  send_all(fd, head + "\r\n");
  send_all(fd, route.body);
}

}  // namespace palomir::test
