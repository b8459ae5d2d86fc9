// Reads a request head from a connection as its bytes arrive, in pieces of any
// size: the accept loop, the socket loop, the table tests and the fuzzer all go
// through it.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.hpp"
#include "lan/lan_connection.hpp"
#include "lan/lan_request_head.hpp"

namespace palomir {

// Received per read while a head arrives.
inline constexpr std::size_t kHeadReadChunk = 8 * 1024;

// A head parsed again as its bytes arrive, but only when the new bytes can
// change the outcome: a line ended, the stream ended, or the request line grew
// past its bound. A head trickled a byte at a time is not parsed whole for
// every byte.
class HeadProgress {
 public:
  // The parse of `bytes`, all received so far; NeedMore while it is not worth
  // parsing again, with in_request_line telling which read error applies.
  LanHeadParse update(std::string_view bytes, bool end_of_stream);

 private:
  std::size_t parsed_at_ = std::string_view::npos;
};

// What a head gathered until its time ran out comes to: the head, its
// failure, or, still incomplete, the time-out a reader would have met.
Result<LanRequestHead> gathered_head(LanHeadParse parse);

// Reads until the head is complete or has failed; bytes after it stay buffered
// in `reader` as the start of the body.
Result<LanRequestHead> read_request_head(ConnectionReader& reader);

}  // namespace palomir
