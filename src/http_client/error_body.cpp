/*
 * Bounds how much of an error answer is held, then turns those bytes into readable text.
 */
#include "http_client/error_body.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace palomir {

bool ErrorBody::append(std::string_view piece) {
  // The min keeps the subtraction from wrapping. With a cap of 10 and 8 bytes held, a 5-byte piece
  // adds 2 and returns false.
  const std::size_t room = cap_ - std::min(bytes_.size(), cap_);
  bytes_.append(piece.substr(0, room));
  if (piece.size() > room) capped_ = true;
  return piece.size() <= room;
}

std::string error_reason(std::string_view body) {
  const std::string text = utf8::lossy(body);
  const Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_object() && parsed.contains("message") && parsed["message"].is_string()) {
    std::string message = parsed["message"].get<std::string>();
    if (!utf8::trim(message).empty()) return message;
  }
  return utf8::trim(text);
}

}  // namespace palomir
