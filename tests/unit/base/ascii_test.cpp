/*
 * Checks the ASCII helpers against tables of exact results: parsing unsigned decimal numbers, and
 * comparing, lowering and prefix matching without regard to case. Bytes outside ASCII must neither
 * count as digits nor be folded, so the outcome does not depend on a locale.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/ascii.hpp"

namespace palomir {
namespace {

using ascii::LeadingPlus;

TEST(Ascii, DecimalNumbers) {
  struct Case {
    const char* what;
    std::string text;
    LeadingPlus plus;
    std::optional<std::uint64_t> value;
  };
  // The whole text must be digits, after at most one plus where that is allowed.
  // 18446744073709551615 is 2^64 - 1; one more must give no value, where unchecked arithmetic
  // would wrap round to 0.
  const std::vector<Case> cases = {
      {"plain digits", "1024", LeadingPlus::Refused, 1024},
      {"leading zeros", "007", LeadingPlus::Refused, 7},
      {"the largest value", "18446744073709551615", LeadingPlus::Refused, UINT64_MAX},
      {"one past the largest value", "18446744073709551616", LeadingPlus::Refused, std::nullopt},
      {"far past the largest value", "99999999999999999999999", LeadingPlus::Refused, std::nullopt},
      {"empty", "", LeadingPlus::Refused, std::nullopt},
      {"a plus where none is allowed", "+5", LeadingPlus::Refused, std::nullopt},
      {"a plus where one is allowed", "+5", LeadingPlus::Allowed, 5},
      {"a plus alone", "+", LeadingPlus::Allowed, std::nullopt},
      {"two pluses", "++5", LeadingPlus::Allowed, std::nullopt},
      {"a minus", "-5", LeadingPlus::Allowed, std::nullopt},
      {"a blank before", " 5", LeadingPlus::Allowed, std::nullopt},
      {"a blank after", "5 ", LeadingPlus::Allowed, std::nullopt},
      {"a letter inside", "1a2", LeadingPlus::Refused, std::nullopt},
      {"a non-ASCII digit", "\xd9\xa3", LeadingPlus::Refused, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ascii::parse_decimal_u64(c.text, c.plus), c.value);
  }
}

TEST(Ascii, CaseFoldsOnlyAToZ) {
  struct Case {
    const char* what;
    std::string a;
    std::string b;
    bool equal;
    // Exactly -1, 0 or 1, not just a sign, since it is compared for equality.
    int order;  // of a against b
  };
  // "[" and "{" are 0x5B and 0x7B, and the last bytes 0x84 and 0xA4 also differ by 0x20, the
  // distance between "A" and "a", so folding without a range check would make both pairs equal.
  // "B" comes after "a" because it is compared as "b"; by raw bytes, 0x42 against 0x61, it would
  // come first. When one text begins the other, the shorter sorts first.
  const std::vector<Case> cases = {
      {"same text", "range", "range", true, 0},
      {"capitals", "Content-Length", "content-length", true, 0},
      {"all capitals", "RANGE", "range", true, 0},
      {"different lengths", "range", "ranges", false, -1},
      {"a longer first", "ranges", "Range", false, 1},
      {"letters outside A-Z stay", "\xc3\x84", "\xc3\xa4", false, -1},
      {"the byte after Z is not folded", "[", "{", false, -1},
      {"a capital sorts with its small letter", "B", "a", false, 1},
      {"empty", "", "", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ascii::equals_ignoring_case(c.a, c.b), c.equal);
    EXPECT_EQ(ascii::compare_ignoring_case(c.a, c.b), c.order);
    // Swapping the sides must negate the result, which sorting relies on.
    EXPECT_EQ(ascii::compare_ignoring_case(c.b, c.a), -c.order);
  }
  EXPECT_EQ(ascii::to_lower("MultiPart/Form-Data; \xc3\x84"), "multipart/form-data; \xc3\x84");
  EXPECT_TRUE(ascii::starts_with_ignoring_case("FILE:///tmp", "file://"));
  // The text is shorter than the prefix and matches it as far as it goes, so the length has to be
  // checked as well.
  EXPECT_FALSE(ascii::starts_with_ignoring_case("file:", "file://"));
}

}  // namespace
}  // namespace palomir
