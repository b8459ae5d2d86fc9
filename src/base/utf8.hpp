// Small UTF-8 helpers: validation, decoding to code points, Unicode white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace palomir::utf8 {

bool is_valid(std::string_view text);

// Decodes valid UTF-8; invalid sequences become U+FFFD.
std::vector<char32_t> decode(std::string_view text);
void append(std::string& out, char32_t cp);
std::string encode(const std::vector<char32_t>& cps);

// Characters with the Unicode White_Space property.
bool is_white_space(char32_t cp);

// `text` without Unicode white space at either end.
std::string trim(std::string_view text);

// Number of code points in valid UTF-8.
std::size_t length(std::string_view text);

// Replaces every invalid sequence with U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace palomir::utf8
