// A LAN server on 127.0.0.1 inside the test process, with tokens registered
// through the real command table, and raw-socket and curl clients for it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "base/unique_fd.hpp"
#include "lan/lan_server.hpp"
#include "support/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace palomir::test {

struct LanReply {
  int status = 0;  // 0: no status line
  std::string head;
  std::string body;
  std::string header(std::string_view name) const;
};

LanReply parse_reply(const std::string& raw);

// What arrived on `fd` until the peer closed it or `until` came.
struct ReadToClose {
  std::string bytes;
  bool closed = false;  // the peer closed (or reset) the connection by `until`
};
ReadToClose read_until_closed(int fd, std::chrono::steady_clock::time_point until);

// A connection to 127.0.0.1:port from `from`, another loopback address when a
// test needs a second peer; throws when there is none.
unique_fd connect_loopback(std::uint16_t port, const char* from = "127.0.0.1");
// Sends all of `bytes`; false when the peer stopped taking them.
bool send_all(int fd, std::string_view bytes);

// Sends `request` to 127.0.0.1:port, optionally closes the sending side, and
// reads until the server closes (at most `wait`).
std::string raw_exchange(std::uint16_t port, const std::string& request, bool close_sending = true,
                         std::chrono::milliseconds wait = std::chrono::seconds(10));

// The same in two steps: sends `first`, calls `between` while the server
// waits for the rest, then sends `rest`.
std::string raw_exchange_paused(std::uint16_t port, const std::string& first, const std::function<void()>& between,
                                const std::string& rest, bool close_sending = true,
                                std::chrono::milliseconds wait = std::chrono::seconds(10));

// Runs a shell command and answers its standard output.
std::string run_shell(const std::string& command);

// A folder "share" authorised in a runner whose state is served on loopback.
// The runner lives for the whole test program, since connection threads may
// still hold its host when a test ends.
class LoopbackServer {
 public:
  explicit LoopbackServer(LanServerLimits limits = {});
  CommandRunner& runner() { return *runner_; }
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& share() const { return share_; }
  const std::string& root_id() const { return root_id_; }
  TempDir& dir() { return dir_; }

  // Registers `token` for the relative path; answers the command's outcome.
  Answer reg(const std::string& token, const std::string& direction, const std::string& relative_path,
             const Json& extra = Json::object(), std::uint64_t channel = 1);
  std::string url(const std::string& token) const;

 private:
  TempDir dir_;
  CommandRunner* runner_;
  std::filesystem::path share_;
  std::string root_id_;
  std::uint16_t port_ = 0;
};

}  // namespace palomir::test
