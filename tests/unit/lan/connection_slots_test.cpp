#include "lan/connection_slots.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <optional>
#include <vector>

#include "base/unique_fd.hpp"

namespace palomir {
namespace {

using namespace std::chrono_literals;

// A connected pair of sockets: `server` goes into the table, `peer` shows
// whether the table shut it down.
struct Pair {
  unique_fd server, peer;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    server.reset(fds[0]);
    peer.reset(fds[1]);
  }
  // True when the server side was shut down (the peer reads the end).
  bool shut_down() const {
    pollfd p{peer.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::recv(peer.get(), &c, 1, MSG_DONTWAIT) == 0;
  }
};

PeerKey loopback() {
  PeerKey key;
  key.family = AF_INET;
  key.bytes = {127, 0, 0, 1};
  return key;
}

PeerKey from(unsigned char last) {
  PeerKey key;
  key.family = AF_INET;
  key.bytes = {127, 0, 0, last};
  return key;
}

// Admits a connection of `peer` on `pair`'s server side, connected now.
std::optional<SlotTicket> admit(ConnectionSlots& table, const Pair& pair, const PeerKey& peer) {
  return table.admit(pair.server.get(), peer, std::chrono::steady_clock::now()).ticket;
}

TEST(ConnectionSlots, ANewcomerTakesTheSlotOfTheOldestWaitingConnectionNeverOfATransfer) {
  const auto table = std::make_shared<ConnectionSlots>(SlotLimits{3, 3, 0ms});
  std::atomic<int> room_notices{0};
  table->on_room([&] { ++room_notices; });
  Pair transfer, old_head, young_head, newcomer;
  std::optional<SlotTicket> t1 = admit(*table, transfer, loopback());
  ASSERT_TRUE(t1 && t1->begin_transfer());
  std::optional<SlotTicket> t2 = admit(*table, old_head, loopback());
  std::optional<SlotTicket> t3 = admit(*table, young_head, loopback());

  std::optional<SlotTicket> t4 = admit(*table, newcomer, loopback());
  ASSERT_TRUE(t2 && t3 && t4);
  EXPECT_FALSE(transfer.shut_down());
  EXPECT_TRUE(old_head.shut_down());
  EXPECT_FALSE(young_head.shut_down());
  // The dropped connection learns it when it comes to its token.
  EXPECT_FALSE(t2->begin_transfer());
  EXPECT_TRUE(t3->begin_transfer());
  EXPECT_TRUE(t4->begin_transfer());
  // Its slot was already given away: releasing it frees nothing.
  t2.reset();
  // All three slots hold transfers: no newcomer gets one, and room comes only
  // when a transfer ends.
  Pair waiting;
  EXPECT_FALSE(table->room_from(std::chrono::steady_clock::now())) << "room while every slot holds a transfer";
  EXPECT_FALSE(admit(*table, waiting, loopback())) << "a slot while every slot holds a transfer";
  EXPECT_FALSE(transfer.shut_down() || young_head.shut_down() || newcomer.shut_down()) << "a transfer was dropped";
  const int notices_before = room_notices;
  t3->end_transfer();  // its token served nothing: it may go again
  EXPECT_GT(room_notices, notices_before) << "no notice of room when a transfer ended";
  EXPECT_TRUE(admit(*table, waiting, loopback())) << "no slot once a transfer ended";
  EXPECT_TRUE(young_head.shut_down());
  EXPECT_FALSE(transfer.shut_down());
  EXPECT_FALSE(newcomer.shut_down());
}

// Out of descriptors, the table sheds waiting connections and holds no more
// than are left, one peer's share shrinking with it; as descriptors come free
// it grows back, to its full size and no further.
TEST(ConnectionSlots, AfterRunningOutOfDescriptorsTheTableFollowsTheFreeOnesBack) {
  const auto table = std::make_shared<ConnectionSlots>(SlotLimits{16, 8, 0ms});
  std::atomic<int> room_notices{0};
  table->on_room([&] { ++room_notices; });
  const PeerKey flood = from(3), phone = from(2);
  // The flood holds its share of eight (its two oldest gave way to its own
  // newcomers), the phone four.
  std::vector<Pair> pairs(14);
  std::vector<SlotTicket> held;
  for (std::size_t i = 0; i < pairs.size(); ++i) held.push_back(*admit(*table, pairs[i], i < 10 ? flood : phone));

  EXPECT_EQ(table->shed(5, 8).size(), 5u);
  for (std::size_t i = 2; i < 7; ++i) EXPECT_TRUE(pairs[i].shut_down()) << "the flood's oldest were not shed";
  for (std::size_t i = 7; i < 14; ++i) EXPECT_FALSE(pairs[i].shut_down()) << "more were shed than asked";
  EXPECT_EQ(table->limits().capacity, 8u);
  EXPECT_EQ(table->limits().heads_per_peer, 4u) << "one peer's share stayed at its full size";
  // Four waiting are the phone's whole share now: its next connection takes
  // the place of its oldest, though a slot is free.
  Pair fifth;
  std::optional<SlotTicket> t = admit(*table, fifth, phone);
  EXPECT_TRUE(pairs[10].shut_down()) << "the phone went over its lowered share";

  struct Step {
    const char* what;
    std::size_t capacity;  // what the free descriptors leave room for
    std::size_t held;      // the table's capacity afterwards
    std::size_t share;
    bool whole;
  };
  const Step steps[] = {
      {"some descriptors free again: the table grows", 12, 12, 6, false},
      {"taken again: it shrinks", 8, 8, 4, false},
      {"all free: back at full size", 40, 16, 8, true},
  };
  for (const Step& step : steps) {
    const int notices_before = room_notices;
    EXPECT_EQ(table->follow_capacity(step.capacity), step.whole) << step.what;
    EXPECT_EQ(table->limits().capacity, step.held) << step.what;
    EXPECT_EQ(table->limits().heads_per_peer, step.share) << step.what;
    if (step.held > 8) {
      EXPECT_GT(room_notices, notices_before) << step.what << ": no notice of the room";
    }
  }
}

}  // namespace
}  // namespace palomir
