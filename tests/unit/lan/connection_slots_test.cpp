#include "lan/connection_slots.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <future>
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

TEST(ConnectionSlots, ANewcomerTakesTheSlotOfTheOldestWaitingConnectionNeverOfATransfer) {
  const auto table = std::make_shared<ConnectionSlots>(SlotLimits{3, 3, 0ms});
  Pair transfer, old_head, young_head, newcomer;
  std::optional<SlotTicket> t1(table->admit(transfer.server.get(), loopback()).ticket);
  ASSERT_TRUE(t1->begin_transfer());
  std::optional<SlotTicket> t2(table->admit(old_head.server.get(), loopback()).ticket);
  std::optional<SlotTicket> t3(table->admit(young_head.server.get(), loopback()).ticket);

  std::optional<SlotTicket> t4(table->admit(newcomer.server.get(), loopback()).ticket);
  EXPECT_FALSE(transfer.shut_down());
  EXPECT_TRUE(old_head.shut_down());
  EXPECT_FALSE(young_head.shut_down());
  // The dropped connection learns it when it comes to its token.
  EXPECT_FALSE(t2->begin_transfer());
  EXPECT_TRUE(t3->begin_transfer());
  EXPECT_TRUE(t4->begin_transfer());
  // Its slot was already given away: releasing it frees nothing.
  t2.reset();
  std::promise<void> admitted;
  Pair waiting;
  std::thread admit([&] {
    SlotTicket t5 = table->admit(waiting.server.get(), loopback()).ticket;
    admitted.set_value();
  });
  // All three slots hold transfers: the newcomer waits until one ends.
  auto done = admitted.get_future();
  EXPECT_EQ(done.wait_for(200ms), std::future_status::timeout);
  t3->end_transfer();  // its token served nothing: it may go again
  EXPECT_EQ(done.wait_for(30s), std::future_status::ready);
  admit.join();
  EXPECT_TRUE(young_head.shut_down());
  EXPECT_FALSE(transfer.shut_down());
  EXPECT_FALSE(newcomer.shut_down());
}

}  // namespace
}  // namespace palomir
