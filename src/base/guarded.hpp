// A value behind its own mutex. A holder that fails (an exception unwinding
// through it) breaks the lock for good: every later use answers the member's
// fixed text, because the value may have been left half-changed.
#pragma once

#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.hpp"

namespace palomir {

template <class T>
class Guarded {
 public:
  Guarded(std::string broken_text, T initial = T{})
      : broken_text_(std::move(broken_text)), value_(std::move(initial)) {}

  // Runs fn(value) under the lock. A result of Result<X> is passed through,
  // any other result R becomes Result<R>.
  template <class Fn>
  auto with(Fn&& fn) {
    using R = std::invoke_result_t<Fn, T&>;
    using Out = std::conditional_t<is_result_v<R>, R, Result<R>>;
    std::lock_guard lock(mutex_);
    if (broken_) return Out(Error{broken_text_});
    try {
      if constexpr (std::is_void_v<R>) {
        fn(value_);
        return Out();
      } else {
        return Out(fn(value_));
      }
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  const std::string& broken_text() const { return broken_text_; }

 private:
  std::mutex mutex_;
  bool broken_ = false;
  const std::string broken_text_;
  T value_;
};

}  // namespace palomir
