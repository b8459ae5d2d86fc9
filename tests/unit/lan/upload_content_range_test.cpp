/*
 * Checks how the start and the total are read from a Content-Range value. Each value is parsed
 * directly and again after a trip through a head read in pieces, and a refused value has to stay
 * refused on both routes.
 */
#include "lan/upload_content_range.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/head_in_pieces.hpp"

namespace palomir {
namespace {

TEST(UploadContentRange, StartAndTotal) {
  struct Case {
    const char* what;
    std::string value;
    std::optional<UploadContentRange> range;
  };
  // 18446744073709551616 is 2^64, one more than a 64-bit unsigned total can hold, so it is refused
  // rather than wrapped to 0.
  const std::vector<Case> cases = {
      {"a whole range", "bytes 4-9/10", UploadContentRange{4, 10}},
      {"the end is not read; blanks around", " bytes 4-anything/10 ", UploadContentRange{4, 10}},
      {"plus signs", "bytes +4-9/+10", UploadContentRange{4, 10}},
      {"an unknown total", "bytes 4-9/*", std::nullopt},
      {"no positions", "bytes */10", std::nullopt},
      {"an equals sign after the unit", "bytes=4-9/10", std::nullopt},
      {"no dash", "bytes 4/10", std::nullopt},
      {"no start", "bytes -9/10", std::nullopt},
      {"a total past 64 bits", "bytes 0-9/18446744073709551616", std::nullopt},
      {"an empty value", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_upload_content_range(c.value), c.range);
    for (const std::size_t cycle : test::kPieceCycles) {
      const auto head = test::read_head_in_pieces(test::head_with_header("Content-Range", c.value), cycle);
      ASSERT_TRUE(head) << head.error();
      // The header has to be present even when its value is empty; an absent one could not be
      // dereferenced below.
      ASSERT_TRUE(head.value().content_range);
      EXPECT_EQ(parse_upload_content_range(*head.value().content_range), c.range) << "pieces of up to " << cycle;
    }
  }
}

}  // namespace
}  // namespace palomir
