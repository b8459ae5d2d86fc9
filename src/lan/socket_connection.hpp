// A LanConnection over an accepted TCP socket, with the server's time-outs.
#pragma once

#include <chrono>

#include "base/unique_fd.hpp"
#include "lan/lan_connection.hpp"

namespace palomir {

// After the reply, input still arriving is read and dropped for at most this
// long and this many bytes, so that closing does not reset the connection
// before the peer has read the reply.
inline constexpr std::chrono::milliseconds kDrainTimeout{2'000};
inline constexpr std::size_t kMaxDrainBytes = 8 * 1024 * 1024;

class SocketConnection : public LanConnection {
 public:
  SocketConnection(unique_fd socket, std::chrono::milliseconds io_timeout);

  std::optional<sockaddr_storage> peer_address() override;
  void set_read_deadline(std::optional<Clock::time_point> deadline) override;
  Result<std::size_t> read_some(char* out, std::size_t n) override;
  Status write_all(std::string_view bytes) override;
  Result<std::size_t> send_file(int fd, std::uint64_t offset, std::size_t count) override;
  void finish() override;

 private:
  void set_receive_timeout(std::chrono::microseconds timeout);

  unique_fd socket_;
  std::chrono::milliseconds io_timeout_;
  std::optional<Clock::time_point> deadline_;
  bool corked_ = false;
};

}  // namespace palomir
