// The boundary of a multipart/form-data upload body (one file part), read
// from its Content-Type, and the lines it frames the part with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace palomir {

// The boundary of a multipart/form-data Content-Type, or nothing (a raw body).
std::optional<std::string> multipart_boundary(const std::optional<std::string>& content_type);

// "--" + boundary + "\r\n" and "\r\n--" + boundary + "--\r\n".
std::string multipart_opening_line(std::string_view boundary);
std::string multipart_closing(std::string_view boundary);

}  // namespace palomir
