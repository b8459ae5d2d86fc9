// BLAKE2b-512 digests of update packages, and the process's record of the
// packages it downloaded and verified itself: only those may be installed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace palomir {

using PackageDigest = std::array<std::uint8_t, 64>;

PackageDigest digest_bytes(std::string_view bytes);

// The digest of everything `fd` holds from its first byte; the error is the
// system error text.
Result<PackageDigest> digest_file(int fd);

class VerifiedPackages {
 public:
  // Records that the file at `path` held the bytes of `digest` when its
  // signature was checked; a later record for the same path replaces it.
  void remember(const std::string& path, const PackageDigest& digest);
  std::optional<PackageDigest> find(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, PackageDigest> digests_;
};

// The record shared by the update commands of this process.
VerifiedPackages& verified_update_packages();

}  // namespace palomir
