// libsodium must be initialised once before its primitives pick their fastest
// implementations; false when it could not be.
#pragma once

#include <sodium.h>

namespace palomir {

inline bool sodium_ready() {
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

}  // namespace palomir
