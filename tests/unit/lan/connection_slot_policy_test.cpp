/*
 * Checks the slot rules on made-up tables: who gives way to a newcomer, who is shed when
 * descriptors run out, when room next appears, and how limits shrink with capacity. Each case
 * describes its connections by age. The loop subtracts the ages from a fixed `now` to build the
 * views, and the rules that depend on time get that same `now`, so grace periods are tested to the
 * millisecond without sleeping. The tests share only the constant peers A, B and C, so they can
 * run in any order.
 */
#include "lan/connection_slot_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace palomir {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

PeerKey peer(unsigned char last) {
  PeerKey key;
  key.family = AF_INET;
  key.bytes = {192, 168, 1, last};
  return key;
}

const PeerKey A = peer(10);
const PeerKey B = peer(20);
const PeerKey C = peer(30);

// Turns the kind into text so that a failed EXPECT_STREQ prints words. A new kind needs its own
// case here: without one it prints "?", and two different unnamed kinds would compare as equal.
const char* kind_name(SlotChoice::Kind kind) {
  switch (kind) {
    case SlotChoice::Kind::Admit: return "admit";
    case SlotChoice::Kind::Evict: return "evict";
    case SlotChoice::Kind::NoRoom: return "no room";
  }
  return "?";
}

// One slot of a case: its id, its peer, how long ago it was connected, and
// whether its token is in use.
struct Held {
  std::uint64_t id;
  PeerKey from;
  std::chrono::milliseconds age;
  // The default lets a case write `{1, A, 5s}` for a waiting connection and add `true` only for a
  // transfer.
  bool transferring = false;
};

TEST(ConnectionSlotPolicy, WhoGivesWayToANewcomer) {
  // Four slots, two waiting connections per peer, one second of grace.
  const SlotLimits limits{4, 2, 1000ms};
  // One hour past the clock's epoch, so that taking off even the greatest age in the table, 60 s,
  // leaves a start time after the epoch.
  const auto now = Clock::time_point{} + 1h;
  struct Case {
    const char* what;
    std::vector<Held> table;
    PeerKey newcomer;
    SlotChoice::Kind kind;
    // Compared only for Evict. The default 0 is no id in the table, so an Evict case written
    // without its victim fails.
    std::uint64_t victim = 0;
  };
  using K = SlotChoice::Kind;
  // The results fit this order. A peer with two or more waiting connections gives up its own
  // oldest if that is past the grace. Otherwise a free slot admits. In a full table the address
  // with the most waiting connections is picked, a tie going to the one whose oldest is older, and
  // that oldest goes only if past the grace. With A at 10 ms and 20 ms and B at 5 s and 4 s, both
  // hold two, B's 5 s is older, and id 3 goes.
  const Case cases[] = {
      {"an empty table has room", {}, A, K::Admit},
      {"one below its share, the peer is admitted though its connection is past the grace",
       {{1, A, 5s}}, A, K::Admit},
      {"at its share exactly, a peer gives up its own oldest, though slots are free",
       {{1, A, 3s}, {2, A, 5s}}, A, K::Evict, 2},
      {"at the grace exactly a connection counts as past it", {{1, A, 1000ms}, {2, A, 999ms}}, A, K::Evict, 1},
      {"a millisecond short of the grace it does not: the burst gets in while slots are free",
       {{1, A, 999ms}, {2, A, 999ms}}, A, K::Admit},
      {"the share counts only connections past their grace: a burst gets in while slots are free",
       {{1, A, 10ms}, {2, A, 20ms}, {3, A, 30ms}}, A, K::Admit},
      {"only the peer's own connections past their grace are its victims",
       {{1, A, 10ms}, {2, A, 5s}}, A, K::Evict, 2},
      {"transfers do not count toward the share", {{1, A, 9s, true}, {2, A, 9s, true}, {3, A, 2s}}, A, K::Admit},
      {"another peer's share is not the newcomer's business", {{1, A, 3s}, {2, A, 5s}}, B, K::Admit},
      {"one slot short of full: admitted", {{1, B, 5s}, {2, B, 4s, true}, {3, A, 2s, true}}, A, K::Admit},
      {"full exactly: a waiting connection goes",
       {{1, B, 5s}, {2, B, 4s, true}, {3, A, 2s, true}, {4, A, 3s, true}}, A, K::Evict, 1},
      {"full: the address holding the most waiting connections gives up its oldest, though another's is older",
       {{1, A, 9s}, {2, B, 2s}, {3, B, 3s}, {4, B, 1s}}, A, K::Evict, 3},
      {"full: the newcomer is not counted with its own address, so a phone opening one more does not push out "
       "its own young ones while another address's stale one stays",
       {{1, A, 10ms}, {2, A, 20ms}, {3, B, 5s}, {4, B, 4s}}, A, K::Evict, 3},
      {"full, equal holdings: the address whose oldest is older gives way",
       {{1, A, 5s}, {2, B, 7s}, {3, A, 2s, true}, {4, C, 1s, true}}, C, K::Evict, 2},
      {"full: a transfer is never dropped, however old",
       {{1, A, 60s, true}, {2, B, 7s}, {3, B, 2s}, {4, A, 50s, true}}, A, K::Evict, 2},
      {"full of transfers: no room",
       {{1, A, 1s, true}, {2, A, 2s, true}, {3, B, 3s, true}, {4, B, 4s, true}}, B, K::NoRoom},
      {"full: a connection within its grace never gives way, however many its address holds",
       {{1, A, 1s, true}, {2, B, 300ms}, {3, B, 800ms}, {4, A, 2s, true}}, A, K::NoRoom},
      {"full: a millisecond short of the grace, still none", {{1, B, 999ms}, {2, B, 2s, true}, {3, A, 5s, true},
       {4, C, 1s, true}}, A, K::NoRoom},
      {"full: the address holding the most waiting connections, all within their grace, is not passed over "
       "for another's: the phone with one stays, the newcomer waits",
       {{1, A, 100ms}, {2, A, 200ms}, {3, A, 300ms}, {4, B, 5s}}, C, K::NoRoom},
      {"full, equal holdings: a burst within its grace does not push out its own; the other's stale one goes",
       {{1, A, 10ms}, {2, A, 20ms}, {3, B, 4s}, {4, B, 100ms}}, A, K::Evict, 3},
      {"over its share with all its own within the grace, and the table full of young ones: no room",
       {{1, A, 10ms}, {2, A, 20ms}, {3, B, 40ms}, {4, B, 30ms}}, A, K::NoRoom},
      {"a connection whose token served nothing counts as waiting again (its age is kept)",
       {{1, A, 30s}, {2, A, 1s, true}, {3, B, 2s, true}, {4, B, 3s, true}}, B, K::Evict, 1},
  };
  for (const Case& c : cases) {
    std::vector<SlotView> views;
    // An age becomes a start time, so a greater age means an earlier start.
    for (const Held& h : c.table) views.push_back({h.id, h.from, now - h.age, h.transferring});
    const SlotChoice choice = choose_slot(views, limits, c.newcomer, now);
    EXPECT_STREQ(kind_name(choice.kind), kind_name(c.kind)) << c.what;
    if (c.kind == K::Evict) {
      EXPECT_EQ(choice.victim, c.victim) << c.what;
    }
  }
}

// Shedding is given neither limits nor the time, so the grace cannot protect anyone here. In the
// third case A has one waiting connection beside its transfer and B has three, so B's oldest, id
// 3, goes although A's has waited 9 s.
TEST(ConnectionSlotPolicy, WhoGivesWayWhenDescriptorsRunOut) {
  const auto now = Clock::time_point{} + 1h;
  struct Case {
    const char* what;
    std::vector<Held> table;
    std::optional<std::uint64_t> shed;
  };
  const Case cases[] = {
      {"an empty table has nobody to shed", {}, std::nullopt},
      {"transfers never give way", {{1, A, 9s, true}, {2, B, 1s, true}}, std::nullopt},
      {"the address holding the most waiting connections gives up its oldest, though another's is older",
       {{1, A, 9s}, {2, B, 2s}, {3, B, 3s}, {4, A, 1s, true}}, 3},
      {"equal holdings: the address whose oldest is older", {{1, A, 5s}, {2, B, 7s}, {3, C, 8s, true}}, 2},
      {"a young connection gives way too: no newcomer waits for its grace", {{1, A, 10ms}}, 1},
  };
  for (const Case& c : cases) {
    std::vector<SlotView> views;
    for (const Held& h : c.table) views.push_back({h.id, h.from, now - h.age, h.transferring});
    EXPECT_EQ(choose_to_shed(views), c.shed) << c.what;
  }
}

// When the next newcomer, whoever it is, finds room: the accept loop leaves
// newcomers in the listen queue until then.
TEST(ConnectionSlotPolicy, WhenANewcomerFindsRoom) {
  const SlotLimits limits{3, 2, 1000ms};
  const auto now = Clock::time_point{} + 1h;
  struct Case {
    const char* what;
    std::vector<Held> table;
    std::optional<std::chrono::milliseconds> after;  // nothing: not until a slot is given back
  };
  // With a grace of 1000 ms, a chosen connection aged 800 ms gives room in 200 ms. In the next
  // case A holds two against B's one, so A's older one at 950 ms decides and the wait is 50 ms,
  // though B's is long past its grace.
  const Case cases[] = {
      {"a free slot: now", {{1, A, 10ms}, {2, B, 10ms, true}}, 0ms},
      {"full, one waiting connection past its grace: now", {{1, A, 10ms}, {2, B, 1s}, {3, C, 1s, true}}, 0ms},
      {"full of connections within their grace: when the grace of the one that will give way ends",
       {{1, A, 10ms}, {2, B, 800ms}, {3, C, 300ms}, {4, C, 2s, true}}, 200ms},
      {"full: the address holding the most is young, another's is stale: when the young one's grace ends",
       {{1, A, 900ms}, {2, A, 950ms}, {3, B, 5s}}, 50ms},
      {"full of transfers: not until one ends", {{1, A, 5s, true}, {2, B, 1s, true}, {3, C, 9s, true}}, std::nullopt},
      {"more held than the lowered capacity, one past its grace: now (it gives way)",
       {{1, A, 2s}, {2, A, 1s, true}, {3, B, 1s, true}, {4, C, 1s, true}}, 0ms},
  };
  for (const Case& c : cases) {
    std::vector<SlotView> views;
    for (const Held& h : c.table) views.push_back({h.id, h.from, now - h.age, h.transferring});
    const auto room = room_from(views, limits, now);
    // Has to stop the test on a mismatch: `*c.after` below may only be read when both sides hold a
    // value.
    ASSERT_EQ(room.has_value(), c.after.has_value()) << c.what;
    if (room) {
      EXPECT_EQ(*room - now, *c.after) << c.what;
    }
  }
}

TEST(ConnectionSlotPolicy, ALoweredTableKeepsOnePeersShareInProportion) {
  const SlotLimits full{32, 8, 1000ms};
  struct Case {
    const char* what;
    std::size_t capacity;
    std::size_t expected_capacity, expected_share;
  };
  // The share scales as 8 * capacity / 32: capacity 8 gives 2, capacity 2 gives a half and is
  // raised to 1. A capacity of 40 is cut to 32 first, so the share stays 8.
  const Case cases[] = {
      {"a quarter of the slots: a quarter of the share", 8, 8, 2},
      {"a few slots: one each at least", 2, 2, 1},
      {"never more than the full table", 40, 32, 8},
      {"the full table", 32, 32, 8},
  };
  for (const Case& c : cases) {
    const SlotLimits lowered = lowered_limits(full, c.capacity);
    EXPECT_EQ(lowered.capacity, c.expected_capacity) << c.what;
    EXPECT_EQ(lowered.heads_per_peer, c.expected_share) << c.what;
    // The grace is a time, not a part of the table, so it does not shrink with the capacity.
    EXPECT_EQ(lowered.head_grace, full.head_grace) << c.what;
  }
}

}  // namespace
}  // namespace palomir
