/*
 * Feeds Content-Range values to the two parsers, one for the start and one for the total, and
 * checks each result separately, because a value can be unusable for one and still good for the
 * other.
 */
#include "http_client/content_range.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace palomir {
namespace {

TEST(ContentRange, StartAndTotalOfAnAnswer) {
  struct Case {
    const char* what;
    std::optional<std::string> value;
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> total;
  };
  // "Bytes 400-999/1000" loses its start to the capital letter but keeps the total 1000, and a
  // control byte after the total leaves the start 0 intact. 18446744073709551616 is 2^64, one more
  // than std::uint64_t can hold, and gives no value instead of wrapping round.
  const std::vector<Case> cases = {
      {"no header", std::nullopt, std::nullopt, std::nullopt},
      {"a whole range", "bytes 400-999/1000", 400, 1000},
      {"plus signs", "bytes +400-999/+1000", 400, 1000},
      {"an unknown total", "bytes 400-999/*", 400, std::nullopt},
      {"an unsatisfied range", "bytes */1000", std::nullopt, 1000},
      {"the unit in capitals", "Bytes 400-999/1000", std::nullopt, 1000},
      {"an equals sign after the unit", "bytes=400-999/1000", std::nullopt, 1000},
      {"no dash", "bytes 400/1000", std::nullopt, 1000},
      {"the last slash counts", "bytes 0-1/2/3", 0, 3},
      {"a total past 64 bits", "bytes 0-1/18446744073709551616", 0, std::nullopt},
      {"a start past 64 bits", "bytes 18446744073709551616-1/2", std::nullopt, 2},
      {"a tab is visible enough", "bytes 0-1/\t2", 0, std::nullopt},
      {"a control byte hides the total", "bytes 0-1/2\x01", 0, std::nullopt},
      {"a byte past ASCII hides the total", "bytes 0-1/2\xc3\xa9", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(content_range_start(c.value), c.start);
    EXPECT_EQ(content_range_total(c.value), c.total);
  }
}

}  // namespace
}  // namespace palomir
