// Which connection gives way when the LAN server's slots run short, as a pure
// function over a view of the slot table.
//
// A connection that has not yet begun a transfer (its head is still arriving,
// or it named no valid token and is being answered) may be dropped for a
// newcomer; one whose token is in use (a download, an upload, a probe) never
// is. The oldest goes first: an honest client's head follows its connection
// within a round trip, so it is a transfer long before it could be the oldest.
// So peers that trickle their heads, or open connection after connection,
// cannot keep a slot from a peer with a token, even when both share an address
// (loopback, one NAT).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lan/lan_peer.hpp"

namespace palomir {

struct SlotView {
  std::uint64_t id = 0;
  PeerKey peer;
  std::chrono::steady_clock::time_point accepted_at;
  bool transferring = false;  // its token is in use: never dropped for another
};

struct SlotLimits {
  std::size_t capacity = 0;        // connections served at once
  std::size_t heads_per_peer = 0;  // one peer's share of connections without a transfer
  // Before this a connection does not count against its peer's share, so that
  // a burst of honest connections gets in while slots are free.
  std::chrono::milliseconds head_grace{0};
};

struct SlotChoice {
  enum class Kind { Admit, Evict, Wait };
  Kind kind = Kind::Admit;
  // Evict: the connection that gives its slot to the newcomer.
  std::uint64_t victim = 0;
};

// Room for a newcomer from `peer`, in this order:
// 1. a peer that already holds its share of connections without a transfer
//    gives up its own oldest one that is past the grace;
// 2. a free slot;
// 3. the oldest connection without a transfer, whatever its age;
// 4. else wait until a slot is given back: every slot holds a transfer.
SlotChoice choose_slot(std::span<const SlotView> slots, const SlotLimits& limits, const PeerKey& peer,
                       std::chrono::steady_clock::time_point now);

}  // namespace palomir
