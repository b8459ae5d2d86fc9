// Partial files of uploads that no transfer will continue. A phone's upload
// into a shared folder, over the LAN or from the relay, keeps its bytes in
// ".<name>.<transfer id>.palomir.part" so that the same transfer resumes after
// a cut, a phone's sleep or a restart; a new upload of the file comes under a
// new transfer id and never finds it again. Nothing tells this computer that a
// sender gave up, so a partial goes when one of two things shows it:
// - an upload of the same file, its name and its size, is registered under
//   another transfer id: the sender started it over (the cloud gives a new
//   upload a new id, and our own page's stop says sending again starts over).
//   Another file of the same name is no such sign: camera names collide as a
//   matter of course, and a phone pauses for minutes when it sleeps;
// - no transfer has written it or asked for it in kAbandonedPartialAge.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "files/folder_handle.hpp"
#include "files/partial_writers.hpp"

namespace palomir {

// A partial written within this time may belong to an upload that is still
// running (a connection between two reads, a phone between two chunks), so a
// restart of its file does not take it yet.
inline constexpr std::chrono::seconds kPartialQuietTime{60};
// How long an upload's partial is kept after its last byte or the last
// registration of its transfer: a phone resumes under the same transfer id
// once it is back on the network, after a night or a weekend away.
inline constexpr std::chrono::hours kAbandonedPartialAge{7 * 24};
// A record without its partial is collected once quiet this long: a save or an
// upload of another process (palomir-cmd beside the program) writes its record
// a moment before its partial.
inline constexpr std::chrono::seconds kLoneRecordQuietTime{60};

// An upload just registered into the folder.
struct RegisteredUpload {
  std::string file_name;    // as made safe
  std::string transfer_id;  // as made safe
  std::uint64_t total = 0;
};

// Removes from `folder` the partials of uploads (known by their records, never
// by their names: a save's partial looks alike and its toast said its part is
// kept) of the same file as one of `registered` (the same name and recorded
// size) under another transfer id and quiet for kPartialQuietTime, or not
// written nor asked for since kAbandonedPartialAge, before `now`; each goes
// with its record; and the size records standing without their partial. A
// partial made before records named their maker, or without a record, is left
// alone, as is anything but a regular file. A partial that a writer in
// `writers` holds is left alone, however quiet, decided under the file's lock
// with the removal; one removed is removed as its writer, so no connection
// writes it after. `stopped` is asked before each entry and ends the sweep
// early. Answers the names removed.
std::vector<std::string> remove_abandoned_partials(const FolderHandle& folder, PartialWriters& writers,
                                                   const std::vector<RegisteredUpload>& registered = {},
                                                   std::chrono::system_clock::time_point now =
                                                       std::chrono::system_clock::now(),
                                                   const std::function<bool()>& stopped = {});

// Whether a partial or a size record stands in `folder` (by name).
bool holds_partials(const FolderHandle& folder);

// Sets the modification time of the partial `name` in `folder` to now; a
// missing one, or anything but a regular file, is left as it is.
void touch_partial(const FolderHandle& folder, const std::string& name);

// Marks the upload partial `partial_name` in `folder` as asked for now (a
// transfer was registered for it), as its writers would: a sweep then either
// removed it before (and the registration finds no bytes) or keeps it.
// Answers what `look` (run meanwhile, with the file's writers held off)
// answers.
template <class Look>
auto mark_partial_wanted(const FolderHandle& folder, PartialWriters& writers, const std::string& partial_name,
                         Look&& look) {
  return writers.while_locked(folder, partial_name, [&] {
    touch_partial(folder, partial_name);
    return look();
  });
}

}  // namespace palomir
