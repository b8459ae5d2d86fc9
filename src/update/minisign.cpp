/*
 * Decodes minisign keys and signature files into fixed-size arrays and checks data against them
 * with libsodium. The two parsers share decode_base64 and check each decoded length before
 * copy_bytes slices it into fields. verify_minisign takes their results and succeeds only if the
 * key ids agree and both the data signature and the global signature hold. Each step stops at its
 * first failure and returns a text saying what was wrong.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "update/sodium_ready.hpp"

namespace palomir {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kAlgorithmEd25519 = "Ed";
constexpr std::string_view kAlgorithmPrehashed = "ED";
// Algorithm tag, key id and key or signature, as the formats lay them out.
constexpr std::size_t kTagBytes = 2;
// 2 + 8 + 32 = 42 bytes; a signature line is 2 + 8 + 64 = 74.
constexpr std::size_t kPublicKeyBytes = kTagBytes + 8 + 32;
constexpr std::size_t kSignatureLineBytes = kTagBytes + 8 + 64;
constexpr std::size_t kGlobalSignatureBytes = 64;

// Splits at line feeds; a carriage return before the feed belongs to the break.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into text, which must outlive them. A final line feed adds no empty line:
  // "a\n" gives one line, "a\n\n" gives two.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view from) {
  // Copies N bytes without looking at the length of from, so callers check the size first.
  std::memcpy(out.data(), from.data(), N);
}

std::string key_id_hex(const MinisignKeyId& id) {
  // minisign prints the id as a little-endian number.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Runs from the last byte to the first: an id stored as 01 02 03 04 05 06 07 08 prints as
  // 0807060504030201.
  for (std::size_t i = id.size(); i-- > 0;) {
    out += kDigits[id[i] >> 4];
    out += kDigits[id[i] & 0xF];
  }
  return out;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return Error{"libsodium could not be initialised"};
  // Room for the largest possible result: 56 characters give 14 * 3 + 3 = 45 bytes, enough for the
  // 42 of a public key. The string is cut to the real length afterwards.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are set to be ignored, so a space or line break stops the decoding. Because an
  // end pointer is passed, libsodium leaves it to the caller to notice leftover text, hence the
  // comparison with the end of the input.
  if (::sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return Error{"invalid Base64 text"};
  out.resize(len);
  return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view key_line) {
  TRY_ASSIGN(const std::string bytes, decode_base64(key_line));
  if (bytes.size() != kPublicKeyBytes)
    return Error{"a public key holds " + std::to_string(kPublicKeyBytes) + " bytes, not " +
                 std::to_string(bytes.size())};
  if (bytes.substr(0, kTagBytes) != kAlgorithmEd25519) return Error{"unsupported key algorithm"};
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(bytes).substr(kTagBytes, 8));
  copy_bytes(key.key, std::string_view(bytes).substr(kTagBytes + 8));
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() < 4) return Error{"a signature file has four lines"};
  // Blank lines after the fourth are tolerated; anything else there is refused.
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!lines[i].empty()) return Error{"unexpected text after the global signature"};
  if (!lines[0].starts_with(kUntrustedPrefix)) return Error{"missing untrusted comment"};
  if (!lines[2].starts_with(kTrustedPrefix)) return Error{"missing trusted comment"};

  auto sig_line = decode_base64(lines[1]);
  if (!sig_line) return Error{"signature line: " + sig_line.error()};
  const std::string_view sig_bytes = sig_line.value();
  if (sig_bytes.size() != kSignatureLineBytes)
    return Error{"a signature line holds " + std::to_string(kSignatureLineBytes) + " bytes, not " +
                 std::to_string(sig_bytes.size())};
  MinisignSignature sig;
  const std::string_view tag = sig_bytes.substr(0, kTagBytes);
  // The tags differ only in the case of the second letter, and the choice decides what
  // verify_minisign checks: the digest or the data itself.
  if (tag == kAlgorithmPrehashed) {
    sig.prehashed = true;
  } else if (tag == kAlgorithmEd25519) {
    sig.prehashed = false;
  } else {
    return Error{"unsupported signature algorithm"};
  }
  copy_bytes(sig.key_id, sig_bytes.substr(kTagBytes, 8));
  copy_bytes(sig.signature, sig_bytes.substr(kTagBytes + 8));
  // Kept exactly as written apart from the prefix and line break, because the global signature
  // covers these bytes; trimming it would make verification fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));

  auto global = decode_base64(lines[3]);
  if (!global) return Error{"global signature: " + global.error()};
  if (global.value().size() != kGlobalSignatureBytes)
    return Error{"a global signature holds 64 bytes, not " + std::to_string(global.value().size())};
  copy_bytes(sig.global_signature, global.value());
  return sig;
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                       std::string_view data) {
  if (!sodium_ready()) return Error{"libsodium could not be initialised"};
  // Compared first so that a wrong key gives an error naming both ids instead of a bare mismatch.
  if (key.key_id != sig.key_id)
    return Error{"the signature was made with key " + key_id_hex(sig.key_id) + ", not with key " +
                 key_id_hex(key.key_id)};

  // Declared outside the branch because message may point into it until the verification below.
  // Its size is part of the format: the signature covers all 64 digest bytes.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t message_len = data.size();
  if (sig.prehashed) {
    ::crypto_generichash(digest.data(), digest.size(), message, message_len, nullptr, 0);
    message = digest.data();
    message_len = digest.size();
  }
  if (::crypto_sign_verify_detached(sig.signature.data(), message, message_len, key.key.data()) != 0)
    return Error{"the signature does not match the file"};

  // The global signature covers the 64 raw signature bytes followed directly by the comment text,
  // which ties the comment to this signature. A comment taken from another file fails here even if
  // the data matches.
  std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_message += sig.trusted_comment;
  if (::crypto_sign_verify_detached(sig.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0)
    return Error{"the global signature does not match the trusted comment"};
  return {};
}

}  // namespace palomir
