/*
 * Turns a range value into one inclusive range clamped to the file, or into nothing. The checks
 * come before the arithmetic they protect.
 */
#include "lan/byte_range.hpp"

#include <string>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace palomir {

std::optional<ByteRange> parse_byte_range(std::string_view value, std::uint64_t file_size) {
  // An empty file has no last byte, and file_size - 1 would wrap around.
  if (file_size == 0) return std::nullopt;
  const std::string trimmed = utf8::trim(value);
  std::string_view v = trimmed;
  constexpr std::string_view kUnit = "bytes=";
  if (!v.starts_with(kUnit)) return std::nullopt;
  v.remove_prefix(kUnit.size());
  if (v.find(',') != std::string_view::npos) return std::nullopt;
  const std::size_t dash = v.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first_text = v.substr(0, dash);
  const std::string_view last_text = v.substr(dash + 1);

  if (!first_text.empty()) {
    const auto first = ascii::parse_decimal_u64(first_text, ascii::LeadingPlus::Allowed);
    if (!first || *first >= file_size) return std::nullopt;
    // In a file of 1000 bytes, 500-4000 ends at 999, and so does a last number that does not
    // parse.
    const std::uint64_t last = ascii::parse_decimal_u64(last_text, ascii::LeadingPlus::Allowed).value_or(file_size - 1);
    const std::uint64_t end = std::min(last, file_size - 1);
    if (end < *first) return std::nullopt;
    return ByteRange{*first, end};
  }
  // Without a first number, the last one counts bytes from the end: of 1000 bytes, -200 gives 800
  // to 999 and -5000 the whole file.
  const auto suffix = ascii::parse_decimal_u64(last_text, ascii::LeadingPlus::Allowed);
  if (!suffix || *suffix == 0) return std::nullopt;
  return ByteRange{*suffix >= file_size ? 0 : file_size - *suffix, file_size - 1};
}

}  // namespace palomir
