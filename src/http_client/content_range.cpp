/*
 * Cuts a single number out of a Content-Range value by finding the delimiter beside it, and gives
 * nothing when the header, the delimiter or a valid number is missing.
 */
#include "http_client/content_range.hpp"

#include <string_view>

#include "base/ascii.hpp"

namespace palomir {
namespace {

constexpr std::string_view kUnit = "bytes ";

bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

}  // namespace

std::optional<std::uint64_t> content_range_start(const std::optional<std::string>& value) {
  if (!value || !value->starts_with(kUnit)) return std::nullopt;
  const std::string_view rest = std::string_view(*value).substr(kUnit.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return ascii::parse_decimal_u64(rest.substr(0, dash), ascii::LeadingPlus::Allowed);
}

std::optional<std::uint64_t> content_range_total(const std::optional<std::string>& value) {
  if (!value || !visible_ascii(*value)) return std::nullopt;
  const auto slash = value->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return ascii::parse_decimal_u64(std::string_view(*value).substr(slash + 1), ascii::LeadingPlus::Allowed);
}

}  // namespace palomir
