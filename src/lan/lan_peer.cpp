/*
 * Sorts peer addresses by their leading bits and reduces them to comparable keys. Both functions
 * copy the storage into the family's own struct before reading it.
 */
#include "lan/lan_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace palomir {

bool is_lan_peer(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, &address, sizeof v4);
    // In host order the top byte is the first number of the address: 172.20.x.x gives 172 and 20
    // and is accepted, 172.32.x.x is not.
    const std::uint32_t a = ntohl(v4.sin_addr.s_addr);
    const unsigned first = a >> 24, second = (a >> 16) & 0xff;
    return first == 10 || first == 127 || (first == 169 && second == 254) ||
           (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
  }
  if (address.ss_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, &address, sizeof v6);
    const unsigned char* b = v6.sin6_addr.s6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) return true;
    if ((b[0] & 0xfe) == 0xfc) return true;                   // fc00::/7
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;   // fe80::/10
  }
  // Other families end here too.
  return false;
}

PeerKey peer_key(const sockaddr_storage& address) {
  // The bytes start as zeros and IPv4 fills only the first four, so keys can be compared whole;
  // the family keeps an IPv4 key from equalling an IPv6 one.
  PeerKey key;
  key.family = address.ss_family;
  if (address.ss_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, &address, sizeof v4);
    std::memcpy(key.bytes.data(), &v4.sin_addr, sizeof v4.sin_addr);
  } else if (address.ss_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, &address, sizeof v6);
    std::memcpy(key.bytes.data(), &v6.sin6_addr, sizeof v6.sin6_addr);
  }
  return key;
}

}  // namespace palomir
