// A LanConnection over bytes in memory: the whole request arrives in small,
// unevenly sized reads of 1, 2, ... `cycle` bytes and again (so line ends fall
// across read boundaries), and the reply is collected.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "lan/lan_connection.hpp"

namespace palomir::test {

class MemoryConnection : public LanConnection {
 public:
  explicit MemoryConnection(std::string_view input, std::size_t cycle = 13)
      : input_(input), cycle_(cycle) {}

  std::optional<sockaddr_storage> peer_address() override {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_storage s{};
    std::memcpy(&s, &a, sizeof a);
    return s;
  }
  void set_read_deadline(std::optional<Clock::time_point>) override {}
  Result<std::size_t> read_some(char* out, std::size_t n) override {
    const std::size_t k = std::min({n, input_.size() - pos_, 1 + reads_++ % cycle_});
    std::memcpy(out, input_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  Status write_all(std::string_view bytes) override {
    output.append(bytes);
    return {};
  }
  Result<std::size_t> send_file(int fd, std::uint64_t offset, std::size_t count) override {
    std::string buf(count, '\0');
    const ssize_t n = ::pread(fd, buf.data(), count, static_cast<off_t>(offset));
    if (n < 0) return Error{"pread failed"};
    output.append(buf.data(), static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
  }
  void finish() override { finished = true; }

  std::string output;
  bool finished = false;

 private:
  std::string_view input_;
  std::size_t cycle_;
  std::size_t pos_ = 0;
  std::size_t reads_ = 0;
};

}  // namespace palomir::test
