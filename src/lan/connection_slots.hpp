// The LAN server's table of connection slots, shared by the accept thread and
// the connection threads. The accept thread takes a slot for every LAN
// connection it accepts, shutting down the one that connection_slot_policy
// names when slots are short, and accepts no more while nobody may give way; a
// connection marks when its token comes into use and gives its slot back when
// it ends. While the process is short of descriptors the table holds fewer
// connections, and as many again once they are free.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "lan/connection_slot_policy.hpp"

namespace palomir {

// A connection's hold on its slot, as the request handling sees it.
class ConnectionSlot {
 public:
  virtual ~ConnectionSlot() = default;
  // From here on the connection is a transfer and is never dropped for
  // another; false when it was dropped already and must end without using its
  // token.
  virtual bool begin_transfer() = 0;
  // The token turned out unusable: the connection may be dropped again.
  virtual void end_transfer() = 0;
};

// A slot outside any table, never dropped: for connections served without one
// (table tests, the fuzzer).
ConnectionSlot& unlimited_slot();

class ConnectionSlots;

// One taken slot; given back when released or destroyed.
class SlotTicket final : public ConnectionSlot {
 public:
  SlotTicket(std::shared_ptr<ConnectionSlots> table, std::uint64_t id) : table_(std::move(table)), id_(id) {}
  SlotTicket(SlotTicket&& other) noexcept = default;
  SlotTicket& operator=(SlotTicket&&) = delete;
  ~SlotTicket() override { release(); }

  bool begin_transfer() override;
  void end_transfer() override;
  // False once the connection was dropped for another (or released).
  bool held() const;
  // Its slot's number in the table, never given to another.
  std::uint64_t id() const { return id_; }
  // After this the table no longer touches the connection's socket, so the
  // socket may be closed (and its number reused) without another connection
  // being shut down by mistake.
  void release();

 private:
  std::shared_ptr<ConnectionSlots> table_;
  std::uint64_t id_ = 0;
};

struct Admission {
  // Nothing when there was no room: the newcomer is refused.
  std::optional<SlotTicket> ticket;
  // The slot of the connection shut down to make room, if one was.
  std::optional<std::uint64_t> evicted;
};

class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
 public:
  using Clock = std::chrono::steady_clock;

  // `full`: the limits while descriptors are plentiful.
  explicit ConnectionSlots(SlotLimits full) : full_(full), limits_(full) {}

  // A slot for the accepted `socket` of `peer`, connected at `connected_at`.
  // When slots are short, the connection the policy names is shut down (the
  // accept loop then closes it, or, once on a thread of its own, it ends at
  // once) and its slot goes to the newcomer; when nobody may give way, none.
  Admission admit(int socket, const PeerKey& peer, Clock::time_point connected_at);

  // When the next newcomer will find room (connection_slot_policy's room_from).
  std::optional<Clock::time_point> room_from(Clock::time_point now);

  // Called, on whichever thread, each time a slot is given back or a
  // transfer ends, and when the capacity grows: room may have come.
  void on_room(std::function<void()> notify);

  // The process ran out of descriptors: up to `count` connections without a
  // transfer are shut down as the policy names them, and the table holds no
  // more connections than are left (at least `min_capacity`) until
  // follow_capacity raises it, so that the descriptors they free stay free
  // for the files of transfers. Answers the slots shut down.
  std::vector<std::uint64_t> shed(std::size_t count, std::size_t min_capacity);

  // The table holds up to `capacity` connections from now on, never more
  // than its full capacity, one peer's share in proportion; answers whether
  // it is back at its full capacity.
  bool follow_capacity(std::size_t capacity);

  // The connections in the table.
  std::size_t held();
  const SlotLimits& full_limits() const { return full_; }
  SlotLimits limits();

 private:
  friend class SlotTicket;
  struct Slot {
    SlotView view;
    int socket = -1;
  };

  std::vector<Slot>::iterator find(std::uint64_t id);
  std::vector<SlotView> views() const;
  void shut_down(std::vector<Slot>::iterator slot);
  void notify_room();
  bool holds(std::uint64_t id);
  bool begin_transfer(std::uint64_t id);
  void end_transfer(std::uint64_t id);
  void release(std::uint64_t id);

  const SlotLimits full_;
  SlotLimits limits_;
  std::mutex mutex_;
  std::vector<Slot> slots_;
  std::uint64_t next_id_ = 1;
  std::function<void()> notify_room_;  // set once, before the table is shared
};

}  // namespace palomir
