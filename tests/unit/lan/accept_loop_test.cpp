#include "lan/accept_loop.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/sys_error.hpp"
#include "lan/lan_server.hpp"
#include "support/lan_loopback.hpp"

namespace palomir {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::connect_loopback;

// Far longer than a loaded machine takes to accept and read a head on loopback.
constexpr auto kGathered = 10s;

// The connections an accept loop handed over, kept as they are in the moment
// before a connection's own thread would start.
struct Kept {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<GatheredConnection> connections;
};

BoundListener bound_on_loopback() {
  auto bound = bind_lan_listener("127.0.0.1");
  if (!bound) throw std::runtime_error(bound.error());
  return std::move(bound).take();
}

// An accept loop on 127.0.0.1 running on a thread of its own for the rest of
// the test program (it never returns), handing its connections to `kept`.
class KeptLoop {
 public:
  KeptLoop(SlotLimits limits, std::chrono::milliseconds head_timeout)
      : KeptLoop(limits, head_timeout, bound_on_loopback()) {}
  // On a listener bound already, whose queue may hold connections that came before the loop started.
  KeptLoop(SlotLimits limits, std::chrono::milliseconds head_timeout, BoundListener bound)
      : slots_(std::make_shared<ConnectionSlots>(limits)), kept_(std::make_shared<Kept>()) {
    port_ = bound.port;
    auto loop = AcceptLoop::open(bound.fd.get(), slots_, head_timeout);
    if (!loop) throw std::runtime_error(loop.error());
    std::thread([listener = std::move(bound.fd), g = std::move(loop).take(), kept = kept_]() mutable {
      g.run([&kept](GatheredConnection c) {
        std::lock_guard lock(kept->mutex);
        kept->connections.push_back(std::move(c));
        kept->changed.notify_all();
      });
    }).detach();
  }
  std::uint16_t port() const { return port_; }

  // Waits until `count` connections were handed over, at most kGathered.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(kept_->mutex);
    return kept_->changed.wait_for(lock, kGathered, [&] { return kept_->connections.size() >= count; });
  }
  GatheredConnection& at(std::size_t i) {
    std::lock_guard lock(kept_->mutex);
    return kept_->connections.at(i);
  }

 private:
  std::shared_ptr<ConnectionSlots> slots_;
  std::shared_ptr<Kept> kept_;
  std::uint16_t port_ = 0;
};

// How many of `fds` the server has closed by now.
std::size_t closed(const std::vector<unique_fd>& fds) {
  std::size_t n = 0;
  for (const unique_fd& fd : fds) {
    pollfd p{fd.get(), POLLIN, 0};
    char c;
    if (::poll(&p, 1, 0) > 0 && ::recv(fd.get(), &c, 1, MSG_DONTWAIT | MSG_PEEK) <= 0) ++n;
  }
  return n;
}

// Waits until at least `count` of `fds` are closed, at most kGathered.
bool wait_closed(const std::vector<unique_fd>& fds, std::size_t count) {
  for (const auto until = Clock::now() + kGathered; Clock::now() < until; std::this_thread::sleep_for(10ms))
    if (closed(fds) >= count) return true;
  return false;
}

// A connection handed over with its whole head, whose thread has not started
// yet, is not the one that gives way to newcomers from its own address, though
// it is the oldest there.
TEST(AcceptLoop, AWholeHeadHoldsItsSlotUntilItsThreadStarts) {
  KeptLoop loop(SlotLimits{4, 4, 0ms}, 120s);
  unique_fd phone = connect_loopback(loop.port());
  ASSERT_TRUE(test::send_all(phone.get(), "GET /lan-transfer/whole-head-phone-01 HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(loop.wait_for(1)) << "the phone's whole head was not handed over";

  // Three take the free slots; each later one pushes out the oldest waiting
  // connection of the address: the first flood connections, or the phone's.
  std::vector<unique_fd> flood;
  for (int i = 0; i < 8; ++i) flood.push_back(connect_loopback(loop.port()));
  ASSERT_TRUE(wait_closed(flood, 4)) << "the flood made no room: " << closed(flood) << " closed";

  GatheredConnection& handed = loop.at(0);
  ASSERT_TRUE(handed.head.ok()) << handed.head.error();
  EXPECT_EQ(handed.head.value().target, "/lan-transfer/whole-head-phone-01");
  EXPECT_TRUE(handed.slot.held()) << "the phone's connection was dropped between hand-over and its thread";
  EXPECT_TRUE(handed.slot.begin_transfer());
}

// A connection whose whole head waits in the listen queue with a burst of
// silent newcomers from its own address behind it (a flood, or one NAT) keeps
// its slot: its head is read when it is accepted, before the newcomers that
// fill the table push out the oldest waiting connection of the address.
TEST(AcceptLoop, AHeadWaitingWhenAcceptedCountsBeforeTheNewcomersBehindIt) {
  BoundListener bound = bound_on_loopback();
  unique_fd phone = connect_loopback(bound.port);
  ASSERT_TRUE(test::send_all(phone.get(), "GET /lan-transfer/queued-head-phone-01 HTTP/1.1\r\n\r\n"));
  std::vector<unique_fd> flood;
  for (int i = 0; i < 12; ++i) flood.push_back(connect_loopback(bound.port));
  // The head is in the phone's socket on the server's side before anything is accepted.
  std::this_thread::sleep_for(100ms);

  KeptLoop loop(SlotLimits{4, 64, 0ms}, 120s, std::move(bound));
  ASSERT_TRUE(loop.wait_for(1)) << "the phone's whole head, queued before the newcomers, lost its slot to them";
  GatheredConnection& handed = loop.at(0);
  ASSERT_TRUE(handed.head.ok()) << handed.head.error();
  EXPECT_EQ(handed.head.value().target, "/lan-transfer/queued-head-phone-01");
  EXPECT_TRUE(handed.slot.held()) << "the phone's connection was pushed out by the newcomers behind it";
}

// Every slot holds a connection whose head is on its way, within its grace:
// a newcomer, a phone with its whole head, waits in the listen queue instead
// of pushing one out, and gets in, in place of one of them, once that one's
// grace has passed.
TEST(AcceptLoop, ANewcomerWaitsUntilTheGraceOfTheConnectionThatGivesWayHasPassed) {
  constexpr auto kGrace = 1000ms;
  KeptLoop loop(SlotLimits{2, 2, kGrace}, 120s);
  std::vector<unique_fd> begun;
  for (int i = 0; i < 2; ++i) {
    begun.push_back(connect_loopback(loop.port(), "127.0.0.2"));
    ASSERT_TRUE(test::send_all(begun.back().get(), "GET /lan-transfer/on-its-way"));
  }
  const auto last_connected = Clock::now();
  unique_fd phone = connect_loopback(loop.port(), "127.0.0.3");
  ASSERT_TRUE(test::send_all(phone.get(), "GET /lan-transfer/waiting-phone-0001 HTTP/1.1\r\n\r\n"));

  ASSERT_TRUE(loop.wait_for(1)) << "the phone never got a slot";
  ASSERT_TRUE(wait_closed(begun, 1)) << "nobody gave way to the phone";
  const auto lived = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_connected);
  // The clock of the server's side starts when it makes its socket, a moment
  // after this side's connect: a little slack below the grace.
  EXPECT_GE(lived, kGrace - 50ms) << "a connection was pushed out " << lived.count()
                                  << " ms after it connected, within its grace";
  EXPECT_EQ(closed(begun), 1u) << "more than one gave way to one newcomer";
  EXPECT_EQ(loop.at(0).head.value().target, "/lan-transfer/waiting-phone-0001");
}

// A head that names no transfer and announces no body is answered by the
// loop itself and never costs a thread; one with a body, or one naming a
// token, is handed over as any other.
TEST(AcceptLoop, AHeadThatNamesNoTransferIsAnsweredWithoutAThread) {
  KeptLoop loop(lan_slot_limits(16), 120s);
  struct Case {
    const char* what;
    std::string request;
    bool answered_by_loop;
  };
  const Case cases[] = {
      {"GET /", "GET / HTTP/1.1\r\n\r\n", true},
      {"a path beside the endpoint", "GET /lan-transfer HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"an empty body", "POST /favicon.ico HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true},
      {"a body: its thread drains it so that the answer is not reset",
       "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", false},
      {"a token, known or not, is the thread's to look up", "GET /lan-transfer/some-token-000001 HTTP/1.1\r\n\r\n",
       false},
  };
  std::size_t handed = 0;
  for (const Case& c : cases) {
    const unique_fd fd = connect_loopback(loop.port());
    ASSERT_TRUE(test::send_all(fd.get(), c.request));
    if (c.answered_by_loop) {
      const test::ReadToClose got = test::read_until_closed(fd.get(), Clock::now() + kGathered);
      const test::LanReply reply = test::parse_reply(got.bytes);
      EXPECT_EQ(reply.status, 403) << c.what << ": not answered by the loop";
      EXPECT_NE(reply.body.find(kNoSuchEndpoint), std::string::npos) << c.what << ": " << reply.body;
      EXPECT_TRUE(got.closed) << c.what;
    } else {
      EXPECT_TRUE(loop.wait_for(++handed)) << c.what << ": not handed over";
    }
  }
}

std::uint64_t open_descriptors() {
  std::uint64_t n = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dir && ::readdir(dir)) ++n;
  if (dir) ::closedir(dir);
  return n;
}

// Sets the soft open-file limit for as long as it lives.
class SoftFileLimit {
 public:
  explicit SoftFileLimit(std::uint64_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~SoftFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// More slots than the process has descriptors, filled by connections that
// never finish a head (and would hold them for two minutes): when accepting
// fails for lack of descriptors, those connections give way and a phone queued
// behind them is served, instead of waiting for their head's time-out.
TEST(AcceptLoop, OutOfDescriptorsConnectionsWithoutATransferGiveWay) {
  constexpr int kFlood = 200;  // within the listen queue, so every connect completes
  constexpr std::uint64_t kServerDescriptors = 40;
  KeptLoop loop(lan_slot_limits(kMaxLanConnections), 120s);
  // Every socket of the test's own side is made before the limit is lowered.
  std::vector<unique_fd> flood;
  for (int i = 0; i < kFlood; ++i) flood.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  unique_fd phone(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const SoftFileLimit limit(open_descriptors() + kServerDescriptors);
  ASSERT_TRUE(limit.ok());

  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(loop.port());
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Each begins its head, so that it is not held back in the listen queue as
  // a silent connection is.
  for (const unique_fd& fd : flood) {
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&server), sizeof server), 0) << sys_error_text(errno);
    ASSERT_TRUE(test::send_all(fd.get(), "G"));
  }
  // The server has run out of descriptors (some of the flood gave way), and the
  // phone queues behind the rest.
  ASSERT_TRUE(wait_closed(flood, 1)) << "the server never ran out of descriptors, or nothing gave way";
  ASSERT_EQ(::connect(phone.get(), reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
  ASSERT_TRUE(test::send_all(phone.get(), "GET /lan-transfer/queued-phone-0001 HTTP/1.1\r\n\r\n"));

  ASSERT_TRUE(loop.wait_for(1)) << "the phone's head was never gathered while descriptors ran out ("
                                    << closed(flood) << " of the flood closed)";
  GatheredConnection& handed = loop.at(0);
  ASSERT_TRUE(handed.head.ok()) << handed.head.error();
  EXPECT_EQ(handed.head.value().target, "/lan-transfer/queued-phone-0001");
  EXPECT_TRUE(handed.slot.held());
}

// A peer outside the local network, in a network namespace of the test's own
// where 203.0.113.7 is an address of the loopback interface. It is answered
// without anything of its request being used, and before it takes a slot:
// also when it waited in the listen queue while every slot held a transfer,
// and the slot given back then goes to the LAN peer queued behind it.
TEST(AcceptLoop, APeerOutsideTheLocalNetworkIsAnsweredBeforeItTakesASlot) {
  constexpr const char* kOutside = "203.0.113.7";
  std::string skipped;
  // A network namespace belongs to the thread that made it and the threads it starts.
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = "no private network namespace here: " + sys_error_text(errno);
      return;
    }
    const std::string set_up = test::run_shell(std::string("(ip link set lo up && ip address add ") + kOutside +
                                               "/32 dev lo && echo ready) 2>&1");
    if (set_up != "ready\n") {
      skipped = "the private network namespace cannot be set up: " + set_up;
      return;
    }
    LanServerLimits limits;
    limits.slots = SlotLimits{2, 1, kLanHeadGrace};
    test::LoopbackServer s(limits);
    s.dir().write("share/small.bin", "small file");
    s.dir().write("share/big.bin", std::string(32 << 20, 'b'));

    // From outside, with a valid token: refused, and the token is not spent.
    ASSERT_TRUE(s.reg("outside-peer-token-01", "download", "small.bin").ok);
    const auto exchange = [&](const char* from, const std::string& token) {
      const unique_fd fd = connect_loopback(s.port(), from);
      test::send_all(fd.get(), "GET /lan-transfer/" + token + " HTTP/1.1\r\n\r\n");
      ::shutdown(fd.get(), SHUT_WR);
      return test::parse_reply(test::read_until_closed(fd.get(), Clock::now() + kGathered).bytes);
    };
    test::LanReply outside = exchange(kOutside, "outside-peer-token-01");
    EXPECT_EQ(outside.status, 403) << outside.body;
    EXPECT_NE(outside.body.find(kPeerRefused), std::string::npos) << outside.body;
    const test::LanReply inside = exchange("127.0.0.1", "outside-peer-token-01");
    EXPECT_EQ(inside.body, "small file") << "the refused peer spent the token";

    // Both slots hold downloads whose clients read nothing for now.
    std::vector<unique_fd> running;
    for (const char* token : {"outside-slot-taken-01", "outside-slot-taken-02"}) {
      ASSERT_TRUE(s.reg(token, "download", "big.bin").ok);
      running.push_back(connect_loopback(s.port()));
      ASSERT_TRUE(test::send_all(running.back().get(), std::string("GET /lan-transfer/") + token + " HTTP/1.1\r\n\r\n"));
    }
    // Both begun: a first byte of each has come; reading no more, their sends block.
    for (const unique_fd& fd : running) {
      pollfd p{fd.get(), POLLIN, 0};
      char first;
      ASSERT_TRUE(::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kGathered).count())) == 1 &&
                  ::recv(fd.get(), &first, 1, 0) == 1)
          << "a download that holds a slot never began";
    }
    ASSERT_TRUE(s.reg("outside-peer-token-02", "download", "small.bin").ok);
    ASSERT_TRUE(s.reg("inside-after-outside", "download", "small.bin").ok);
    const auto queued = [&](const char* from, const std::string& token) {
      unique_fd fd = connect_loopback(s.port(), from);
      test::send_all(fd.get(), "GET /lan-transfer/" + token + " HTTP/1.1\r\n\r\n");
      ::shutdown(fd.get(), SHUT_WR);
      return fd;
    };
    const unique_fd outside_fd = queued(kOutside, "outside-peer-token-02");
    const unique_fd inside_fd = queued("127.0.0.1", "inside-after-outside");
    // One download's client goes: its transfer ends and its slot is free.
    running.pop_back();
    outside = test::parse_reply(test::read_until_closed(outside_fd.get(), Clock::now() + kGathered).bytes);
    EXPECT_EQ(outside.status, 403) << "after waiting while every slot held a transfer: " << outside.body;
    EXPECT_NE(outside.body.find(kPeerRefused), std::string::npos) << outside.body;
    const test::LanReply after =
        test::parse_reply(test::read_until_closed(inside_fd.get(), Clock::now() + kGathered).bytes);
    EXPECT_EQ(after.body, "small file") << "the outside peer took the slot given back";
  }).join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace palomir
