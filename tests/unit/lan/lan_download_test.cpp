/*
 * Exercises downloads end to end: a test registers a token for a file, sends raw HTTP text to the
 * server's port, then checks the reply, the progress records and what became of the token. All
 * tests use one server that keeps its state between them, so each uses tokens of its own, and
 * those that read progress use channels of their own. A token has to be registered before the
 * request that names it; a completed download uses it up, while a preview leaves it in place.
 */
#include <gtest/gtest.h>

#include "app/counters.hpp"
#include "support/lan_loopback.hpp"
#include "progress/transfer_progress.hpp"
#include "support/file_tree.hpp"

namespace palomir {
namespace {

using test::LanReply;
using test::LoopbackServer;
using test::parse_reply;
using test::raw_exchange;

// Each line in `extra_headers` must bring its own CRLF; the final CRLF added here is the blank
// line that ends the head.
std::string get(const std::string& target, const std::string& extra_headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra_headers + "\r\n";
}

// One server for the program; its folder goes when the program exits.
struct FilledServer : LoopbackServer {
  // Registrations name these files relative to `share`. In ten.bin each digit equals its offset,
  // so a body of "789" shows at once that bytes 7 to 9 were sent.
  FilledServer() {
    dir().write("share/ten.bin", "0123456789");
    dir().write("share/empty.txt", "");
    dir().write("share/sub/q\"name.txt", "quoted");
  }
};

// Built on the first call, so a test run alone still gets its server. Later calls return the same
// object with whatever earlier tests left in it.
LoopbackServer& server() {
  static FilledServer s;
  return s;
}

// `query` must start with its own "?" and `headers` must end with CRLF, since both are pasted in
// as they are.
LanReply fetch(const std::string& token, const std::string& query = "", const std::string& headers = "") {
  return parse_reply(raw_exchange(server().port(), get("/lan-transfer/" + token + query, headers)));
}

TEST(LanDownload, TokenIsSpentOncePreviewOnlyLooks) {
  LoopbackServer& s = server();
  ASSERT_TRUE(s.reg("download-token-0001", "download", "ten.bin").ok);
  // Two previews in a row: had the first spent the token, the second would get 403. The flag
  // stands after another parameter to show that it need not come first.
  for (int i = 0; i < 2; ++i) {
    const LanReply r = fetch("download-token-0001", "?a=1&preview=1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "0123456789");
  }
  LanReply r = fetch("download-token-0001");
  EXPECT_EQ(r.status, 200);
  // Compares the whole head, so adding, dropping or reordering a header in the server fails here.
  EXPECT_EQ(r.head,
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 10\r\n"
            "Accept-Ranges: bytes\r\nContent-Disposition: inline; filename=\"ten.bin\"\r\n"
            "Access-Control-Allow-Origin: *\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n");
  r = fetch("download-token-0001");
  EXPECT_EQ(r.status, 403);
  // A spent token gets the same message as one that was not registered at all, as the first row of
  // Refusals shows.
  EXPECT_EQ(r.body, R"({"ok":false,"message":"传输令牌不存在或已失效。"})");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
}

TEST(LanDownload, RangesAndProgress) {
  LoopbackServer& s = server();
  struct Case {
    const char* range;
    int status;
    const char* content_range;
    const char* body;
    std::uint64_t first_saved, last_saved;  // progress counts from the file's start
  };
  // For "bytes=-3" of ten bytes the start is 10 - 3 = 7 and progress runs from 7 to 10, not from 0
  // to 3. A reversed range or a list of ranges is ignored: the whole file goes out with 200 and no
  // Content-Range.
  const Case cases[] = {
      {"bytes=-3", 206, "bytes 7-9/10", "789", 7, 10},  {"bytes=0-0", 206, "bytes 0-0/10", "0", 0, 1},
      {"bytes=5-", 206, "bytes 5-9/10", "56789", 5, 10}, {"bytes=-20", 206, "bytes 0-9/10", "0123456789", 0, 10},
      {"bytes=3-1", 200, "", "0123456789", 0, 10},      {"bytes=0-1,4-5", 200, "", "0123456789", 0, 10},
  };
  // Numbers both the channel and the token, so each case reads only its own progress records.
  std::uint64_t channel = 100;
  for (const Case& c : cases) {
    const std::string token = "range-token-000" + std::to_string(channel);
    ASSERT_TRUE(s.reg(token, "download", "ten.bin", Json::object(), channel).ok);
    const LanReply r = fetch(token, "", std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.header("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(std::strlen(c.body)));
    // First record at the range start, last at its end, both of the whole size.
    const auto records = s.runner().host.channel(channel);
    // Must stop the test when records are missing, because front() and back() on an empty vector
    // are undefined.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.front(), to_json(make_progress(c.first_saved, 10))) << c.range;
    EXPECT_EQ(records.back(), to_json(make_progress(c.last_saved, 10))) << c.range;
    ++channel;
  }
}

TEST(LanDownload, EmptyFileAndQuotedName) {
  LoopbackServer& s = server();
  ASSERT_TRUE(s.reg("empty-token-00001", "download", "empty.txt", Json::object(), 200).ok);
  // An empty file has no byte 0, so the range cannot be met and the reply is a plain 200 of length
  // 0. Start and end coincide, hence two equal records of 0 out of 0.
  LanReply r = fetch("empty-token-00001", "", "Range: bytes=0-0\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Length"), "0");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  const std::vector<Json> zero = {to_json(make_progress(0, 0)), to_json(make_progress(0, 0))};
  EXPECT_EQ(s.runner().host.channel(200), zero);

  // The path reads sub\q"name.txt: the backslash serves as a folder separator. The quote is
  // dropped from the name in Content-Disposition, where it would end the quoted value early.
  ASSERT_TRUE(s.reg("quoted-token-0001", "download", "sub\\q\"name.txt").ok);
  r = fetch("quoted-token-0001");
  EXPECT_EQ(r.header("Content-Disposition"), "inline; filename=\"qname.txt\"");
  EXPECT_EQ(r.body, "quoted");
}

TEST(LanDownload, CancelAfterRegistrationSendsHeadOnly) {
  LoopbackServer& s = server();
  ASSERT_TRUE(s.reg("cancel-token-0001", "download", "ten.bin", Json::object(), 300).ok);
  // Has to come between registration and request. The head still promises 10 bytes, but no body
  // follows, and the only progress record is the one at the start.
  cancel_generation.advance();
  const LanReply r = fetch("cancel-token-0001");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Length"), "10");
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(s.runner().host.channel(300), std::vector<Json>{to_json(make_progress(0, 10))});
  // A registration made after the cancel is not affected.
  ASSERT_TRUE(s.reg("cancel-token-0002", "download", "ten.bin").ok);
  EXPECT_EQ(fetch("cancel-token-0002").body, "0123456789");
}

TEST(LanDownload, Refusals) {
  LoopbackServer& s = server();
  struct Case {
    const char* what;
    std::string setup_direction;  // registered under the token first; empty: nothing
    std::string request;
    std::string message;
    bool token_survives;
  };
  const std::string t = "refusal-token-001";
  // A wrong method costs the token: lower-case get, HEAD and POST on a download all remove it. A
  // bad path or Content-Length is refused with the token left in place, and so is a preview of an
  // upload.
  const std::vector<Case> cases = {
      {"unknown token", "", get("/lan-transfer/never-registered-1"), "传输令牌不存在或已失效。", false},
      {"no token", "", get("/lan-transfer/"), "传输地址不存在。", false},
      {"extra slash", "download", get("/lan-transfer/" + t + "/x"), "传输地址不存在。", true},
      {"no slash", "", get("/lan-transfer"), "传输地址不存在。", false},
      {"two words", "", "GET /lan-transfer/x\r\n\r\n", "HTTP 请求不正确。", false},
      {"bad length", "download", get("/lan-transfer/" + t, "Content-Length: 1 2\r\n"), "Content-Length 不正确。", true},
      {"lower-case get", "download", "get /lan-transfer/" + t + " HTTP/1.1\r\n\r\n", "传输方法与授权方向不匹配。", false},
      {"HEAD", "download", "HEAD /lan-transfer/" + t + " HTTP/1.1\r\n\r\n", "传输方法与授权方向不匹配。", false},
      {"POST on download", "download", "POST /lan-transfer/" + t + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       "传输方法与授权方向不匹配。", false},
      {"preview of upload", "upload", get("/lan-transfer/" + t + "?preview=1"), "传输方法与授权方向不匹配。", true},
      {"bare line feed ends at close", "download", "GET /lan-transfer/" + t + " HTTP/1.1\r\nContent-Length: x\n\n",
       "Content-Length 不正确。", true},
  };
  for (const Case& c : cases) {
    if (!c.setup_direction.empty()) {
      const Json extra = c.setup_direction == "upload" ? Json{{"fileName", "u.bin"}} : Json::object();
      ASSERT_TRUE(s.reg(t, c.setup_direction, c.setup_direction == "upload" ? "" : "ten.bin", extra).ok) << c.what;
    }
    const LanReply r = parse_reply(raw_exchange(s.port(), c.request));
    EXPECT_EQ(r.status, 403) << c.what;
    EXPECT_EQ(r.body, dump_compact(Json{{"ok", false}, {"message", c.message}})) << c.what;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size())) << c.what;
    EXPECT_EQ(r.header("Connection"), "close") << c.what;
    // Rows without a setup have no token to look for, so their token_survives is not read. The
    // others share one token, which is erased so that the next row starts from a fresh
    // registration.
    if (!c.setup_direction.empty()) {
      const bool present = s.runner().state.lan_registrations->with([&](auto& table) { return table.count(t) > 0; }).value();
      EXPECT_EQ(present, c.token_survives) << c.what;
      (void)s.runner().state.lan_registrations->with([&](auto& table) { table.erase(t); });
    }
  }
}

TEST(LanDownload, ProbeAndRemovedFolder) {
  LoopbackServer& s = server();
  ASSERT_TRUE(s.runner().call("register_lan_transfer_token",
                              Json{{"registration", {{"token", "probe-token-00001"}, {"direction", "probe"}, {"rootId", "x"}}},
                                   {"onProgress", "__CHANNEL__:9"}}).ok);
  const std::string probe = raw_exchange(s.port(), get("/lan-transfer/probe-token-00001"));
  EXPECT_EQ(parse_reply(probe).body, R"({"ok":true,"transport":"lan"})");
  EXPECT_EQ(parse_reply(probe).header("Content-Length"), "29");

  // A second authorised folder removed after the registration.
  const std::filesystem::path other = s.dir().write("other/f.txt", "f").parent_path();
  // The folder must be the last one authorised, since the pop_back below takes the end of the
  // list. Registration has to succeed before that, so the refusal comes from a check made at
  // request time.
  const std::string other_id = test::authorise_folder(s.runner().state, other, "o");
  ASSERT_TRUE(s.runner().call("register_lan_transfer_token",
                              Json{{"registration", {{"token", "removed-token-001"}, {"direction", "download"},
                                                     {"rootId", other_id}, {"relativePath", "f.txt"}}},
                                   {"onProgress", "__CHANNEL__:9"}}).ok);
  (void)s.runner().state.authorized_roots->with([&](auto& roots) { roots.pop_back(); });
  const LanReply r = fetch("removed-token-001");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"ok":false,"message":"目录未授权。"})");
}

}  // namespace
}  // namespace palomir
