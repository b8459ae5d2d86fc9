#include "lan/connection_slot_policy.hpp"

#include <algorithm>

namespace palomir {

SlotChoice choose_slot(std::span<const SlotView> slots, const SlotLimits& limits, const PeerKey& peer,
                       std::chrono::steady_clock::time_point now) {
  // The oldest connection without a transfer among those `among` accepts, or nothing.
  const auto oldest = [&](auto among) -> const SlotView* {
    const SlotView* found = nullptr;
    for (const SlotView& s : slots)
      if (!s.transferring && among(s) && (!found || s.accepted_at < found->accepted_at)) found = &s;
    return found;
  };
  const auto evict = [](const SlotView* victim) { return SlotChoice{SlotChoice::Kind::Evict, victim->id}; };

  const auto own_waiting = std::count_if(slots.begin(), slots.end(),
                                         [&](const SlotView& s) { return !s.transferring && s.peer == peer; });
  if (static_cast<std::size_t>(own_waiting) >= limits.heads_per_peer)
    if (const SlotView* victim =
            oldest([&](const SlotView& s) { return s.peer == peer && now - s.accepted_at >= limits.head_grace; }))
      return evict(victim);
  if (slots.size() < limits.capacity) return {SlotChoice::Kind::Admit, 0};
  if (const SlotView* victim = oldest([](const SlotView&) { return true; })) return evict(victim);
  return {SlotChoice::Kind::Wait, 0};
}

}  // namespace palomir
