#include "lan/lan_server.hpp"

#include <gtest/gtest.h>

#include "support/lan_loopback.hpp"
#include "support/memory_connection.hpp"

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

// A slot that records whether its connection counts as a transfer.
class RecordingSlot final : public ConnectionSlot {
 public:
  bool begin_transfer() override { return transferring = true; }
  void end_transfer() override { transferring = false; }
  bool transferring = false;
};

// The accept loop marks every connection whose whole head arrived as a
// transfer, so that no newcomer takes its slot before its thread starts. One
// whose answer says there is no transfer must give that up again, or a peer
// sending such heads and reading nothing holds every slot through the drain.
TEST(LanServer, OnlyAConnectionThatMovesAFileStillCountsAsATransfer) {
  test::LoopbackServer s;
  s.dir().write("share/ten.bin", "0123456789");
  ASSERT_TRUE(s.reg("marked-download-0001", "download", "ten.bin").ok);
  ASSERT_TRUE(s.reg("marked-download-0002", "download", "ten.bin").ok);
  struct Case {
    const char* what;
    std::string request;
    bool still_transferring;
    const char* reply_has;
  };
  const Case cases[] = {
      {"no endpoint named", "GET / HTTP/1.1\r\n\r\n", false, kNoSuchEndpoint},
      {"an absolute target", "GET http://x/lan-transfer/marked-download-0001 HTTP/1.1\r\n\r\n", false,
       kNoSuchEndpoint},
      {"a token never registered", "GET /lan-transfer/never-registered-0001 HTTP/1.1\r\n\r\n", false,
       kTokenUnknown},
      {"a method the token was not given for", "POST /lan-transfer/marked-download-0002 HTTP/1.1\r\n\r\n", false,
       kMethodMismatch},
      {"a download", "GET /lan-transfer/marked-download-0001 HTTP/1.1\r\n\r\n", true, "0123456789"},
  };
  for (const Case& c : cases) {
    test::MemoryConnection connection(c.request);
    RecordingSlot slot;
    ASSERT_TRUE(slot.begin_transfer());  // as the accept loop leaves a whole head
    handle_lan_connection(connection, s.runner().state, {}, slot);
    EXPECT_NE(connection.output.find(c.reply_has), std::string::npos) << c.what << ": " << connection.output;
    EXPECT_EQ(slot.transferring, c.still_transferring) << c.what;
  }
}

// How many connections the server holds at once: what the descriptors leave
// after the program's own reserve, or after what its other work holds when
// that is more (a burst of saves), within the floor and the ceiling.
TEST(LanServer, ConnectionCapacityFollowsTheDescriptorsLeft) {
  struct Case {
    const char* what;
    std::uint64_t open_files, in_use_elsewhere;
    std::size_t capacity;
  };
  const Case cases[] = {
      {"the reserve, then a connection's worth each", 256, 0,
       (256 - kReservedDescriptors) / kDescriptorsPerLanConnection},
      {"other work within the reserve takes nothing more", 256, kReservedDescriptors, 25},
      {"other work beyond the reserve takes its excess", 256, 196, 12},
      {"other work holding nearly all: the floor", 256, 250, kMinLanConnections},
      {"a limit below the reserve: the floor", 64, 0, kMinLanConnections},
      {"a high limit: the ceiling", 1 << 20, 0, kMaxLanConnections},
      {"a high limit of which others hold most: what is left", 20000, 19000, 200},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lan_connection_capacity(c.open_files, c.in_use_elsewhere), c.capacity) << c.what;
}

}  // namespace
}  // namespace palomir
