#include "app/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/file_io.hpp"
#include "base/sys_error.hpp"
#include "state/config_dir.hpp"

namespace palomir {
namespace fs = std::filesystem;
namespace {

// The one byte that acknowledges a hand-over.
constexpr char kAck = '!';
// How long the second launch waits between attempts while the primary starts.
constexpr std::chrono::milliseconds kRetryDelay{50};
// How long the second launch waits for the acknowledgement of one connection.
constexpr int kAckTimeoutMs = 2000;

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(addr.sun_path))
    return Error{"单实例套接字路径过长：" + text};
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

Result<unique_fd> listen_at(const fs::path& path) {
  TRY_ASSIGN(const sockaddr_un addr, socket_address(path));
  unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return Error{with_sys_error("单实例套接字创建失败：", errno)};
  // A socket file left by a primary that died is stale: the lock is ours now.
  ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), 8) != 0)
    return Error{with_sys_error("单实例套接字监听失败：", errno)};
  return fd;
}

// One attempt: connect, then wait for the acknowledgement.
bool handed_over(const sockaddr_un& addr) {
  unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  pollfd p{fd.get(), POLLIN, 0};
  if (::poll(&p, 1, kAckTimeoutMs) != 1) return false;
  char c = 0;
  return ::read(fd.get(), &c, 1) == 1 && c == kAck;
}

}  // namespace

fs::path instance_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return runtime;
  return config_dir();
}

Result<InstanceGuard> claim_single_instance(const fs::path& dir, std::string_view name) {
  if (const int err = make_directories(dir); err != 0)
    return Error{with_sys_error("单实例目录创建失败：", err)};
  InstanceGuard guard;
  const fs::path lock_path = dir / (std::string(name) + ".lock");
  guard.socket_path = dir / (std::string(name) + ".sock");
  guard.lock.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!guard.lock) return Error{with_sys_error("单实例锁文件打开失败：", errno)};
  if (::flock(guard.lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return Error{with_sys_error("单实例锁定失败：", errno)};
    guard.role = InstanceRole::Secondary;
    guard.lock.reset();
    return guard;
  }
  TRY_ASSIGN(guard.listener, listen_at(guard.socket_path));
  return guard;
}

Status ask_primary_to_show(const fs::path& socket_path, std::chrono::milliseconds patience) {
  TRY_ASSIGN(const sockaddr_un addr, socket_address(socket_path));
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (handed_over(addr)) return {};
    if (std::chrono::steady_clock::now() >= deadline)
      return Error{"the running instance did not answer at " + socket_path.string()};
    std::this_thread::sleep_for(kRetryDelay);
  }
}

int take_show_requests(int listener) {
  int taken = 0;
  for (;;) {
    unique_fd conn(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!conn) {
      if (errno == EINTR) continue;
      return taken;
    }
    // A fresh socket's buffer always takes one byte; a peer that already left
    // is no reason to skip the request.
    (void)::send(conn.get(), &kAck, 1, MSG_NOSIGNAL);
    ++taken;
  }
}

}  // namespace palomir
