// Standard Base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace palomir {

// Always padded; the empty input gives the empty text.
std::string base64_encode(std::string_view bytes);

// Strict: only alphabet characters and the canonical padding, a length that is
// a multiple of 4, and zero unused bits in the last symbol. Nothing otherwise.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace palomir
