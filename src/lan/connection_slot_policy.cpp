#include "lan/connection_slot_policy.hpp"

#include <algorithm>
#include <map>

namespace palomir {
namespace {

struct PeerOrder {
  bool operator()(const PeerKey& a, const PeerKey& b) const {
    return a.family != b.family ? a.family < b.family : a.bytes < b.bytes;
  }
};

// One address's connections without a transfer.
struct Waiting {
  std::size_t count = 0;
  const SlotView* oldest = nullptr;
};

bool older(const SlotView& a, const SlotView* b) { return !b || a.accepted_at < b->accepted_at; }

using WaitingByPeer = std::map<PeerKey, Waiting, PeerOrder>;

WaitingByPeer waiting_by_peer(std::span<const SlotView> slots) {
  WaitingByPeer waiting;
  for (const SlotView& s : slots) {
    if (s.transferring) continue;
    Waiting& w = waiting[s.peer];
    ++w.count;
    if (older(s, w.oldest)) w.oldest = &s;
  }
  return waiting;
}

// The oldest waiting connection of the address holding the most of them;
// between equal holdings, the one whose oldest is older.
const SlotView* most_waiting_oldest(const WaitingByPeer& waiting) {
  const Waiting* most = nullptr;
  for (const auto& [key, w] : waiting)
    if (w.oldest && (!most || w.count > most->count || (w.count == most->count && older(*w.oldest, most->oldest))))
      most = &w;
  return most ? most->oldest : nullptr;
}

}  // namespace

SlotChoice choose_slot(std::span<const SlotView> slots, const SlotLimits& limits, const PeerKey& peer,
                       std::chrono::steady_clock::time_point now) {
  const auto evict = [](const SlotView* victim) { return SlotChoice{SlotChoice::Kind::Evict, victim->id}; };

  WaitingByPeer waiting = waiting_by_peer(slots);
  const SlotView* own_oldest_past_grace = nullptr;
  for (const SlotView& s : slots)
    if (!s.transferring && s.peer == peer && now - s.accepted_at >= limits.head_grace &&
        older(s, own_oldest_past_grace))
      own_oldest_past_grace = &s;
  // The newcomer is one more waiting connection of its address.
  Waiting& own = waiting[peer];
  if (own.count >= limits.heads_per_peer && own_oldest_past_grace) return evict(own_oldest_past_grace);
  ++own.count;
  if (slots.size() < limits.capacity) return {SlotChoice::Kind::Admit, 0};

  if (const SlotView* victim = most_waiting_oldest(waiting)) return evict(victim);
  return {SlotChoice::Kind::Wait, 0};
}

std::optional<std::uint64_t> choose_to_shed(std::span<const SlotView> slots) {
  if (const SlotView* victim = most_waiting_oldest(waiting_by_peer(slots))) return victim->id;
  return std::nullopt;
}

}  // namespace palomir
