// A string hash keyed with a random per-process key (SipHash through libsodium).
#pragma once

#include <cstddef>
#include <string_view>

namespace palomir {

struct SeededHash {
  std::size_t operator()(std::string_view text) const;
};

}  // namespace palomir
