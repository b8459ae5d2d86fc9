// The LAN server's accept loop, on one thread, through epoll: it accepts
// connections, answers and closes at once a peer without a local-network
// address (before it takes a slot) and a whole head that names no transfer
// and announces no body (without a thread), takes a slot for every other
// connection and gathers its request head, so that a connection gets a
// thread of its own only once its head is complete. Peers that open
// connection after connection, or trickle their heads, then cost a few system
// calls each instead of a thread apiece. While no slot can be had, newcomers
// wait in the listen queue. When the process runs out of descriptors,
// connections without a transfer are shed and the table holds fewer, until
// the descriptors are free again.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "lan/connection_slots.hpp"
#include "lan/lan_request_head.hpp"
#include "lan/request_head_reader.hpp"

namespace palomir {

// Writes "局域网文件服务接受连接失败：" and `cause` as one line to standard error.
void log_accept_failure(const std::string& cause);

// A connection whose head is complete or cannot be: it failed, the peer ended
// its sending side, or the head's time ran out. Its peer has a local-network
// address.
struct GatheredConnection {
  // The slot comes after the socket, so it is given back before the socket is
  // closed: the table never shuts down a socket number a newer connection reuses.
  unique_fd socket;
  SlotTicket slot;
  Result<LanRequestHead> head;  // parsed once, here
  std::string body;             // body bytes that came with the head
  bool ended = false;           // the peer closed its sending side
};

class AcceptLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using Ready = std::function<void(GatheredConnection)>;

  // Serves the connections of `listener`, which must outlive it, taking
  // their slots from `slots`.
  static Result<AcceptLoop> open(int listener, std::shared_ptr<ConnectionSlots> slots,
                                 std::chrono::milliseconds head_timeout);

  // Accepts and gathers heads for the rest of the process, handing every
  // connection whose head is done to `ready`.
  [[noreturn]] void run(const Ready& ready);

 private:
  struct Pending {
    unique_fd socket;  // before the slot, as in GatheredConnection
    SlotTicket slot;
    std::string received;  // the head's bytes and any body bytes that came with them
    bool ended = false;
    HeadProgress progress;
    LanHeadParse parse;  // the latest
  };

  AcceptLoop(int listener, unique_fd epoll, std::shared_ptr<unique_fd> room, std::shared_ptr<ConnectionSlots> slots,
             std::chrono::milliseconds head_timeout, std::chrono::seconds silent_held);
  void accept_some(const Ready& ready);
  void out_of_descriptors(const std::string& cause);
  void follow_free_descriptors();
  void rest_listener();
  void watch_listener_while_room();
  void read_head(std::uint64_t id, const Ready& ready);
  void hand_over(std::uint64_t id, const Ready& ready);
  void drop(std::uint64_t id);
  void hand_over_late_heads(const Ready& ready);
  int wait_milliseconds() const;

  int listener_ = -1;
  unique_fd epoll_;
  // Written by the table, on whichever thread, when room may have come.
  std::shared_ptr<unique_fd> room_;
  std::shared_ptr<ConnectionSlots> slots_;
  std::chrono::milliseconds head_timeout_;
  // How long the kernel holds a connection that sends nothing in the listen
  // queue (the head grace, in whole seconds; none without one).
  std::chrono::seconds silent_held_;
  // By slot number; two numbers no slot ever has stand for the listener and
  // the room notice in epoll's events.
  std::unordered_map<std::uint64_t, Pending> pending_;
  // Head deadlines in the order of acceptance, which is their order too; an
  // entry whose connection is gone already is skipped.
  std::deque<std::pair<Clock::time_point, std::uint64_t>> deadlines_;
  bool listener_watched_ = true;
  // While set, the listener is not watched: accepting failed and nothing could
  // give way.
  std::optional<Clock::time_point> listener_rests_until_;
  // While the listener waits for room that comes at a known time: that time.
  std::optional<Clock::time_point> room_at_;
  // From running out of descriptors until the table is back at its full
  // capacity: one burst, reported once.
  bool short_of_descriptors_ = false;
  std::optional<Clock::time_point> descriptors_recounted_at_;
};

}  // namespace palomir
