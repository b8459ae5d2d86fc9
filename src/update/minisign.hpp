// The minisign formats: public keys, signature files and their verification
// (Ed25519 over the BLAKE2b-512 digest of the data, or over the data itself in
// the legacy form, plus the global signature over the trusted comment).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace palomir {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": over BLAKE2b-512 of the data; "Ed": over the data
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard Base64 with padding, nothing else allowed; the error is the cause.
Result<std::string> decode_base64(std::string_view text);

// The key line of a minisign public-key file.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view key_line);

// A whole minisign signature file (four lines).
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks the key id, the signature over `data` and the global signature.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                       std::string_view data);

}  // namespace palomir
