// The one byte range that a LAN download honours. Anything it cannot serve
// exactly (several ranges, a start past the end, bad syntax) means the whole
// file with 200; the server never answers 416.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace palomir {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive; start <= end < file size
  bool operator==(const ByteRange&) const = default;
};

std::optional<ByteRange> parse_byte_range(std::string_view value, std::uint64_t file_size);

}  // namespace palomir
