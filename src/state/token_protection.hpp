// The stored form of the session token: sealed with a per-user secret key kept
// in a 0600 file in the configuration folder, so the state file never holds the
// token in the clear and a copy taken to another account cannot be read.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace palomir {

// Marks a protected value in the state file.
inline constexpr std::string_view kProtectedTokenMarker = "palomir-sealed:v1:";

// The key file's name inside the configuration folder.
inline constexpr std::string_view kTokenKeyFileName = "token.key";
// A new key is written to "token.key.new-<process id>" and linked into place.
inline constexpr std::string_view kNewTokenKeyMarker = ".new-";

// The marker followed by the sealed bytes in Base64, or the system error text.
Result<std::string> protect_token(const std::filesystem::path& config, std::string_view token);

// The plain token for a stored value: a value without the marker is a plain
// token from an older file; a sealed value that cannot be opened reads as "".
std::string unprotect_token(const std::filesystem::path& config, std::string_view stored);

}  // namespace palomir
