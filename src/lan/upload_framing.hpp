// How a LAN upload's body is framed: raw or multipart/form-data with one file
// part, and where a resumed upload starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace palomir {

// The boundary of a multipart/form-data Content-Type, or nothing (a raw body).
std::optional<std::string> multipart_boundary(const std::optional<std::string>& content_type);

struct UploadContentRange {
  std::uint64_t start = 0;
  std::uint64_t total = 0;
  bool operator==(const UploadContentRange&) const = default;
};

// "bytes <start>-<end>/<total>": start and total; the end is not read.
std::optional<UploadContentRange> parse_upload_content_range(std::string_view value);

// "--" + boundary + "\r\n" and "\r\n--" + boundary + "--\r\n".
std::string multipart_opening_line(std::string_view boundary);
std::string multipart_closing(std::string_view boundary);

}  // namespace palomir
