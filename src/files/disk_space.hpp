// The free space of a volume, as uploads into authorised folders check it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace palomir {

// Bytes available to an unprivileged user on the volume holding `path`, or
// `prefix` followed by the system's error text.
Result<std::uint64_t> available_bytes(std::string_view prefix, const std::filesystem::path& path);

}  // namespace palomir
