#include "loopback_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace bench {
namespace {

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// Reads errno, so it must run before another call can change it.
std::string sys_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

palomir::Result<palomir::unique_fd> connect_loopback(std::uint16_t port) {
  palomir::unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return palomir::Error{sys_text("socket")};
  const sockaddr_in address = loopback_address(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return palomir::Error{sys_text("connect to 127.0.0.1:" + std::to_string(port))};
  return fd;
}

palomir::Result<Listener> listen_loopback() {
  palomir::unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return palomir::Error{sys_text("socket")};
  // Port 0 lets the kernel pick a free port; getsockname below overwrites `address` with the one
  // it chose.
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return palomir::Error{sys_text("bind")};
  if (::listen(fd.get(), SOMAXCONN) != 0) return palomir::Error{sys_text("listen")};
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return palomir::Error{sys_text("getsockname")};
  return Listener{std::move(fd), ntohs(address.sin_port)};
}

// write may take only part of the bytes: if it takes 4 of 10, the view shrinks to the last 6 and
// the loop goes on. Empty input succeeds without a call.
palomir::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return palomir::Error{sys_text("write")};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// One successful read is enough, so the result may be shorter than `capacity`; only an interrupted
// call is repeated.
palomir::Result<std::size_t> read_some(int fd, char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return palomir::Error{sys_text("read")};
  }
}

palomir::Result<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The 16-bit type makes 65536 fail as out of range, `end` catches text such as "80x", and 0 is
  // refused because it names no port to connect to.
  if (ec != std::errc{} || end != text.data() + text.size() || port == 0)
    return palomir::Error{"not a port: " + std::string(text)};
  return port;
}

}  // namespace bench
