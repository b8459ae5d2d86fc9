/*
 * Checks which socket addresses count as local network peers and that a peer's key depends on its
 * family and address, not its port. Address text is parsed into a family-specific structure and
 * copied into sockaddr_storage, the form both functions take.
 */
#include "lan/lan_peer.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

namespace palomir {
namespace {

TEST(LanPeer, OnlyLocalNetworkAddresses) {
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

TEST(LanPeer, OneKeyPerAddressWhateverThePort) {
  // Copying into zeroed storage leaves no stray bytes behind the shorter IPv4 structure that could
  // make equal addresses differ.
  const auto v4 = [](const char* address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET, address, &a.sin_addr), 1);
    sockaddr_storage s{};
    std::memcpy(&s, &a, sizeof a);
    return peer_key(s);
  };
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:192.168.1.7", &a6.sin6_addr), 1);
  sockaddr_storage s6{};
  std::memcpy(&s6, &a6, sizeof a6);

  EXPECT_EQ(v4("192.168.1.7", 50000), v4("192.168.1.7", 50001));
  EXPECT_NE(v4("192.168.1.7", 50000), v4("192.168.1.8", 50000));
  EXPECT_NE(v4("192.168.1.7", 50000), peer_key(s6)) << "families are told apart";
}

}  // namespace
}  // namespace palomir
