// A process-wide generation: a counter that only ever grows by one. A reader
// keeps a snapshot and treats any difference as "it moved" (a cancel, a page
// load), so nothing has to be reset or acknowledged. Beside it, the names of
// transfers stopped one by one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace palomir {

class Generation {
 public:
  std::uint64_t current() const { return value_.load(std::memory_order_seq_cst); }
  void advance() { value_.fetch_add(1, std::memory_order_seq_cst); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// The names of transfers stopped by name. The page names each of its saves and
// uploads once, for all the steps it takes; a stop of that name reaches every
// step whenever it looks, the one whose command has not started yet included,
// which a generation's snapshot cannot do.
class StoppedNames {
 public:
  // Each name is a stop a user confirmed; this many stops later, the transfer
  // of the oldest is long over.
  static constexpr std::size_t kMaxNames = 1024;

  // An empty name names nothing.
  void add(std::string name);
  bool contains(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> order_;
  std::unordered_set<std::string> names_;
};

// A snapshot of one generation, taken when the check is made, and the name a
// stop of this transfer alone is asked by (none: it stops only by the
// generation). A default check watches nothing and never reports a cancel.
class CancelCheck {
 public:
  CancelCheck() = default;
  explicit CancelCheck(const Generation& generation, const StoppedNames* stopped = nullptr,
                       std::string name = {})
      : generation_(&generation), snapshot_(generation.current()), stopped_(stopped), name_(std::move(name)) {}

  // True once the generation moved past the snapshot, or the transfer's name was stopped.
  bool cancelled() const {
    if (generation_ && generation_->current() != snapshot_) return true;
    return stopped_ && !name_.empty() && stopped_->contains(name_);
  }
  std::uint64_t snapshot() const { return snapshot_; }

 private:
  const Generation* generation_ = nullptr;
  std::uint64_t snapshot_ = 0;
  const StoppedNames* stopped_ = nullptr;
  std::string name_;
};

// What a transfer makes its CancelCheck from when it starts to watch: the
// generation it snapshots then, and its name among the stopped ones.
struct CancelSource {
  // A transfer that stops only by the generation.
  CancelSource(const Generation& generation) : generation(&generation) {}
  CancelSource(const Generation& generation, const StoppedNames& stopped, std::string name)
      : generation(&generation), stopped(&stopped), name(std::move(name)) {}

  // The snapshot is taken now.
  CancelCheck check() const { return CancelCheck(*generation, stopped, name); }

  const Generation* generation;
  const StoppedNames* stopped = nullptr;
  std::string name;
};

}  // namespace palomir
