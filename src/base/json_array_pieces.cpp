#include "base/json_array_pieces.hpp"

namespace palomir {

std::vector<std::string> json_array_pieces(std::string_view text, std::size_t piece_bytes) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return {std::string(text)};
  std::vector<std::string> pieces;
  // The elements of the current piece run from `from` to the comma at depth 1 that ends one.
  std::size_t from = 1;
  int depth = 0;
  bool in_string = false;
  const auto close_piece = [&](std::size_t end) {
    std::string piece;
    piece.reserve(end - from + 2);
    piece += '[';
    piece.append(text, from, end - from);
    piece += ']';
    pieces.push_back(std::move(piece));
    from = end + 1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;  // the escaped character never ends the string
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[': case '{': ++depth; break;
      case ']': case '}': --depth; break;
      case ',':
        if (depth == 1 && i - from >= piece_bytes) close_piece(i);
        break;
      default: break;
    }
  }
  close_piece(text.size() - 1);
  return pieces;
}

}  // namespace palomir
