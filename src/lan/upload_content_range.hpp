// Where a resumed LAN upload starts: the Content-Range of its request.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace palomir {

struct UploadContentRange {
  std::uint64_t start = 0;
  std::uint64_t total = 0;
  bool operator==(const UploadContentRange&) const = default;
};

// "bytes <start>-<end>/<total>": start and total; the end is not read.
std::optional<UploadContentRange> parse_upload_content_range(std::string_view value);

}  // namespace palomir
