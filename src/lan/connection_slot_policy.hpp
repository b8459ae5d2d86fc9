// Which connection gives way when the LAN server's slots run short, as a pure
// function over a view of the slot table.
//
// A connection that has not yet begun a transfer (its head is still arriving,
// or it named no valid token and is being answered) may be dropped for a
// newcomer; one whose token is in use (a download, an upload, a probe) never
// is. The connection that goes comes from the address holding the most such
// waiting connections, its oldest first: a peer that trickles its heads, or
// reopens every connection it loses, only ever pushes out its own, and a phone
// with one or two connections waiting for their heads is never the victim
// while another address holds dozens. Within an address the oldest goes
// first, so an honest client whose head follows its connection within a round
// trip also outlasts a flood from its own address (loopback, one NAT).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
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
// 3. the oldest connection without a transfer, whatever its age, of the
//    address that holds the most of them, the newcomer counted with its own
//    (between equal holdings, the address whose oldest is older);
// 4. else wait until a slot is given back: every slot holds a transfer.
SlotChoice choose_slot(std::span<const SlotView> slots, const SlotLimits& limits, const PeerKey& peer,
                       std::chrono::steady_clock::time_point now);

// The connection that gives way when the process runs out of descriptors: as
// in step 3, without a newcomer; nothing when every slot holds a transfer.
std::optional<std::uint64_t> choose_to_shed(std::span<const SlotView> slots);

}  // namespace palomir
