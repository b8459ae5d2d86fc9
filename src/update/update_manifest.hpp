// Reading a release manifest: the endpoint addresses, whether an update is
// offered, and which package of the manifest this build takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace palomir {

// The name this build gives the update service for its system and package kind.
inline constexpr std::string_view kUpdateTarget = "linux-x86_64-deb";

// An endpoint template with "{{target}}" and then "{{current_version}}"
// replaced; an entry that is not text gives the empty text.
std::string expand_endpoint(const Json& entry, std::string_view current_version);

struct PackageOffer {
  std::string version;    // as the manifest gives it
  std::string url;
  std::string signature;  // Base64 of a minisign signature file; may be empty
};

// Nothing when no update is offered: the manifest's version is empty or equal
// to `current_version`. Any other version counts as an update, lower ones too.
Result<std::optional<PackageOffer>> read_package_offer(const Json& manifest,
                                                       std::string_view current_version);

// The part of `url` after its last "/", query included (all of it without "/").
std::string package_file_name(std::string_view url);

}  // namespace palomir
