// The signature check of a downloaded update package against the public key of
// the application configuration, with the texts the page shows for each failure.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "update/package_digest.hpp"

namespace palomir {

// `configured_pubkey`: Base64 of a minisign public-key file. `signature`:
// Base64 of a minisign signature file. Reads the whole package from `package_fd`
// and answers the digest of the bytes that were verified.
Result<PackageDigest> check_package_signature(std::string_view configured_pubkey,
                                              std::string_view signature, int package_fd);

}  // namespace palomir
