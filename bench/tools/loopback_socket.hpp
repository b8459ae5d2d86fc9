// TCP on 127.0.0.1 for the benchmark peers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace bench {

// `what` followed by the text of errno.
std::string sys_text(std::string_view what);

palomir::Result<palomir::unique_fd> connect_loopback(std::uint16_t port);

struct Listener {
  palomir::unique_fd fd;
  std::uint16_t port = 0;
};
// A listener on a free port of 127.0.0.1.
palomir::Result<Listener> listen_loopback();

palomir::Status write_all(int fd, std::string_view bytes);

// Reads up to `capacity` bytes; 0 at the end of the stream.
palomir::Result<std::size_t> read_some(int fd, char* buffer, std::size_t capacity);

// Parses a decimal TCP port.
palomir::Result<std::uint16_t> parse_port(std::string_view text);

}  // namespace bench
