/*
 * Checks how the head of a LAN request is parsed from raw bytes: whether it is complete, needs
 * more or has failed, and which fields come out. The first test parses a table of heads whole,
 * then reads the same bytes in pieces and expects the same end, so the result cannot depend on how
 * the network splits them. The second looks at the fields kept and at where the body begins.
 */
#include "lan/lan_request_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/head_in_pieces.hpp"

namespace palomir {
namespace {

using State = LanHeadParse::State;

// "-" for no Content-Length.
std::string length_text(const std::optional<std::uint64_t>& length) {
  // Turns an absent length into text, so one string field in the case table can hold either a
  // length or its absence.
  return length ? std::to_string(*length) : "-";
}

TEST(LanRequestHead, ParsesWholeAndInPieces) {
  // One byte over the limit and without a line end, so the parser has to give up on length alone
  // and not wait for the line to finish.
  const std::string big(kMaxRequestLineBytes + 1, 'a');
  std::string many = "GET /x HTTP/1.1\r\n";
  // The loop includes the limit itself, which makes one line too many: with a limit of 100, i runs
  // from 0 to 100 and adds 101 lines.
  for (std::size_t i = 0; i <= kMaxHeaderLines; ++i) many += "X-A: 1\r\n";
  many += "\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    bool eof;
    State state;
    std::string error_or_length;  // Failed: the error's prefix; Complete: content_length or "-"
  };
  // Lengths run up to 2^64 - 1, and one more fails instead of wrapping to 0. A bad length fails as
  // soon as its own line is complete, even while the next line is still arriving. For NeedMore the
  // last field is left empty and not checked.
  const std::vector<Case> cases = {
      {"a head, then the body", "GET /lan-transfer/t HTTP/1.1\r\n\r\nBODY", false, State::Complete, "-"},
      {"no blank line yet", "GET /lan-transfer/t HTTP/1.1\r\nHost: x\r\n", false, State::NeedMore, ""},
      {"the stream ends the head", "GET /lan-transfer/t HTTP/1.1\r\nHost: x\r\n", true, State::Complete, "-"},
      {"a bare line feed ends nothing", "GET /lan-transfer/t HTTP/1.1\r\n\n\n", false, State::NeedMore, ""},
      {"no version", "GET /t\r\n\r\n", false, State::Failed, kBadRequest},
      {"nothing at all", "", true, State::Failed, kBadRequest},
      {"words after the version", "GET /t HTTP/1.1 extra\r\n\r\n", false, State::Complete, "-"},
      {"header names in any case, a plus sign", "GET /t HTTP/1.1\r\ncontent-LENGTH: +12\r\n\r\n", false,
       State::Complete, "12"},
      {"blanks after the value", "GET /t HTTP/1.1\r\nContent-Length: 12   \r\n\r\n", false, State::Complete, "12"},
      {"the last length counts", "GET /t HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\n", false,
       State::Complete, "7"},
      {"a blank before the colon names another header", "GET /t HTTP/1.1\r\nContent-Length : 5\r\n\r\n", false,
       State::Complete, "-"},
      {"two numbers", "GET /t HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", false, State::Failed, kBadContentLength},
      {"a negative length", "GET /t HTTP/1.1\r\nContent-Length: -1\r\n\r\n", false, State::Failed,
       kBadContentLength},
      {"an empty length", "GET /t HTTP/1.1\r\nContent-Length:\r\n\r\n", false, State::Failed, kBadContentLength},
      {"a sign alone", "GET /t HTTP/1.1\r\nContent-Length: +\r\n\r\n", false, State::Failed, kBadContentLength},
      {"one past 64 bits", "GET /t HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n", false,
       State::Failed, kBadContentLength},
      {"the largest length", "GET /t HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n", false,
       State::Complete, "18446744073709551615"},
      {"a bad length fails before later lines end", "GET /t HTTP/1.1\r\nContent-Length: x\r\nHost: ", false,
       State::Failed, kBadContentLength},
      {"a request line that is not UTF-8", "GET /\xff HTTP/1.1\r\n\r\n", false, State::Failed,
       "读取请求失败：stream did not contain valid UTF-8"},
      {"a header line that is not UTF-8", "GET / HTTP/1.1\r\nX: \xc3\r\n\r\n", false, State::Failed,
       "读取请求头失败：stream did not contain valid UTF-8"},
      {"a request line past the limit", big, false, State::Failed, "读取请求失败：request line longer than"},
      {"a header line past the limit", "GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n", false, State::Failed,
       "读取请求头失败：header line longer than"},
      {"too many header lines", many, false, State::Failed, "读取请求头失败：more than 100 header lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LanHeadParse p = parse_lan_request_head(c.bytes, c.eof);
    ASSERT_EQ(p.state, c.state) << p.error;
    if (c.state == State::Failed) {
      EXPECT_EQ(p.error.rfind(c.error_or_length, 0), 0u) << p.error;
    }
    if (c.state == State::Complete) {
      EXPECT_EQ(length_text(p.head.content_length), c.error_or_length);
    }

    // Read as it arrives, the stream ending after the last byte, every split
    // ends as the whole bytes do at the end of the stream.
    const LanHeadParse at_end = parse_lan_request_head(c.bytes, true);
    // A case that needs more above is settled here, because its bytes are now followed by the end
    // of the stream. "No blank line yet", for one, becomes a complete head.
    for (const std::size_t cycle : test::kPieceCycles) {
      SCOPED_TRACE("pieces of up to " + std::to_string(cycle) + " bytes");
      const auto read = test::read_head_in_pieces(c.bytes, cycle);
      ASSERT_EQ(read.ok(), at_end.state == State::Complete) << (read ? "" : read.error());
      if (!read) {
        // The whole error text has to match here, not just its prefix, so both ways of reading
        // must word a failure alike.
        EXPECT_EQ(read.error(), at_end.error);
        // A failed read holds no head, so the field checks below must be skipped.
        continue;
      }
      EXPECT_EQ(read.value().method, at_end.head.method);
      EXPECT_EQ(read.value().target, at_end.head.target);
      EXPECT_EQ(length_text(read.value().content_length), length_text(at_end.head.content_length));
    }
  }
}

TEST(LanRequestHead, KeepsTheLastOfEachHeaderAndLeavesTheBody) {
  const std::string req =
      "POST /lan-transfer/abc?x=1 HTTP/1.1\r\nRange: bytes=0-1\r\nrange:  bytes=2-3 \r\n"
      "Content-Type: multipart/form-data; boundary=b\r\nContent-Range: bytes 4-9/10\r\n\r\nBODY";
  // The stream is not marked as ended, so it is the blank line that completes the head.
  const LanHeadParse p = parse_lan_request_head(req, false);
  ASSERT_EQ(p.state, State::Complete);
  EXPECT_EQ(p.head.method, "POST");
  // The query stays part of the target; the parser does not split it off.
  EXPECT_EQ(p.head.target, "/lan-transfer/abc?x=1");
  // "Range" and "range" count as one header: the later bytes=2-3 replaces bytes=0-1, and the
  // blanks around it are dropped.
  EXPECT_EQ(p.head.range, "bytes=2-3");
  EXPECT_EQ(p.head.content_type, "multipart/form-data; boundary=b");
  EXPECT_EQ(p.head.content_range, "bytes 4-9/10");
  // consumed counts the blank line too, so it is the offset of the first body byte. If it were
  // off, the body would lose bytes or begin with part of the head.
  EXPECT_EQ(req.substr(p.consumed), "BODY");
}

}  // namespace
}  // namespace palomir
