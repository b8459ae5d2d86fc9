/*
 * Keeps the slot table behind one mutex and leaves the choice of who gives way to the policy
 * functions, which work on a copied view of the slots. admit and shed drop a connection by
 * shutting down its socket and erasing its slot in one locked step; its ticket finds out later,
 * when its id is no longer in the table. Ending a transfer, releasing a slot and raising the
 * capacity each run the room callback, after the mutex has been let go.
 */
#include "lan/connection_slots.hpp"

#include <sys/socket.h>

#include <algorithm>

namespace palomir {

namespace {

class UnlimitedSlot final : public ConnectionSlot {
 public:
  bool begin_transfer() override { return true; }
  void end_transfer() override {}
};

}  // namespace

ConnectionSlot& unlimited_slot() {
  // It holds no state, so one instance can serve several connections and threads at once.
  static UnlimitedSlot slot;
  return slot;
}

bool SlotTicket::begin_transfer() { return table_ && table_->begin_transfer(id_); }

bool SlotTicket::held() const { return table_ && table_->holds(id_); }

void SlotTicket::end_transfer() {
  if (table_) table_->end_transfer(id_);
}

// Clearing table_ makes a second call do nothing, so the destructor is harmless after an explicit
// release, and so is that of a moved-from ticket, whose pointer is empty.
void SlotTicket::release() {
  if (!table_) return;
  table_->release(id_);
  table_.reset();
}

Admission ConnectionSlots::admit(int socket, const PeerKey& peer, Clock::time_point connected_at) {
  std::lock_guard lock(mutex_);
  // The clock is read once the lock is held, so time spent waiting for the lock counts toward a
  // connection's grace.
  const SlotChoice choice = choose_slot(views(), limits_, peer, Clock::now());
  if (choice.kind == SlotChoice::Kind::NoRoom) return Admission{};
  std::optional<std::uint64_t> evicted;
  if (choice.kind == SlotChoice::Kind::Evict) {
    evicted = choice.victim;
    // The victim was chosen from this table under the same lock, so find is relied on to succeed
    // and its result is not compared with end().
    shut_down(find(choice.victim));
  }
  // Ids only count up, so a ticket whose slot was dropped can never match a later connection's
  // slot.
  const std::uint64_t id = next_id_++;
  slots_.push_back(Slot{SlotView{id, peer, connected_at, false}, socket});
  // The ticket shares ownership of the table, which must therefore itself be held by a shared_ptr.
  return Admission{SlotTicket(shared_from_this(), id), evicted};
}

std::optional<ConnectionSlots::Clock::time_point> ConnectionSlots::room_from(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return palomir::room_from(views(), limits_, now);
}

void ConnectionSlots::on_room(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  notify_room_ = std::move(notify);
}

std::vector<std::uint64_t> ConnectionSlots::shed(std::size_t count, std::size_t min_capacity) {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> shed;
  while (shed.size() < count) {
    // The view is rebuilt for each victim, so the holdings are counted again without those already
    // dropped.
    const std::optional<std::uint64_t> victim = choose_to_shed(views());
    if (!victim) break;
    shed.push_back(*victim);
    shut_down(find(*victim));
  }
  // Taking the smaller of the current capacity and the connections left keeps a second shed from
  // undoing the first: with capacity 64, 20 left and a minimum of 8 it becomes 20, with 3 left it
  // becomes 8. Scaling starts from full_, so one peer's share is not shrunk twice.
  limits_ = lowered_limits(full_, std::max(std::min(limits_.capacity, slots_.size()), min_capacity));
  return shed;
}

bool ConnectionSlots::follow_capacity(std::size_t capacity) {
  bool grew = false;
  bool full = false;
  {
    std::lock_guard lock(mutex_);
    // Compared before limits_ is overwritten; a repeated call at full capacity wakes nobody.
    grew = capacity > limits_.capacity && limits_.capacity < full_.capacity;
    limits_ = lowered_limits(full_, capacity);
    full = limits_.capacity == full_.capacity;
  }
  if (grew) notify_room();
  return full;
}

std::size_t ConnectionSlots::held() {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

SlotLimits ConnectionSlots::limits() {
  std::lock_guard lock(mutex_);
  return limits_;
}

std::vector<SlotView> ConnectionSlots::views() const {
  std::vector<SlotView> views;
  views.reserve(slots_.size());
  for (const Slot& s : slots_) views.push_back(s.view);
  return views;
}

// The caller holds the mutex and passes a valid iterator; the erase invalidates it.
void ConnectionSlots::shut_down(std::vector<Slot>::iterator slot) {
  // Its pending or blocked read returns at once; its owner (the accept loop,
  // or its own thread) finds it dropped and ends it. The socket is still
  // open: it is closed only after its slot, no longer in the table, was given
  // back.
  ::shutdown(slot->socket, SHUT_RDWR);
  slots_.erase(slot);
}

void ConnectionSlots::notify_room() {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    // A copy is called after unlocking, because the mutex is not recursive and the callback may
    // come back to the table, for instance to room_from.
    notify = notify_room_;
  }
  if (notify) notify();
}

std::vector<ConnectionSlots::Slot>::iterator ConnectionSlots::find(std::uint64_t id) {
  return std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.view.id == id; });
}

bool ConnectionSlots::holds(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  return find(id) != slots_.end();
}

// The lock settles a race with admit: either the mark comes first and the policy passes this slot
// over, or the eviction comes first and this answers false.
bool ConnectionSlots::begin_transfer(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto slot = find(id);
  if (slot == slots_.end()) return false;
  slot->view.transferring = true;
  return true;
}

void ConnectionSlots::end_transfer(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    const auto slot = find(id);
    if (slot == slots_.end()) return;
    slot->view.transferring = false;
  }
  notify_room();
}

void ConnectionSlots::release(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    const auto slot = find(id);
    // A slot already dropped was removed by admit or shed, so there is nothing to give back and no
    // room to announce.
    if (slot == slots_.end()) return;
    slots_.erase(slot);
  }
  notify_room();
}

}  // namespace palomir
