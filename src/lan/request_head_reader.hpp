// Reads a request head from a connection as its bytes arrive, in pieces of any
// size: the socket loop, the table tests and the fuzzer all go through it.
#pragma once

#include "base/result.hpp"
#include "lan/lan_connection.hpp"
#include "lan/lan_request_head.hpp"

namespace palomir {

// Reads until the head is complete or has failed; bytes after it stay buffered
// in `reader` as the start of the body.
Result<LanRequestHead> read_request_head(ConnectionReader& reader);

}  // namespace palomir
