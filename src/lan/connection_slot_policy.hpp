// Which connection gives way when the LAN server's slots run short, as a pure
// function over a view of the slot table.
//
// A connection that has not yet begun a transfer (its head is still arriving,
// or it named no valid token and is being answered) may be dropped for a
// newcomer once its head grace has passed; one whose token is in use (a
// download, an upload, a probe) never is, nor one within its grace: a phone's
// head follows its connection within a round trip, and a connection that
// young is never pushed out before its head can come. The connection that
// goes comes from the address holding the most waiting connections, its
// oldest first: a peer that trickles its heads, or reopens every connection it
// loses, only ever pushes out its own, and a phone with one or two connections
// waiting for their heads is never the victim while another address holds
// dozens. Until that connection's grace has passed, newcomers wait in the
// listen queue.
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
  // When the peer's connection was established (it may have waited in the
  // listen queue before it was accepted): its grace counts from here.
  std::chrono::steady_clock::time_point connected_at;
  bool transferring = false;  // its token is in use: never dropped for another
};

struct SlotLimits {
  std::size_t capacity = 0;        // connections served at once
  std::size_t heads_per_peer = 0;  // one peer's share of connections without a transfer
  // Before this a connection neither counts against its peer's share, so that
  // a burst of honest connections gets in while slots are free, nor gives way
  // to a newcomer.
  std::chrono::milliseconds head_grace{0};
};

// `full` for a table lowered to `capacity` connections: one peer's share
// shrinks in proportion (at least one).
SlotLimits lowered_limits(const SlotLimits& full, std::size_t capacity);

struct SlotChoice {
  enum class Kind { Admit, Evict, NoRoom };
  Kind kind = Kind::Admit;
  // Evict: the connection that gives its slot to the newcomer.
  std::uint64_t victim = 0;
};

// Room for a newcomer from `peer`, in this order:
// 1. a peer that already holds its share of connections without a transfer
//    gives up its own oldest one that is past the grace;
// 2. a free slot;
// 3. the oldest connection without a transfer of the address that holds the
//    most of them (between equal holdings, the address whose oldest is
//    older), once it is past its grace;
// 4. else no room: every slot holds a transfer, or that connection's grace
//    has not ended.
SlotChoice choose_slot(std::span<const SlotView> slots, const SlotLimits& limits, const PeerKey& peer,
                       std::chrono::steady_clock::time_point now);

// When choose_slot will find room for whatever newcomer comes next: `now`
// while a slot is free, else when the grace of the connection that gives way
// in step 3 ends (now if it has); nothing while every slot holds a transfer
// (room comes only when one ends).
std::optional<std::chrono::steady_clock::time_point> room_from(std::span<const SlotView> slots,
                                                                const SlotLimits& limits,
                                                                std::chrono::steady_clock::time_point now);

// The connection that gives way when the process runs out of descriptors: the
// oldest waiting connection, whatever its age (no newcomer waits for its
// grace), of the address that holds the most of them; nothing when every slot
// holds a transfer.
std::optional<std::uint64_t> choose_to_shed(std::span<const SlotView> slots);

}  // namespace palomir
