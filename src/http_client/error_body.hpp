// The body of an answer that refused a transfer, read as it arrives up to a
// cap (a relay may answer with a whole HTML page), and the reason it gives.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace palomir {

class ErrorBody {
 public:
  explicit ErrorBody(std::size_t cap) : cap_(cap) {}

  // Keeps what still fits under the cap; false once a piece went past it (its
  // rest and every later piece are dropped).
  bool append(std::string_view piece);

  const std::string& bytes() const { return bytes_; }
  bool capped() const { return capped_; }

 private:
  std::size_t cap_;
  std::string bytes_;
  bool capped_ = false;
};

// The reason of an error answer: its JSON "message" when that is a text that
// is not blank, else the whole body trimmed (invalid UTF-8 replaced).
std::string error_reason(std::string_view body);

}  // namespace palomir
