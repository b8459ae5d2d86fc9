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

}  // namespace

SlotChoice choose_slot(std::span<const SlotView> slots, const SlotLimits& limits, const PeerKey& peer,
                       std::chrono::steady_clock::time_point now) {
  const auto evict = [](const SlotView* victim) { return SlotChoice{SlotChoice::Kind::Evict, victim->id}; };

  std::map<PeerKey, Waiting, PeerOrder> waiting;
  const SlotView* own_oldest_past_grace = nullptr;
  for (const SlotView& s : slots) {
    if (s.transferring) continue;
    Waiting& w = waiting[s.peer];
    ++w.count;
    if (older(s, w.oldest)) w.oldest = &s;
    if (s.peer == peer && now - s.accepted_at >= limits.head_grace && older(s, own_oldest_past_grace))
      own_oldest_past_grace = &s;
  }
  // The newcomer is one more waiting connection of its address.
  Waiting& own = waiting[peer];
  if (own.count >= limits.heads_per_peer && own_oldest_past_grace) return evict(own_oldest_past_grace);
  ++own.count;
  if (slots.size() < limits.capacity) return {SlotChoice::Kind::Admit, 0};

  // Full: the address holding the most waiting connections gives up its
  // oldest; between equal holdings, the one whose oldest is older.
  const Waiting* most = nullptr;
  for (const auto& [key, w] : waiting)
    if (w.oldest && (!most || w.count > most->count || (w.count == most->count && older(*w.oldest, most->oldest))))
      most = &w;
  if (most) return evict(most->oldest);
  return {SlotChoice::Kind::Wait, 0};
}

}  // namespace palomir
