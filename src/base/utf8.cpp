/*
 * Checks, decodes and writes UTF-8 on top of one strict decoder, which reports a bad sequence as
 * length 0 and leaves the reaction to its caller: validation stops there, while decoding puts in
 * U+FFFD and goes on. Trimming and lossy conversion validate first, so that valid text skips the
 * round trip through a vector of code points.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace palomir::utf8 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`; returns its length, or 0 for an invalid sequence.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  // The smallest code point that needs this length; it exposes overlong forms. C0 80 decodes to 0,
  // below 0x80, and is refused.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool is_valid(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  for (std::size_t i = 0; i < text.size();) {
    // Runs of ASCII, the common case, are passed over eight bytes at a time.
    std::uint64_t word;
    // Copying through memcpy keeps the read legal at any alignment. A word with a high bit set
    // falls through to the decoder, which takes one code point before the fast loop is tried
    // again.
    while (i + sizeof word <= text.size() && (std::memcpy(&word, text.data() + i, sizeof word), (word & kHighBits) == 0))
      i += sizeof word;
    if (i == text.size()) break;
    char32_t cp;
    const std::size_t n = decode_one(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t n = decode_one(text, i, cp);
    if (n == 0) {
      out.push_back(kReplacement);
      // Only one byte is skipped, so a cut sequence gives one U+FFFD for each of its bytes: E4 B8
      // 41 becomes two of them and then "A".
      ++i;
    } else {
      out.push_back(cp);
      i += n;
    }
  }
  return out;
}

// The code point is not checked: a surrogate would come out as three bytes that is_valid refuses.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string encode(const std::vector<char32_t>& cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) append(out, cp);
  return out;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string trim(std::string_view text) {
  if (!is_valid(text)) {
    // Invalid bytes in the middle are replaced too, not only those at the ends.
    const auto cps = decode(text);
    std::size_t b = 0, e = cps.size();
    while (b < e && is_white_space(cps[b])) ++b;
    while (e > b && is_white_space(cps[e - 1])) --e;
    return encode({cps.begin() + b, cps.begin() + e});
  }
  // Valid text is cut at both ends without decoding the middle: a long text
  // (a file's base64, say) costs one pass and one copy.
  char32_t cp;
  std::size_t b = 0;
  for (std::size_t n; b < text.size() && (n = decode_one(text, b, cp)) && is_white_space(cp);) b += n;
  std::size_t e = text.size();
  while (e > b) {
    // Steps back over continuation bytes to the lead byte; validity, checked above, guarantees
    // that one is found and decodes.
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    decode_one(text, start, cp);
    if (!is_white_space(cp)) break;
    e = start;
  }
  return std::string(text.substr(b, e - b));
}

std::size_t length(std::string_view text) {
  std::size_t n = 0;
  // Counts the bytes that are not continuation bytes, one per code point: C3 A9 counts once.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string lossy(std::string_view bytes) {
  return is_valid(bytes) ? std::string(bytes) : encode(decode(bytes));
}

}  // namespace palomir::utf8
