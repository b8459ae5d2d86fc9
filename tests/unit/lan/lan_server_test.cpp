#include "lan/lan_server.hpp"

#include <gtest/gtest.h>

namespace palomir {
namespace {

TEST(LanServer, TokenPathAndPreviewQuery) {
  struct Case {
    const char* target;
    const char* token;  // nullptr: refused
  };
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
  const Query queries[] = {{"preview=1", true},  {"a=1&preview=1", true}, {"preview=10", false},
                           {"PREVIEW=1", false}, {"preview", false},      {"", false}};
  for (const Query& q : queries) EXPECT_EQ(is_preview_query(q.query), q.preview) << q.query;
}

}  // namespace
}  // namespace palomir
