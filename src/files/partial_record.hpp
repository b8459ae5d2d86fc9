// The size of the file whose first bytes a download's partial file holds, kept
// in a small file beside it: a resume asks the server for the rest of a file,
// and only an answer about a file of that size may add to the partial. The
// record is written before the partial's first byte and removed after the
// partial took its place, so a kill at any moment leaves either no partial, a
// partial with its record, or a record alone (which the next fresh start
// replaces); a partial without a record is started again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace palomir {

inline constexpr std::string_view kPartialRecordSuffix = ".palomir.size";

// Writes `total` as the record `name` in the folder `dir` (`name` a path when
// `dir` is AT_FDCWD): whatever stood under the name is removed first and the
// record is made anew, never through a link. 0 or the errno of the failure.
int write_partial_record(int dir, const std::string& name, std::uint64_t total);

// The size in the record; nothing when there is none, it is anything but a
// file, or it does not hold a size.
std::optional<std::uint64_t> read_partial_record(int dir, const std::string& name);

// Removes the record; one that is not there is no failure.
void remove_partial_record(int dir, const std::string& name);

}  // namespace palomir
