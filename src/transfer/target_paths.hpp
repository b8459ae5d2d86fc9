// Path steps shared by the LAN server and the resumable uploads: canonical
// forms with the system's error, the join of a received relative path, the
// inside-the-folder test and the free space of a volume.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace palomir {

// The canonical form (links resolved, absolute) of `path`, or `prefix`
// followed by the system's error text.
Result<std::filesystem::path> canonical_or(std::string_view prefix, const std::filesystem::path& path);

// `root` joined with a relative path as the page or a peer sends it: parts are
// split on both "\" and "/". A path that begins with a separator is absolute
// and replaces the root (the caller's inside test then refuses it).
std::filesystem::path join_relative(const std::filesystem::path& root, std::string_view relative);

// True when `path` is `root` or lies below it, compared by whole components.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// Bytes available to an unprivileged user on the volume holding `path`, or
// `prefix` followed by the system's error text.
Result<std::uint64_t> available_bytes(std::string_view prefix, const std::filesystem::path& path);

}  // namespace palomir
