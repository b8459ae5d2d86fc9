/*
 * Checks how a Range value and a file size turn into one byte range, or into none. Each row is
 * parsed directly and then again from the value kept by a head reader that got the request in
 * pieces, and both must give the same result.
 */
#include "lan/byte_range.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/head_in_pieces.hpp"

namespace palomir {
namespace {

TEST(ByteRange, OneRangeOrTheWholeFile) {
  struct Case {
    const char* what;
    std::string value;
    std::uint64_t size;
    // Both ends are inclusive: for size 10, "bytes=-3" starts at 10 - 3 = 7 and ends at 9, the
    // last byte. nullopt means no single range could be used.
    std::optional<ByteRange> range;
  };
  const std::vector<Case> cases = {
      {"the first byte", "bytes=0-0", 10, ByteRange{0, 0}},
      {"an open end", "bytes=5-", 10, ByteRange{5, 9}},
      {"an end past the file is cut", "bytes=3-100", 10, ByteRange{3, 9}},
      {"an end that is no number means the end", "bytes=3-x", 10, ByteRange{3, 9}},
      {"the last bytes", "bytes=-3", 10, ByteRange{7, 9}},
      {"more last bytes than the file has", "bytes=-20", 10, ByteRange{0, 9}},
      {"blanks around", " bytes=2-3", 10, ByteRange{2, 3}},
      {"a plus sign", "bytes=+2-3", 10, ByteRange{2, 3}},
      {"a start at the end", "bytes=10-", 10, std::nullopt},
      {"an end before the start", "bytes=3-1", 10, std::nullopt},
      {"no last bytes", "bytes=-0", 10, std::nullopt},
      {"a dash alone", "bytes=-", 10, std::nullopt},
      {"several ranges", "bytes=0-1,4-5", 10, std::nullopt},
      {"the unit in capitals", "Bytes=0-1", 10, std::nullopt},
      {"blanks around the equals sign", "bytes = 0-1", 10, std::nullopt},
      {"no unit", "0-1", 10, std::nullopt},
      {"an empty file", "bytes=0-0", 0, std::nullopt},
      {"a start past 64 bits", "bytes=99999999999999999999-", 10, std::nullopt},
      {"an empty value", "", 10, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_byte_range(c.value, c.size), c.range);
    // Splitting the head differently must not change the value, wherever a cut falls.
    for (const std::size_t cycle : test::kPieceCycles) {
      const auto head = test::read_head_in_pieces(test::head_with_header("Range", c.value), cycle);
      ASSERT_TRUE(head) << head.error();
      // Holds for the empty value too: a header that is present but blank still has to arrive as a
      // value, and the next line dereferences it.
      ASSERT_TRUE(head.value().range);
      EXPECT_EQ(parse_byte_range(*head.value().range, c.size), c.range) << "pieces of up to " << cycle;
    }
  }
}

}  // namespace
}  // namespace palomir
