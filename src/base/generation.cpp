/*
 * Keeps a set for lookup and a queue for age, changed together under one mutex.
 */
#include "base/generation.hpp"

namespace palomir {

void StoppedNames::add(std::string name) {
  if (name.empty()) return;
  std::lock_guard lock(mutex_);
  // A repeated name keeps its original place in the queue.
  if (!names_.insert(name).second) return;
  order_.push_back(std::move(name));
  if (order_.size() > kMaxNames) {
    names_.erase(order_.front());
    order_.pop_front();
  }
}

bool StoppedNames::contains(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return names_.contains(std::string(name));
}

}  // namespace palomir
