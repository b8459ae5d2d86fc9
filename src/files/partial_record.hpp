// The size of the file whose first bytes a partial file holds, and who made the
// partial, kept in a small file beside it: a resume adds the rest of a file,
// and only bytes of a file of that size may add to the partial. The record is
// written before its partial is made (files/partial_file.hpp), so every partial
// this program makes has one; a record left alone (a kill between the two
// steps, or after the completed partial took its final name) belongs to
// nothing, is never read without its partial, and is collected by the sweep of
// abandoned partials.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace palomir {

inline constexpr std::string_view kPartialRecordSuffix = ".palomir.size";

// Who made a partial: a save to a local path (it holds the first bytes of the
// file the save fetches), or an upload into a shared folder over the LAN or
// from the relay (the first bytes of the file its transfer announced). Only an
// upload's partial is ever removed by the sweep; the kind is written down
// because a name cannot tell them apart (a save of "photo.jpg.t-1" and an
// upload of "photo.jpg" under the transfer id "t-1" share one).
enum class PartialKind { kSave, kUpload };

struct PartialRecord {
  std::uint64_t total = 0;
  // Nothing for a record written before kinds were kept ("<total>\n" alone):
  // its partial may be either.
  std::optional<PartialKind> kind;
};

// Writes `total` and `kind` as the record `name` in the folder `dir` (`name` a
// path when `dir` is AT_FDCWD): whatever stood under the name is removed first
// and the record is made anew, never through a link. 0 or the errno of the
// failure; a record that could not be written whole is removed again.
int write_partial_record(int dir, const std::string& name, std::uint64_t total, PartialKind kind);

// The record; nothing when there is none, it is anything but a file, or it
// does not hold a size (and a known kind, when it names one).
std::optional<PartialRecord> read_partial_record(int dir, const std::string& name);

// Removes the record; one that is not there is no failure.
void remove_partial_record(int dir, const std::string& name);

}  // namespace palomir
