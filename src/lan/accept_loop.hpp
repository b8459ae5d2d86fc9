// The LAN server's accept loop: accepts connections and reads their request
// heads on one thread, through epoll, so that a connection gets a thread of
// its own only once its head is complete. Peers that open connection after
// connection, or trickle their heads, then cost a few system calls each
// instead of a thread apiece. A peer without a local-network address is
// answered and closed at once, before it takes a slot; so is a whole head that
// names no transfer and announces no body, without a thread.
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

class HeadGatherer {
 public:
  using Clock = std::chrono::steady_clock;
  using Ready = std::function<void(GatheredConnection)>;

  // Gathers the connections of `listener`, which must outlive it, taking
  // their slots from `slots`.
  static Result<HeadGatherer> open(int listener, std::shared_ptr<ConnectionSlots> slots,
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

  HeadGatherer(int listener, unique_fd epoll, std::shared_ptr<ConnectionSlots> slots,
               std::chrono::milliseconds head_timeout);
  void accept_some(const Ready& ready);
  void make_room_for_descriptors();
  void rest_listener();
  void wake_listener_when_rested();
  void read_head(std::uint64_t id, const Ready& ready);
  void hand_over(std::uint64_t id, const Ready& ready);
  void drop(std::uint64_t id);
  void hand_over_late_heads(const Ready& ready);
  int wait_milliseconds() const;

  int listener_ = -1;
  unique_fd epoll_;
  std::shared_ptr<ConnectionSlots> slots_;
  std::chrono::milliseconds head_timeout_;
  // By slot number; 0, never a slot's, stands for the listener in epoll's events.
  std::unordered_map<std::uint64_t, Pending> pending_;
  // Head deadlines in the order of acceptance, which is their order too; an
  // entry whose connection is gone already is skipped.
  std::deque<std::pair<Clock::time_point, std::uint64_t>> deadlines_;
  // While set, the listener is not watched: accepting failed and nothing could
  // give way.
  std::optional<Clock::time_point> listener_rests_until_;
};

}  // namespace palomir
