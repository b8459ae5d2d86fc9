/*
 * Exercises utf8::is_valid and utf8::trim on bytes written as hex escapes, so that malformed input
 * is given exactly. The two treat it differently: is_valid answers false, while trim still returns
 * text, with U+FFFD in place of the bad bytes.
 */
#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace palomir {
namespace {

TEST(Utf8, IsValidAcrossRunsOfAscii) {
  // The digit prefixes decide where a sequence falls: after seven digits the four-byte character
  // fills offsets 7 to 10, after eight a sequence starts exactly at offset 8.
  const struct {
    std::string text;
    bool valid;
    const char* what;
  } cases[] = {
      {"", true, "empty"},
      {"plain ASCII, longer than one word", true, "whole words of ASCII"},
      {"12345678\xc3\xa9tail", true, "a two-byte character right after a word"},
      {"1234567\xf0\x9f\x98\x80", true, "a four-byte character across a word's end"},
      {"1234567\xff", false, "a stray byte inside the first word"},
      {"12345678abcdefgh\xff", false, "a stray byte after whole words"},
      {"12345678\xe4\xb8", false, "a sequence cut at the end"},
      {"12345678\xc0\xaf", false, "an overlong form"},
      {"12345678\xed\xa0\x80", false, "a surrogate"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::is_valid(c.text), c.valid) << c.what;
}

TEST(Utf8, TrimCutsUnicodeWhiteSpaceAtBothEnds) {
  const std::string long_text(1000, 'A');
  // Replacement can make the result longer than the input: the cut sequence's two bytes become two
  // U+FFFD of three bytes each, six in all.
  const struct {
    std::string text, trimmed;
    const char* what;
  } cases[] = {
      {"", "", "empty"},
      {" \t\r\n", "", "white space only"},
      {"  a b  ", "a b", "inner white space stays"},
      {"\xe3\x80\x80\xe4\xb8\xad\xe6\x96\x87\xc2\xa0", "\xe4\xb8\xad\xe6\x96\x87", "ideographic and no-break spaces"},
      {"\xe4\xb8\xad \xe2\x80\xa8", "\xe4\xb8\xad", "a multi-byte character before white space at the end"},
      {"\n" + long_text + " \t", long_text, "a long text"},
      {" x\xff ", "x\xef\xbf\xbd", "a stray byte becomes U+FFFD"},
      {" \xe4\xb8 ", "\xef\xbf\xbd\xef\xbf\xbd", "a cut sequence becomes U+FFFD per byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::trim(c.text), c.trimmed) << c.what;
}

}  // namespace
}  // namespace palomir
