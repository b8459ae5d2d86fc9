/*
 * Extracts the start offset and total from a Content-Range value, giving nothing when the unit, a
 * separator or either number is missing.
 */
#include "lan/upload_content_range.hpp"

#include <string>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace palomir {

std::optional<UploadContentRange> parse_upload_content_range(std::string_view value) {
  const std::string trimmed = utf8::trim(value);
  std::string_view v = trimmed;
  constexpr std::string_view kUnit = "bytes ";
  if (!v.starts_with(kUnit)) return std::nullopt;
  v.remove_prefix(kUnit.size());
  const std::size_t slash = v.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view positions = v.substr(0, slash);
  const std::size_t dash = positions.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // "bytes 100-199/500" gives start 100 and total 500. The text between dash and slash is skipped,
  // and start is not compared with total here.
  const auto start = ascii::parse_decimal_u64(positions.substr(0, dash), ascii::LeadingPlus::Allowed);
  const auto total = ascii::parse_decimal_u64(v.substr(slash + 1), ascii::LeadingPlus::Allowed);
  if (!start || !total) return std::nullopt;
  return UploadContentRange{*start, *total};
}

}  // namespace palomir
