// One accepted LAN connection as the request handling sees it, so that the
// same handling runs over a socket, in table tests and under the fuzzer; and
// the buffered reader through which head and body are read.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace palomir {

class LanConnection {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~LanConnection() = default;

  // The peer's address, or nothing when it cannot be read.
  virtual std::optional<sockaddr_storage> peer_address() = 0;
  // While set, every read ends by this instant (the head's time-out); unset,
  // each read waits for at most the per-read time-out.
  virtual void set_read_deadline(std::optional<Clock::time_point> deadline) = 0;
  // At most `n` bytes; 0 at the end of the stream. Errors carry the cause text.
  virtual Result<std::size_t> read_some(char* out, std::size_t n) = 0;
  virtual Status write_all(std::string_view bytes) = 0;
  // Sends up to `count` bytes of the open file `fd` from `offset`; 0 when the
  // file holds no byte there any more.
  virtual Result<std::size_t> send_file(int fd, std::uint64_t offset, std::size_t count) = 0;
  // The reply is complete: nothing more is written. Input still arriving is
  // drained briefly so that the peer receives the reply instead of a reset.
  virtual void finish() = 0;
};

// Reads a connection through one buffer: bytes that arrived with the head
// belong to the body.
class ConnectionReader {
 public:
  explicit ConnectionReader(LanConnection& connection) : connection_(connection) {}
  // Starts with `received`, bytes read from the connection before, and with
  // the end of the stream already seen when `ended`.
  ConnectionReader(LanConnection& connection, std::string received, bool ended)
      : connection_(connection), buffer_(std::move(received)), eof_(ended) {}

  LanConnection& connection() { return connection_; }

  // Bytes received but not consumed yet.
  std::string_view buffered() const { return std::string_view(buffer_).substr(pos_); }
  void consume(std::size_t n) { pos_ += n; }
  bool at_end_of_stream() const { return eof_; }

  // Receives up to `n` more bytes into the buffer; false at the end of the stream.
  Result<bool> fill(std::size_t n);

  // Up to `n` bytes: buffered ones first, then straight from the connection.
  Result<std::size_t> read(char* out, std::size_t n);

  // One line up to and including its line feed, or what is left at the end of
  // the stream (empty when nothing is). A line that grows past `max_bytes`
  // without a line feed fails with `too_long` as its cause.
  Result<std::string> read_line(std::size_t max_bytes, std::string_view too_long);

 private:
  void compact();

  LanConnection& connection_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

}  // namespace palomir
