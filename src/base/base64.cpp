#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace palomir {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> v{};
  for (auto& x : v) x = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = i;
  return v;
}
constexpr std::array<std::uint8_t, 256> kValues = make_values();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.resize((bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0, o = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out[o++] = kAlphabet[n >> 18];
    out[o++] = kAlphabet[(n >> 12) & 63];
    out[o++] = kAlphabet[(n >> 6) & 63];
    out[o++] = kAlphabet[n & 63];
  }
  if (const std::size_t rest = bytes.size() - i) {
    const std::uint32_t n = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
    out[o++] = kAlphabet[n >> 18];
    out[o++] = kAlphabet[(n >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

namespace {

// The symbols of `text` before its padding, when its length is a multiple of 4.
std::size_t symbols_before_padding(std::string_view text) {
  if (text.empty() || text.back() != '=') return text.size();
  return text.size() - (text[text.size() - 2] == '=' ? 2 : 1);
}

// The bytes `text` decodes to, when its length is a multiple of 4. Six bits a symbol;
// the bits of a last, partial byte are left over.
std::size_t decoded_size(std::string_view text) { return symbols_before_padding(text) * 6 / 8; }

// Decodes `text`, whose length is a multiple of 4, into decoded_size(text) bytes at
// `out`; false when a symbol is not of the alphabet, padding is out of place or the
// unused bits of the last symbol are set.
bool decode_to(std::string_view text, unsigned char* o) {
  const std::size_t symbols = symbols_before_padding(text);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  // Four symbols make three bytes; a value above 63 (kInvalid) in any of them
  // shows in their union.
  for (; i + 4 <= symbols; i += 4, o += 3) {
    const std::uint32_t a = kValues[in[i]], b = kValues[in[i + 1]], c = kValues[in[i + 2]], d = kValues[in[i + 3]];
    if ((a | b | c | d) > 63) return false;
    const std::uint32_t n = (a << 18) | (b << 12) | (c << 6) | d;
    o[0] = static_cast<unsigned char>(n >> 16);
    o[1] = static_cast<unsigned char>(n >> 8);
    o[2] = static_cast<unsigned char>(n);
  }
  // Before the padding: two symbols make one byte and four spare bits, three
  // make two bytes and two spare bits. Spare bits must be zero.
  if (const std::size_t rest = symbols - i) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < rest; ++k) {
      const std::uint32_t v = kValues[in[i + k]];
      if (v > 63) return false;
      n = (n << 6) | v;
    }
    const unsigned spare = rest == 2 ? 4 : 2;
    if ((n & ((1u << spare) - 1)) != 0) return false;
    n >>= spare;
    if (rest == 3) *o++ = static_cast<unsigned char>(n >> 8);
    *o = static_cast<unsigned char>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(decoded_size(text), '\0');
  if (!decode_to(text, reinterpret_cast<unsigned char*>(out.data()))) return std::nullopt;
  return out;
}

Base64PiecesResult base64_decode_pieces(std::string_view text, const std::function<int(std::string_view)>& take) {
  if (text.size() % 4 != 0) return {.invalid = true};
  std::string piece;
  for (std::size_t at = 0; at < text.size(); at += kBase64PieceSymbols) {
    const std::string_view symbols = text.substr(at, kBase64PieceSymbols);
    // Padding closes the whole text, never a piece before the last.
    const bool last = at + symbols.size() == text.size();
    if (!last && symbols.back() == '=') return {.invalid = true};
    piece.resize(decoded_size(symbols));
    if (!decode_to(symbols, reinterpret_cast<unsigned char*>(piece.data()))) return {.invalid = true};
    if (const int err = take(piece)) return {.take_error = err};
  }
  return {};
}

}  // namespace palomir
