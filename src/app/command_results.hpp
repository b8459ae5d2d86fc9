// Turning a body's typed result into the command's JSON answer.
#pragma once

#include <utility>

#include "base/json.hpp"
#include "base/result.hpp"

namespace palomir {

// A record (anything with a to_json) as its JSON object; failures pass through.
template <class T>
Result<Json> as_json(Result<T> r) {
  if (!r) return std::move(r).take_error();
  return to_json(r.value());
}

// Success as JSON null.
inline Result<Json> as_null(Status s) {
  if (!s) return std::move(s).take_error();
  return nullptr;
}

}  // namespace palomir
