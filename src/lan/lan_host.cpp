/*
 * Lets the kernel choose the local address: a datagram socket bound to no particular address is
 * connected toward the probe address, and getsockname then reads what was filled in. The probe
 * address is shared by the whole process behind a mutex.
 */
#include "lan/lan_host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>

#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"

namespace palomir {
namespace {

constexpr std::uint16_t kProbePort = 80;

std::mutex probe_mutex;
std::string probe_address = kLanProbeAddress;

// Returns a copy, so the text stays valid while another thread sets a new address.
std::string current_probe_address() {
  std::lock_guard lock(probe_mutex);
  return probe_address;
}

}  // namespace

void set_lan_probe_address(const std::string& ipv4) {
  std::lock_guard lock(probe_mutex);
  probe_address = ipv4;
}

Result<std::string> detect_lan_host() {
  unique_fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // When the socket could not be created, bind is skipped and errno still holds the cause.
  if (!sock || ::bind(sock.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
    return Error{with_sys_error("网络检测失败：", errno)};

  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(kProbePort);
  // inet_pton answers 0 for malformed text without setting errno, so EINVAL is given by hand.
  if (::inet_pton(AF_INET, current_probe_address().c_str(), &probe.sin_addr) != 1)
    return Error{with_sys_error("局域网地址检测失败：", EINVAL)};
  // On a datagram socket this only fixes the route and the local address.
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&probe), sizeof probe) != 0)
    return Error{with_sys_error("局域网地址检测失败：", errno)};

  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0)
    return Error{with_sys_error("本机地址读取失败：", errno)};
  char text[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
  return std::string(text);
}

}  // namespace palomir
