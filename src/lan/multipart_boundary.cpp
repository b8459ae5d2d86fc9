/*
 * Finds the boundary by walking the semicolon-separated pieces of a Content-Type, and builds from
 * it the opening and closing sequences that an upload's body is compared with.
 */
#include "lan/multipart_boundary.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace palomir {
namespace {

std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> multipart_boundary(const std::optional<std::string>& content_type) {
  if (!content_type || !ascii::starts_with_ignoring_case(*content_type, "multipart/form-data")) return std::nullopt;
  std::string_view rest = *content_type;
  while (true) {
    const std::size_t semi = rest.find(';');
    const std::string piece = utf8::trim(rest.substr(0, semi));
    const std::size_t eq = piece.find('=');
    // The equals sign must sit at index 8, right after the eight letters of the name, so "boundary
    // =x" and "xboundary=x" are both passed over.
    if (eq != std::string::npos && eq == 8 && ascii::starts_with_ignoring_case(piece, "boundary")) {
      const std::string value = utf8::trim(std::string_view(piece).substr(eq + 1));
      const std::string_view boundary = trim_quotes(value);
      // An empty value, such as boundary="", does not end the search; a later piece may still
      // supply one.
      if (!boundary.empty()) return std::string(boundary);
    }
    if (semi == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semi + 1);
  }
}

std::string multipart_opening_line(std::string_view boundary) {
  return "--" + std::string(boundary) + "\r\n";
}

std::string multipart_closing(std::string_view boundary) {
  return "\r\n--" + std::string(boundary) + "--\r\n";
}

}  // namespace palomir
