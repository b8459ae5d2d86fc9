// Request heads read the way the LAN server reads them: through the streaming
// head reader over a connection that delivers the bytes in uneven pieces.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "lan/lan_request_head.hpp"

namespace palomir::test {

// The piece cycles each row is read in: pieces of 1, 2, ... cycle bytes, then again.
inline constexpr std::size_t kPieceCycles[] = {1, 2, 5, 13};

// Reads `bytes` through read_request_head, in pieces of 1 .. `cycle` bytes.
Result<LanRequestHead> read_head_in_pieces(std::string_view bytes, std::size_t cycle);

// A request head that carries one header line "<name>: <value>", or none when
// `value` is nothing.
std::string head_with_header(std::string_view name, const std::optional<std::string>& value);

}  // namespace palomir::test
