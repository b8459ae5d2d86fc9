// Safe names for files that arrive from outside, and free names to put them
// under without replacing anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

// fit_file_name for a name that must stay apart from every other name once
// cut (the partial file a later save finds again by its target's name): a name
// that fits is kept; a cut one carries "~" and 16 hex digits of a hash of the
// whole name before its extension, so that two long names that share their
// first bytes are never cut alike.
std::string fit_file_name_distinct(std::string_view name, std::size_t reserved = 0);

// The n-th candidate for `name`: 0 the name itself, 1..999 the numbered
// variants, 1000 the time-stamped one; the stem is cut so that each fits
// kMaxFileNameBytes with its " (n)" or "-<seconds>".
std::string name_variant(std::string_view name, int n);

// Renames `from` into `dir` under the first free candidate name without ever
// replacing an existing entry. Answers the final path, or the system error text.
Result<std::filesystem::path> rename_to_unique(const std::filesystem::path& from,
                                               const std::filesystem::path& dir,
                                               std::string_view name);

// The names below are in a folder held as the descriptor `dir`: only single
// names inside it are touched, never a path walked again. A name is taken by
// anything that stands under it, a dangling link included.

// Whether anything stands under `name` in `dir`.
bool name_taken_at(int dir, const std::string& name);

// The first free candidate for `name` ("stem (n).ext", n = 1..999), else the
// time-stamped one untested. Creates nothing.
std::string unique_name_at(int dir, std::string_view name);

// Tries the candidates for `name` in order (as unique_name_at) with `take`, which answers 0,
// or an errno: EEXIST goes on to the next candidate, any other stops with its text. Answers the
// candidate taken.
Result<std::string> take_first_free_variant(std::string_view name, const std::function<int(const std::string&)>& take);

// Creates a new file under the first free candidate name, atomically (O_EXCL,
// never following a link). Fails with the system error text of anything but a
// taken name.
struct CreatedName {
  std::string name;
  unique_fd fd;
};
Result<CreatedName> create_unique_file_at(int dir, std::string_view name, int flags = 0, mode_t mode = 0644);
// `from` is a name in the folder `from_dir`, or a path when `from_dir` is AT_FDCWD.
Result<std::string> rename_to_unique_at(int from_dir, const std::string& from, int to_dir, std::string_view name);

// Renames without replacing: 0, or the errno (EEXIST when the target exists).
int rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to);

}  // namespace palomir
