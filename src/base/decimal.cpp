/*
 * Builds the value digit by digit and gives nothing at the first character or overflow that rules
 * it out.
 */
#include "base/decimal.hpp"

#include <limits>

namespace palomir {

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps: digit 5 allows up to 1844674407370955161, digit
    // 6 one less.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace palomir
