// The pure protocol pieces of the LAN server, case by case.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

#include "lan/byte_range.hpp"
#include "lan/lan_peer.hpp"
#include "lan/lan_replies.hpp"
#include "lan/lan_request_head.hpp"
#include "lan/lan_server.hpp"
#include "lan/upload_framing.hpp"

namespace palomir {
namespace {

using State = LanHeadParse::State;

TEST(LanProtocol, RequestHead) {
  // One byte over the limit and without a line end, so the parser must fail on length alone
  // instead of asking for more input.
  const std::string big(kMaxRequestLineBytes + 1, 'a');
  std::string many = "GET /x HTTP/1.1\r\n";
  // The `<=` is deliberate: it adds kMaxHeaderLines + 1 lines, one more than is allowed.
  for (std::size_t i = 0; i <= kMaxHeaderLines; ++i) many += "X-A: 1\r\n";
  many += "\r\n";
  struct Case {
    std::string bytes;
    bool eof;
    State state;
    std::string error_or_length;  // Failed: the error's prefix; Complete: content_length or "-"
  };
  // Content-Length allows a leading plus and trailing blanks, and the last of several counts: 5
  // then 7 gives 7. The greatest accepted value is 18446744073709551615, or 2^64 - 1; one more is
  // an error and does not wrap to 0. A blank before the colon makes it a different header, so no
  // length is recorded. A head cut off by the end of the stream is complete if its request line
  // was good, but empty input fails.
  const std::vector<Case> cases = {
      {"GET /lan-transfer/t HTTP/1.1\r\n\r\nBODY", false, State::Complete, "-"},
      {"GET /lan-transfer/t HTTP/1.1\r\nHost: x\r\n", false, State::NeedMore, ""},
      {"GET /lan-transfer/t HTTP/1.1\r\nHost: x\r\n", true, State::Complete, "-"},  // ends with the stream
      {"GET /lan-transfer/t HTTP/1.1\r\n\n\n", false, State::NeedMore, ""},  // a bare line feed ends nothing
      {"GET /t\r\n\r\n", false, State::Failed, "HTTP 请求不正确。"},
      {"", true, State::Failed, "HTTP 请求不正确。"},
      {"GET /t HTTP/1.1 extra\r\n\r\n", false, State::Complete, "-"},
      {"GET /t HTTP/1.1\r\ncontent-LENGTH: +12\r\n\r\n", false, State::Complete, "12"},
      {"GET /t HTTP/1.1\r\nContent-Length: 12   \r\n\r\n", false, State::Complete, "12"},
      {"GET /t HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\n", false, State::Complete, "7"},
      {"GET /t HTTP/1.1\r\nContent-Length : 5\r\n\r\n", false, State::Complete, "-"},  // blank before colon
      {"GET /t HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", false, State::Failed, "Content-Length 不正确。"},
      {"GET /t HTTP/1.1\r\nContent-Length: -1\r\n\r\n", false, State::Failed, "Content-Length 不正确。"},
      {"GET /t HTTP/1.1\r\nContent-Length:\r\n\r\n", false, State::Failed, "Content-Length 不正确。"},
      {"GET /t HTTP/1.1\r\nContent-Length: +\r\n\r\n", false, State::Failed, "Content-Length 不正确。"},
      {"GET /t HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n", false, State::Failed,
       "Content-Length 不正确。"},
      {"GET /t HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n", false, State::Complete,
       "18446744073709551615"},
      // The bad length stops the head at once, before later lines are even complete.
      {"GET /t HTTP/1.1\r\nContent-Length: x\r\nHost: ", false, State::Failed, "Content-Length 不正确。"},
      {"GET /\xff HTTP/1.1\r\n\r\n", false, State::Failed, "读取请求失败：stream did not contain valid UTF-8"},
      {"GET / HTTP/1.1\r\nX: \xc3\r\n\r\n", false, State::Failed, "读取请求头失败：stream did not contain valid UTF-8"},
      {big, false, State::Failed, "读取请求失败：request line longer than"},
      {"GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n", false, State::Failed, "读取请求头失败：header line longer than"},
      {many, false, State::Failed, "读取请求头失败：more than 100 header lines"},
  };
  for (const Case& c : cases) {
    const LanHeadParse p = parse_lan_request_head(c.bytes, c.eof);
    // The cut to 80 bytes keeps the oversized rows from flooding the failure output.
    ASSERT_EQ(p.state, c.state) << c.bytes.substr(0, 80) << " -> " << p.error;
    if (c.state == State::Failed) {
      // rfind with position 0 tests for a prefix, so a row need not spell out the rest of a long
      // message.
      EXPECT_EQ(p.error.rfind(c.error_or_length, 0), 0u) << p.error;
    }
    // A missing length is shown as "-", which keeps it apart from a length of 0. Rows that need
    // more input are checked for their state only.
    if (c.state == State::Complete)
      EXPECT_EQ(p.head.content_length ? std::to_string(*p.head.content_length) : "-", c.error_or_length)
          << c.bytes;
  }
  // The last of each recorded header counts; the body's first bytes are not part of the head.
  const std::string req =
      "POST /lan-transfer/abc?x=1 HTTP/1.1\r\nRange: bytes=0-1\r\nrange:  bytes=2-3 \r\n"
      "Content-Type: multipart/form-data; boundary=b\r\nContent-Range: bytes 4-9/10\r\n\r\nBODY";
  // The two Range lines differ in case and the second has blanks around its value, so "bytes=2-3"
  // shows that names ignore case, values are trimmed and the later line wins.
  const LanHeadParse p = parse_lan_request_head(req, false);
  ASSERT_EQ(p.state, State::Complete);
  EXPECT_EQ(p.head.method, "POST");
  EXPECT_EQ(p.head.target, "/lan-transfer/abc?x=1");
  EXPECT_EQ(p.head.range, "bytes=2-3");
  EXPECT_EQ(p.head.content_type, "multipart/form-data; boundary=b");
  EXPECT_EQ(p.head.content_range, "bytes 4-9/10");
  // `consumed` is the offset just past the blank line, where a caller has to start reading the
  // body.
  EXPECT_EQ(req.substr(p.consumed), "BODY");
}

TEST(LanProtocol, PathAndPreview) {
  struct Case {
    const char* target;
    const char* token;  // nullptr: refused
  };
  // The token is the text between the prefix and "?", and it must be neither empty nor contain a
  // slash. It is not percent-decoded: "a%2Fb" stays as written and does not turn into two path
  // parts. A full URL as target is refused.
  const Case paths[] = {
      {"/lan-transfer/abc", "abc"},      {"/lan-transfer/abc?preview=1", "abc"},
      {"/lan-transfer/", nullptr},       {"/lan-transfer/abc/def", nullptr},
      {"/lan-transfer", nullptr},        {"http://host/lan-transfer/abc", nullptr},
      {"/lan-transfer/a%2Fb", "a%2Fb"},  {"/lan-transfer/?x", nullptr},
  };
  for (const Case& c : paths) {
    const auto token = lan_token_of(c.target);
    if (c.token) {
      EXPECT_EQ(token, std::string(c.token)) << c.target;
    } else {
      EXPECT_FALSE(token) << c.target;
    }
  }
  struct Query {
    const char* query;
    bool preview;
  };
  // The parameter must match as a whole and in lower case, so "preview=10" and "PREVIEW=1" do not
  // count.
  const Query queries[] = {{"preview=1", true},  {"a=1&preview=1", true}, {"preview=10", false},
                           {"PREVIEW=1", false}, {"preview", false},      {"", false}};
  for (const Query& q : queries) EXPECT_EQ(is_preview_query(q.query), q.preview) << q.query;
}

// Holds the same table as LanPeer.OnlyLocalNetworkAddresses and calls the same function, so a
// change to the accepted ranges has to be made in both places.
TEST(LanProtocol, PeerAddresses) {
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1", true},      {"10.1.2.3", true},        {"172.16.0.1", true}, {"172.31.255.255", true},
      {"172.32.0.5", false},    {"172.15.0.1", false},     {"192.168.1.1", true}, {"192.169.0.1", false},
      {"169.254.1.1", true},    {"100.64.0.1", false},     {"0.0.0.0", false},    {"8.8.8.8", false},
      {"::1", true},            {"fd00::1", true},         {"fc00::1", true},     {"fe80::1", true},
      {"febf::1", true},        {"fec0::1", false},        {"::ffff:192.168.1.1", false}, {"2001:db8::1", false},
  };
  for (const Case& c : cases) {
    sockaddr_storage s{};
    // A colon occurs only in the IPv6 rows, so it picks the address family to parse with.
    if (std::strchr(c.address, ':')) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, c.address, &a.sin6_addr), 1);
      std::memcpy(&s, &a, sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, c.address, &a.sin_addr), 1);
      std::memcpy(&s, &a, sizeof a);
    }
    EXPECT_EQ(is_lan_peer(s), c.allowed) << c.address;
  }
}

TEST(LanProtocol, ByteRanges) {
  struct Case {
    const char* value;
    std::uint64_t size;
    std::optional<ByteRange> range;
  };
  // Both ends are inclusive. Of 10 bytes, "bytes=-3" starts at 10 - 3 = 7 and ends at 9, while
  // "bytes=-20" asks for more than there is and starts at 0. An end that is too large or
  // unreadable becomes the last byte, 9. A start at or past the size, or one too large for 64
  // bits, gives no range, and an empty file has none at all.
  const std::vector<Case> cases = {
      {"bytes=0-0", 10, ByteRange{0, 0}},   {"bytes=5-", 10, ByteRange{5, 9}},
      {"bytes=3-100", 10, ByteRange{3, 9}}, {"bytes=3-x", 10, ByteRange{3, 9}},
      {"bytes=-3", 10, ByteRange{7, 9}},    {"bytes=-20", 10, ByteRange{0, 9}},
      {" bytes=2-3", 10, ByteRange{2, 3}},  {"bytes=+2-3", 10, ByteRange{2, 3}},
      {"bytes=10-", 10, std::nullopt},      {"bytes=3-1", 10, std::nullopt},
      {"bytes=-0", 10, std::nullopt},       {"bytes=-", 10, std::nullopt},
      {"bytes=0-1,4-5", 10, std::nullopt},  {"Bytes=0-1", 10, std::nullopt},
      {"bytes = 0-1", 10, std::nullopt},    {"0-1", 10, std::nullopt},
      {"bytes=0-0", 0, std::nullopt},       {"bytes=99999999999999999999-", 10, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_byte_range(c.value, c.size), c.range) << c.value;
}

TEST(LanProtocol, UploadFraming) {
  struct Boundary {
    std::optional<std::string> content_type;
    std::optional<std::string> boundary;
  };
  // The media type and the parameter name ignore case, and quotes around the value are removed. An
  // empty boundary is passed over in favour of a later one. A blank before the equals sign hides
  // the parameter.
  const std::vector<Boundary> boundaries = {
      {std::nullopt, std::nullopt},
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data; BOUNDARY=x", "x"},
      {"multipart/form-data; boundary=\"q r\"", "q r"},
      {"multipart/form-data; boundary =x", std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"\"; boundary=second", "second"},
      {"application/octet-stream; boundary=x", std::nullopt},
  };
  for (const Boundary& b : boundaries) EXPECT_EQ(multipart_boundary(b.content_type), b.boundary);

  struct Range {
    const char* value;
    std::optional<UploadContentRange> range;
  };
  // Only the start and the total are kept, so 4-9/10 gives {4, 10}. The end is not read as a
  // number, as "4-anything" shows, but the dash must be there and the total must be a number.
  const std::vector<Range> ranges = {
      {"bytes 4-9/10", UploadContentRange{4, 10}}, {" bytes 4-anything/10 ", UploadContentRange{4, 10}},
      {"bytes 4-9/*", std::nullopt},               {"bytes */10", std::nullopt},
      {"bytes=4-9/10", std::nullopt},              {"bytes 4/10", std::nullopt},
      {"bytes -9/10", std::nullopt},
  };
  for (const Range& r : ranges) EXPECT_EQ(parse_upload_content_range(r.value), r.range) << r.value;
}

TEST(LanProtocol, FixedReplies) {
  const std::string probe = lan_probe_reply();
  EXPECT_EQ(probe,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 29\r\n"
            "Cache-Control: no-store\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n"
            "{\"ok\":true,\"transport\":\"lan\"}");
  struct Case {
    std::string message, body;
  };
  const std::vector<Case> cases = {
      {"传输令牌不存在或已失效。", "{\"ok\":false,\"message\":\"传输令牌不存在或已失效。\"}"},
      {"a\"\\\b\t\n\f\r\x01", "{\"ok\":false,\"message\":\"a\\\"\\\\\\b\\t\\n\\f\\r\\u0001\"}"},
      {"bad \xff", "{\"ok\":false,\"message\":\"请求失败。\"}"},
  };
  for (const Case& c : cases) {
    // Content-Length counts bytes, not characters: each Chinese character in these messages takes
    // three bytes in UTF-8, and size() counts them all.
    EXPECT_EQ(lan_error_reply(c.message),
              "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                  std::to_string(c.body.size()) + "\r\nConnection: close\r\n\r\n" + c.body);
  }
}

}  // namespace
}  // namespace palomir
