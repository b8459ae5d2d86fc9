/*
 * Decides from a view of the slots, without changing them, which connection gives way to another.
 * Connections without a transfer are grouped by address, and the address with the most gives up
 * its oldest; one with a transfer is never chosen. choose_slot and room_from look at the same
 * victim, so the time one names is when the other can evict.
 */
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
  // Both pointers lead into the caller's span and are valid only as long as it is.
  const SlotView* oldest = nullptr;
  const SlotView* oldest_past_grace = nullptr;
};

bool older(const SlotView& a, const SlotView* b) { return !b || a.connected_at < b->connected_at; }

using WaitingByPeer = std::map<PeerKey, Waiting, PeerOrder>;

WaitingByPeer waiting_by_peer(std::span<const SlotView> slots, const SlotLimits& limits,
                              std::chrono::steady_clock::time_point now) {
  WaitingByPeer waiting;
  for (const SlotView& s : slots) {
    if (s.transferring) continue;
    Waiting& w = waiting[s.peer];
    ++w.count;
    if (older(s, w.oldest)) w.oldest = &s;
    if (now - s.connected_at >= limits.head_grace && older(s, w.oldest_past_grace)) w.oldest_past_grace = &s;
  }
  return waiting;
}

// The oldest waiting connection of the address holding the most of them;
// between equal holdings, the one whose oldest is older.
const SlotView* most_waiting_oldest(std::span<const SlotView> slots) {
  // Only the counts and the oldest are used here, so default limits and an empty time do.
  const WaitingByPeer waiting = waiting_by_peer(slots, SlotLimits{}, std::chrono::steady_clock::time_point{});
  const Waiting* most = nullptr;
  for (const auto& [key, w] : waiting)
    if (!most || w.count > most->count || (w.count == most->count && older(*w.oldest, most->oldest))) most = &w;
  return most ? most->oldest : nullptr;
}

bool past_grace(const SlotView& s, const SlotLimits& limits, std::chrono::steady_clock::time_point now) {
  return now - s.connected_at >= limits.head_grace;
}

}  // namespace

SlotLimits lowered_limits(const SlotLimits& full, std::size_t capacity) {
  SlotLimits lowered = full;
  lowered.capacity = std::min(capacity, full.capacity);
  // Multiplying first keeps the fraction: 10 heads at capacity 100 become 3 at 35, and at least 1
  // at 5.
  if (full.capacity > 0)
    lowered.heads_per_peer = std::max<std::size_t>(1, full.heads_per_peer * lowered.capacity / full.capacity);
  return lowered;
}

SlotChoice choose_slot(std::span<const SlotView> slots, const SlotLimits& limits, const PeerKey& peer,
                       std::chrono::steady_clock::time_point now) {
  const WaitingByPeer waiting = waiting_by_peer(slots, limits, now);
  // An address at its limit replaces its own connection even while slots are free; if none is past
  // its grace, the general rules below decide.
  if (const auto own = waiting.find(peer);
      own != waiting.end() && own->second.count >= limits.heads_per_peer && own->second.oldest_past_grace)
    return {SlotChoice::Kind::Evict, own->second.oldest_past_grace->id};
  if (slots.size() < limits.capacity) return {SlotChoice::Kind::Admit, 0};
  // Only this one victim is tried: while it is within its grace there is no room, even if another
  // address has an older connection.
  if (const SlotView* victim = most_waiting_oldest(slots); victim && past_grace(*victim, limits, now))
    return {SlotChoice::Kind::Evict, victim->id};
  return {SlotChoice::Kind::NoRoom, 0};
}

std::optional<std::chrono::steady_clock::time_point> room_from(std::span<const SlotView> slots,
                                                                const SlotLimits& limits,
                                                                std::chrono::steady_clock::time_point now) {
  if (slots.size() < limits.capacity) return now;
  const SlotView* victim = most_waiting_oldest(slots);
  if (!victim) return std::nullopt;
  // A victim connected at second 10 with a grace of 5 makes room at 15, or now if that has passed.
  return std::max(now, victim->connected_at + limits.head_grace);
}

// Grace does not count here, so even a fresh connection can be chosen.
std::optional<std::uint64_t> choose_to_shed(std::span<const SlotView> slots) {
  if (const SlotView* victim = most_waiting_oldest(slots)) return victim->id;
  return std::nullopt;
}

}  // namespace palomir
