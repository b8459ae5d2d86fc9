/*
 * Hashes text with libsodium's keyed short hash under one key drawn at the first call and kept for
 * the life of the process, so a hash value means nothing in another process.
 */
#include "base/seeded_hash.hpp"

#include <sodium.h>

#include <cstring>

namespace palomir {
namespace {

const unsigned char* process_key() {
  // Static initialization runs once, even when several threads hash for the first time together.
  static const auto* key = [] {
    static unsigned char k[crypto_shorthash_KEYBYTES];
    if (sodium_init() < 0) std::memset(k, 0x5a, sizeof k);
    randombytes_buf(k, sizeof k);
    return k;
  }();
  return key;
}

}  // namespace

std::size_t SeededHash::operator()(std::string_view text) const {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                   process_key());
  std::size_t h;
  std::memcpy(&h, out, sizeof h);
  return h;
}

}  // namespace palomir
