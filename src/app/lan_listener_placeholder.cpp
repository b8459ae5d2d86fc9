/*
 * Sets up the socket on the calling thread, so failures reach the caller as errors, then hands it
 * to a detached accept thread.
 */
#include "app/lan_listener_placeholder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"

namespace palomir {
namespace {

// Pause after a failed accept (e.g. out of descriptors) so the loop does not spin.
constexpr std::chrono::milliseconds kAcceptBackoff{100};

void close_every_connection(unique_fd listener) {
  for (;;) {
    // The accepted descriptor closes at the end of each pass, which drops the peer.
    unique_fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn && errno != EINTR) std::this_thread::sleep_for(kAcceptBackoff);
  }
}

}  // namespace

Result<std::uint16_t> start_placeholder_lan_listener(AppState&) {
  unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Error{with_sys_error(kLanBindFailed, errno)};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets bind pick a free port; getsockname below writes the chosen one back into addr.
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), SOMAXCONN) != 0)
    return Error{with_sys_error(kLanBindFailed, errno)};
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return Error{with_sys_error(kLanPortFailed, errno)};
  // The thread takes over fd, which would otherwise close the listener on return.
  std::thread(close_every_connection, std::move(fd)).detach();
  return ntohs(addr.sin_port);
}

}  // namespace palomir
