// Partial files of uploads that no transfer will continue. The cloud hands out
// a new transfer id for every new upload of a file, so the partial file of a
// stopped upload (".<name>.<transfer id>.palomir.part") is not found again by
// the next upload of that file: it would stay hidden in the folder for ever.
// The receiving side removes such partials whenever an upload into their
// folder is registered.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "files/folder_handle.hpp"
#include "files/partial_writers.hpp"

namespace palomir {

// A partial written within this time may belong to an upload that is still
// running (a connection between two reads, a phone between two chunks, each
// registered anew within seconds); one quiet for longer has no writer left.
inline constexpr std::chrono::seconds kPartialQuietTime{60};
// A partial of another file is kept this long after its last byte, for a phone
// whose interrupted upload resumes under the same transfer id once it is back
// on the network.
inline constexpr std::chrono::hours kAbandonedPartialAge{7 * 24};

// Removes from `folder` the upload partials that an upload of `file_name`
// under `transfer_id` leaves to nobody: those of the same file under another
// transfer id, not written for kPartialQuietTime (this upload starts from its
// own partial, never from theirs), and those of any other file not written for
// kAbandonedPartialAge. Each goes with its ".palomir.size" record. An upload's
// partial and a save's look alike by name and both carry a record, so a save's
// partial in the folder is held to the same ages: a save writes it without
// pause while it runs, and one stopped for days starts over. A partial that a
// writer in `writers` holds is left alone, however quiet; one removed is
// removed as its writer, so no connection writes it after. Answers the names
// removed.
std::vector<std::string> remove_abandoned_partials(const FolderHandle& folder, PartialWriters& writers,
                                                   std::string_view file_name, std::string_view transfer_id,
                                                   std::chrono::system_clock::time_point now =
                                                       std::chrono::system_clock::now());

}  // namespace palomir
