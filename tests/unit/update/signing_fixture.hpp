// Minisign key pairs and signatures made in the test with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace palomir::test {

std::string base64(std::string_view bytes);

struct TestKey {
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
  std::array<std::uint8_t, 8> key_id{};

  static TestKey generate();
  // The key line of a public-key file, and the whole two-line file.
  std::string public_key_line() const;
  std::string public_key_file() const;
  // A four-line minisign signature file for `data`.
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:update.deb") const;
};

}  // namespace palomir::test
