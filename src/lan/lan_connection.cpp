/*
 * Hands out lines and body bytes from one buffer with a read position: fill appends to it,
 * read_line takes lines from it, and read drains it before going to the connection directly. A
 * read of 0 bytes sets eof_, after which neither fill nor read asks the connection again.
 */
#include "lan/lan_connection.hpp"

#include <algorithm>
#include <cstring>

namespace palomir {

// Views obtained from buffered() are invalid after this.
void ConnectionReader::compact() {
  if (pos_ == 0) return;
  buffer_.erase(0, pos_);
  pos_ = 0;
}

Result<bool> ConnectionReader::fill(std::size_t n) {
  if (eof_) return false;
  compact();
  const std::size_t old = buffer_.size();
  buffer_.resize(old + n);
  auto got = connection_.read_some(buffer_.data() + old, n);
  // Cuts the buffer back to what arrived, or to its old size on an error, so that unfilled bytes
  // never pass for received ones.
  buffer_.resize(old + (got ? got.value() : 0));
  if (!got) return std::move(got).take_error();
  if (got.value() == 0) eof_ = true;
  return got.value() > 0;
}

Result<std::size_t> ConnectionReader::read(char* out, std::size_t n) {
  const std::string_view held = buffered();
  if (!held.empty()) {
    const std::size_t k = std::min(n, held.size());
    std::memcpy(out, held.data(), k);
    consume(k);
    return k;
  }
  if (eof_ || n == 0) return std::size_t{0};
  auto got = connection_.read_some(out, n);
  if (got && got.value() == 0) eof_ = true;
  return got;
}

Result<std::string> ConnectionReader::read_line(std::size_t max_bytes, std::string_view too_long) {
  // Small reads keep the body's bytes for the caller's large reads.
  constexpr std::size_t kLineChunk = 8 * 1024;
  std::size_t scanned = 0;
  while (true) {
    const std::string_view held = buffered();
    const std::size_t lf = held.find('\n', scanned);
    if (lf != std::string_view::npos) {
      std::string line(held.substr(0, lf + 1));
      consume(lf + 1);
      return line;
    }
    // Counted from the first unconsumed byte, so it stays right when fill compacts the buffer, and
    // bytes already searched are not searched again.
    scanned = held.size();
    if (held.size() > max_bytes) return Error{std::string(too_long)};
    TRY_ASSIGN(const bool more, fill(kLineChunk));
    if (!more) {
      std::string rest(buffered());
      consume(rest.size());
      return rest;
    }
  }
}

}  // namespace palomir
