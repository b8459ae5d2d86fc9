// Result<T>: a value or the user-facing text of a failure. Failures cross module
// borders as values; only the command boundary turns them into the page's answer.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace palomir {

struct Error {
  std::string message;
};

template <class T>
class Result;
// Whether a type is a Result: what Guarded::with passes through unwrapped, and
// what a Result is never built from.
template <class T>
inline constexpr bool is_result_v = false;
template <class T>
inline constexpr bool is_result_v<Result<T>> = true;

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Anything a T can be made from (a bool or a string for Result<Json>).
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, Error> &&
             !std::is_same_v<std::decay_t<U>, T> && !is_result_v<std::decay_t<U>>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T take() && { return std::move(std::get<0>(v_)); }
  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::move(std::get<1>(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_->message; }
  Error take_error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace palomir

// Evaluates a Result expression; on failure returns its error from the enclosing
// function, otherwise binds the value to `decl`.
#define PALOMIR_CONCAT_INNER(a, b) a##b
#define PALOMIR_CONCAT(a, b) PALOMIR_CONCAT_INNER(a, b)
#define TRY_ASSIGN(decl, expr) TRY_ASSIGN_IMPL(PALOMIR_CONCAT(try_result_, __LINE__), decl, expr)
#define TRY_ASSIGN_IMPL(tmp, decl, expr)          \
  auto tmp = (expr);                              \
  if (!tmp) return std::move(tmp).take_error();   \
  decl = std::move(tmp).take()
#define TRY(expr)                                                            \
  do {                                                                       \
    auto PALOMIR_CONCAT(try_status_, __LINE__) = (expr);                     \
    if (!PALOMIR_CONCAT(try_status_, __LINE__))                              \
      return std::move(PALOMIR_CONCAT(try_status_, __LINE__)).take_error(); \
  } while (0)
