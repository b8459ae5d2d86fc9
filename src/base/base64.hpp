// Standard Base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace palomir {

// Always padded; the empty input gives the empty text.
std::string base64_encode(std::string_view bytes);

// Strict: only alphabet characters and the canonical padding, a length that is
// a multiple of 4, and zero unused bits in the last symbol. Nothing otherwise.
std::optional<std::string> base64_decode(std::string_view text);

// Symbols decoded at a time by base64_decode_pieces: a mebibyte of text, 768 KiB of bytes.
inline constexpr std::size_t kBase64PieceSymbols = 1024 * 1024;

// What decoding in pieces came to: the text was not strict Base64 (the pieces taken
// before it showed stand), `take` answered an error number, or neither.
struct Base64PiecesResult {
  bool invalid = false;
  int take_error = 0;
};

// Decodes `text` as strictly as base64_decode, handing the bytes of each
// kBase64PieceSymbols symbols to `take` in order instead of making the whole result:
// a file's Base64 is written as it is decoded. `take` answers 0, or an error number
// that stops the decoding.
Base64PiecesResult base64_decode_pieces(std::string_view text, const std::function<int(std::string_view)>& take);

}  // namespace palomir
