/*
 * Checks how a boundary is taken from a Content-Type value and how the framing lines of a
 * multipart body are built from it. Each table value goes straight to the parser, then into a head
 * that is read back in pieces, and both routes have to give the same answer.
 */
#include "lan/multipart_boundary.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/head_in_pieces.hpp"

namespace palomir {
namespace {

TEST(MultipartBoundary, FromTheContentType) {
  struct Case {
    const char* what;
    std::optional<std::string> content_type;
    std::optional<std::string> boundary;
  };
  const std::vector<Case> cases = {
      {"no Content-Type: a raw body", std::nullopt, std::nullopt},
      {"a plain boundary", "multipart/form-data; boundary=abc", "abc"},
      {"type and parameter in any case", "Multipart/Form-Data; BOUNDARY=x", "x"},
      {"a quoted boundary with a blank", "multipart/form-data; boundary=\"q r\"", "q r"},
      {"a blank before the equals sign", "multipart/form-data; boundary =x", std::nullopt},
      {"no boundary parameter", "multipart/form-data", std::nullopt},
      {"an empty boundary", "multipart/form-data; boundary=", std::nullopt},
      {"an empty quoted boundary gives way to the next", "multipart/form-data; boundary=\"\"; boundary=second",
       "second"},
      {"another type", "application/octet-stream; boundary=x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(multipart_boundary(c.content_type), c.boundary);
    for (const std::size_t cycle : test::kPieceCycles) {
      const auto head = test::read_head_in_pieces(test::head_with_header("Content-Type", c.content_type), cycle);
      // A failed read ends the test here, since head.value() below needs a parsed head.
      ASSERT_TRUE(head) << head.error();
      EXPECT_EQ(multipart_boundary(head.value().content_type), c.boundary) << "pieces of up to " << cycle;
    }
  }
}

TEST(MultipartBoundary, FramingLines) {
  EXPECT_EQ(multipart_opening_line("b-1"), "--b-1\r\n");
  // The closing starts with its own CRLF, which separates it from the part's data, while the
  // opening line has none in front.
  EXPECT_EQ(multipart_closing("b-1"), "\r\n--b-1--\r\n");
}

}  // namespace
}  // namespace palomir
