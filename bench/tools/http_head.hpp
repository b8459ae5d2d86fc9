// The head of an HTTP/1.1 message as the benchmark peers need it: the start
// line, the status of a reply, the body's length and the two request headers
// that change how a body is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace bench {

// A head larger than this is refused: every peer measured sends a few hundred bytes.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;

struct HttpHead {
  std::string start_line;
  int status = 0;  // replies only
  std::optional<std::uint64_t> content_length;
  bool expects_continue = false;
  bool chunked = false;
};

// Where the head in `bytes` ends (past its blank line), if it is complete.
std::optional<std::size_t> head_end(std::string_view bytes);

// Parses a complete head, the blank line included; `reply` reads a status code
// from the start line.
palomir::Result<HttpHead> parse_head(std::string_view head, bool reply);

// Reads from `fd` into `buffer` until a whole head arrived; the head is parsed
// and the bytes past it stay at the front of `buffer`, their count in `extra`.
struct ReadHead {
  HttpHead head;
  std::size_t extra = 0;
};
palomir::Result<ReadHead> read_head(int fd, char* buffer, std::size_t capacity, bool reply);

}  // namespace bench
