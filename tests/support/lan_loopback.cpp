/*
 * Starts the LAN server on the loopback address inside the test process and talks to it over raw
 * sockets. LoopbackServer authorises a share folder, binds, records the port and starts the accept
 * thread; reg then registers tokens through the command dispatcher and url names them. The
 * exchange helpers connect, send, optionally close the sending side, and collect bytes until the
 * server closes or the time is up; parse_reply splits such bytes into status, head and body.
 */
#include "support/lan_loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <stdexcept>

#include "base/unique_fd.hpp"
#include "lan/lan_host.hpp"
#include "support/file_tree.hpp"

namespace palomir::test {

// The leading CRLF ties the name to the start of a line, and the case has to match exactly. A
// missing header and an empty one both read as "".
std::string LanReply::header(std::string_view name) const {
  const std::string key = "\r\n" + std::string(name) + ": ";
  const std::size_t at = head.find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

LanReply parse_reply(const std::string& raw) {
  LanReply r;
  const std::size_t end = raw.find("\r\n\r\n");
  // A reply that is malformed or cut off before the blank line comes back as a default LanReply,
  // not as an exception.
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return r;
  r.status = std::stoi(raw.substr(9, 3));
  r.head = raw.substr(0, end + 2);
  r.body = raw.substr(end + 4);
  return r;
}

ReadToClose read_until_closed(int fd, std::chrono::steady_clock::time_point until) {
  ReadToClose out;
  char buf[65536];
  while (true) {
    // `until` is a fixed moment, so a server that trickles bytes cannot stretch the wait. The cast
    // cuts off fractions: less than 1 ms left counts as time up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // 0 is an orderly close and a negative result an error such as a reset; both count as closed,
    // while running out of time does not set it.
    if (n <= 0) {
      out.closed = true;
      return out;
    }
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
}

unique_fd connect_loopback(std::uint16_t port, const char* from) {
  unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in source{};
  source.sin_family = AF_INET;
  // The port is chosen at connect time, per destination: thousands of
  // reopened connections do not run out of ports.
  const int defer_port = 1;
  ::setsockopt(fd.get(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &defer_port, sizeof defer_port);
  // Linux treats the whole 127 block as local, so `from` can make the connection appear to come
  // from another client address.
  if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)
    throw std::runtime_error("bind");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing to a closed
    // connection into an error; without it SIGPIPE would by default end the test program.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string raw_exchange(std::uint16_t port, const std::string& request, bool close_sending,
                         std::chrono::milliseconds wait) {
  return raw_exchange_paused(port, request, {}, "", close_sending, wait);
}

std::string raw_exchange_paused(std::uint16_t port, const std::string& first, const std::function<void()>& between,
                                const std::string& rest, bool close_sending, std::chrono::milliseconds wait) {
  const unique_fd fd = connect_loopback(port);
  // A server that refuses early may close before all is sent; what it answered is read all the same.
  send_all(fd.get(), first);
  // raw_exchange passes an empty function, and calling that would throw.
  if (between) between();
  send_all(fd.get(), rest);
  // Shuts down only the sending side: the server sees the end of the request while the reply can
  // still be read.
  if (close_sending) ::shutdown(fd.get(), SHUT_WR);
  return read_until_closed(fd.get(), std::chrono::steady_clock::now() + wait).bytes;
}

std::string run_shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

LoopbackServer::LoopbackServer(LanServerLimits limits) : runner_(new CommandRunner()) {
  set_lan_probe_address("127.0.0.1");
  std::filesystem::create_directories(dir_ / "share");
  root_id_ = authorise_folder(runner_->state, dir_ / "share", "share");
  share_ = root_id_;
  auto bound = bind_lan_listener("127.0.0.1");
  if (!bound) throw std::runtime_error(bound.error());
  port_ = bound.value().port;
  // Set before the accept thread starts, so that connections are handled with the port already in
  // the state.
  runner_->state.lan_port = port_;
  start_lan_accept_thread(std::move(bound.value().fd), runner_->state, limits);
}

Answer LoopbackServer::reg(const std::string& token, const std::string& direction,
                           const std::string& relative_path, const Json& extra, std::uint64_t channel) {
  Json r = {{"token", token}, {"direction", direction}, {"rootId", root_id_}, {"relativePath", relative_path}};
  // Applied last, so a key in `extra` replaces the one of the same name above.
  r.update(extra);
  return runner_->call("register_lan_transfer_token",
                       Json{{"registration", r}, {"onProgress", "__CHANNEL__:" + std::to_string(channel)}});
}

std::string LoopbackServer::url(const std::string& token) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/lan-transfer/" + token;
}

}  // namespace palomir::test
