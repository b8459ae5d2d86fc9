/*
 * Compares the LAN server's fixed replies byte for byte, so a change in a header, its order or the
 * JSON body shows up.
 */
#include "lan/lan_replies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace palomir {
namespace {

TEST(LanReplies, FixedReplies) {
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
    // Content-Length counts bytes, so a Chinese character in UTF-8 adds three.
    EXPECT_EQ(lan_error_reply(c.message),
              "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                  std::to_string(c.body.size()) + "\r\nConnection: close\r\n\r\n" + c.body);
  }
}

}  // namespace
}  // namespace palomir
