// A process-wide generation: a counter that only ever grows by one. A reader
// keeps a snapshot and treats any difference as "it moved" (a cancel, a page
// load), so nothing has to be reset or acknowledged.
#pragma once

#include <atomic>
#include <cstdint>

namespace palomir {

class Generation {
 public:
  std::uint64_t current() const { return value_.load(std::memory_order_seq_cst); }
  void advance() { value_.fetch_add(1, std::memory_order_seq_cst); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// A snapshot of one generation, taken when the check is made. A default check
// watches nothing and never reports a cancel.
class CancelCheck {
 public:
  CancelCheck() = default;
  explicit CancelCheck(const Generation& generation)
      : generation_(&generation), snapshot_(generation.current()) {}

  // True once the generation moved past the snapshot.
  bool cancelled() const { return generation_ && generation_->current() != snapshot_; }
  std::uint64_t snapshot() const { return snapshot_; }

 private:
  const Generation* generation_ = nullptr;
  std::uint64_t snapshot_ = 0;
};

}  // namespace palomir
