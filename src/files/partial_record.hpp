// The size of the file whose first bytes a partial file holds, kept in a small
// file beside it: a resume adds the rest of a file, and only bytes of a file
// of that size may add to the partial. The record is written once the partial
// exists, before its first byte, and removed with the partial when the record
// cannot be written, so no failure leaves a record without its partial; it is
// removed after the partial took its final name (a kill just between leaves a
// record alone, which nothing reads without its partial and the next fresh
// start replaces).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace palomir {

inline constexpr std::string_view kPartialRecordSuffix = ".palomir.size";

// Writes `total` as the record `name` in the folder `dir` (`name` a path when
// `dir` is AT_FDCWD): whatever stood under the name is removed first and the
// record is made anew, never through a link. 0 or the errno of the failure;
// a record that could not be written whole is removed again.
int write_partial_record(int dir, const std::string& name, std::uint64_t total);

// The size in the record; nothing when there is none, it is anything but a
// file, or it does not hold a size.
std::optional<std::uint64_t> read_partial_record(int dir, const std::string& name);

// Removes the record; one that is not there is no failure.
void remove_partial_record(int dir, const std::string& name);

}  // namespace palomir
