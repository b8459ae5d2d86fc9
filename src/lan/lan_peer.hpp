// Which peers may use the LAN server: private, link-local and loopback
// addresses only.
#pragma once

#include <sys/socket.h>

#include <array>

namespace palomir {

// The address a connection comes from, without its port: every connection of
// one peer has the same key.
struct PeerKey {
  sa_family_t family = AF_UNSPEC;
  std::array<unsigned char, 16> bytes{};
  bool operator==(const PeerKey&) const = default;
};

PeerKey peer_key(const sockaddr_storage& address);

// 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16; ::1, fc00::/7, fe80::/10.
// IPv4 addresses mapped into IPv6 are refused.
bool is_lan_peer(const sockaddr_storage& address);

}  // namespace palomir
