/*
 * Builds minisign public key files and signature files from libsodium's Ed25519 keys, so tests can
 * sign any bytes without the command line tool. A key pair comes from generate(), which also sets
 * up the library and therefore has to run before signing.
 */
#include "signing_fixture.hpp"

#include <sodium.h>

#include <stdexcept>

namespace palomir::test {

std::string base64(std::string_view bytes) {
  // The length macro counts a terminating NUL, which the encoder writes: one byte of input gives 5
  // here and 4 characters after the cut.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

namespace {

std::string raw(const auto& bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

std::string detached(const TestKey& key, std::string_view message) {
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), key.secret_key.data());
  return raw(sig);
}

}  // namespace

TestKey TestKey::generate() {
  // A repeated call returns 1, so only a negative value is a failure and several keys can be made.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  TestKey key;
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  randombytes_buf(key.key_id.data(), key.key_id.size());
  return key;
}

// Tag, key id and key are 2 + 8 + 32 = 42 bytes, 56 characters in Base64.
std::string TestKey::public_key_line() const { return base64("Ed" + raw(key_id) + raw(public_key)); }

std::string TestKey::public_key_file() const {
  return "untrusted comment: minisign public key\n" + public_key_line() + "\n";
}

std::string TestKey::sign(std::string_view data, bool prehashed, std::string_view trusted_comment) const {
  std::string message(data);
  // In the prehashed form the 64-byte BLAKE2b digest is signed in place of the data, and the tag
  // becomes "ED".
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    message = raw(digest);
  }
  const std::string signature = detached(*this, message);
  // The second signature covers the first one and the comment's words, without the "trusted
  // comment: " in front, so neither can be exchanged alone.
  const std::string global = detached(*this, signature + std::string(trusted_comment));
  return "untrusted comment: signature from a test key\n" +
         base64(std::string(prehashed ? "ED" : "Ed") + raw(key_id) + signature) + "\n" +
         "trusted comment: " + std::string(trusted_comment) + "\n" + base64(global) + "\n";
}

}  // namespace palomir::test
