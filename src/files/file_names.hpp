// Safe names for files that arrive from outside, and free names to put them
// under without replacing anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace palomir {

inline constexpr std::size_t kMaxFileNameChars = 180;
inline constexpr int kMaxNumberedVariant = 999;
// The longest name one folder entry may have, in bytes (NAME_MAX of ext4,
// btrfs, xfs and tmpfs): 180 characters of Chinese text are 540.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Whole seconds since 1970 by the wall clock, 0 before 1970.
std::uint64_t unix_seconds_now();

std::string strip_forbidden_name_chars(std::string_view name);
std::string take_chars(std::string_view text, std::size_t n);

// A received name made a single, non-empty file name of at most 180 characters.
std::string sanitize_file_name(std::string_view name);

// `name` cut to at most kMaxFileNameBytes - `reserved` bytes, so that it still
// fits in one folder entry once `reserved` bytes of prefix and suffix (a dot,
// a transfer id, ".palomir.part", a time stamp) are added. The stem loses its
// last characters, never part of one; the extension stays. A name whose
// extension leaves no room for any stem is cut at its end instead.
std::string fit_file_name(std::string_view name, std::size_t reserved = 0);

// Whether anything stands at `path`, a dangling link included.
bool name_taken(const std::filesystem::path& path);

// The folder joined with the name, or its first free variant "stem (n).ext"
// (n = 1..999), else "stem-<seconds>.ext" untested. A dangling link counts as
// taken. Creates nothing; see create_unique_file for a race-free creation.
std::filesystem::path unique_target_path(const std::filesystem::path& dir, std::string_view name);

// The n-th candidate for `name`: 0 the name itself, 1..999 the numbered
// variants, 1000 the time-stamped one; the stem is cut so that each fits
// kMaxFileNameBytes with its " (n)" or "-<seconds>".
std::string name_variant(std::string_view name, int n);

struct CreatedFile {
  std::filesystem::path path;
  unique_fd fd;
};

// Creates a new file under the first free candidate name, atomically (O_EXCL,
// never following a link). Fails with the system error text of anything but a taken name.
Result<CreatedFile> create_unique_file(const std::filesystem::path& dir, std::string_view name,
                                       int flags = 0, mode_t mode = 0644);

// Renames `from` into `dir` under the first free candidate name without ever
// replacing an existing entry. Answers the final path, or the system error text.
Result<std::filesystem::path> rename_to_unique(const std::filesystem::path& from,
                                               const std::filesystem::path& dir,
                                               std::string_view name);

// Renames without replacing: 0, or the errno (EEXIST when the target exists).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace palomir
