// The one number syntax of the LAN protocol's headers: decimal digits with at
// most one leading "+", fitting in 64 bits unsigned.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace palomir {

// The value of `text`, or nothing for an empty text, a sign alone, any other
// character (blanks included) or overflow.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace palomir
