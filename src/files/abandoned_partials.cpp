#include "files/abandoned_partials.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "files/dir_stream.hpp"
#include "files/partial_record.hpp"
#include "files/resumable_target.hpp"

namespace palomir {
namespace {

// Why a partial stays: written too recently, gone, or not removable.
constexpr const char* kKept = "partial kept";

// The transfer id of an upload partial's name, or nothing for any other name.
// The id is the last dotted piece before the suffix, as partial_upload_name
// writes it, so the name can be made again from it.
std::optional<std::string> transfer_id_of(std::string_view name) {
  if (name.size() <= 1 + kPartialSuffix.size() || name.front() != '.' || !name.ends_with(kPartialSuffix))
    return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - kPartialSuffix.size());
  const std::size_t dot = stem.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) return std::nullopt;
  std::string id(stem.substr(dot + 1));
  if (sanitize_transfer_id(id) != id) return std::nullopt;
  return id;
}

std::chrono::system_clock::time_point modified_at(const struct stat& st) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

struct Partial {
  std::string name;
  std::string transfer_id;
};

// The folder's upload partials by name (a folder can hold 100,000 other
// entries, which are only looked at), or none when it cannot be read: the
// sweep is a courtesy and never fails the upload that triggered it.
std::vector<Partial> partials_in(const FolderHandle& folder) {
  DirHandle dir;
  if (open_dir_stream(folder.fd(), dir) != 0) return {};
  std::vector<Partial> partials;
  while (const dirent* e = ::readdir(dir.get()))
    if (std::optional<std::string> id = transfer_id_of(e->d_name)) partials.push_back({e->d_name, std::move(*id)});
  return partials;
}

}  // namespace

std::vector<std::string> remove_abandoned_partials(const FolderHandle& folder, PartialWriters& writers,
                                                   std::string_view file_name, std::string_view transfer_id,
                                                   std::chrono::system_clock::time_point now) {
  const std::string own_id = sanitize_transfer_id(transfer_id);
  std::vector<std::string> removed;
  for (const Partial& partial : partials_in(folder)) {
    if (partial.transfer_id == own_id) continue;
    const std::string& name = partial.name;
    const bool same_file = partial_upload_name(file_name, partial.transfer_id) == name;
    const auto quiet_for = same_file ? std::chrono::system_clock::duration(kPartialQuietTime)
                                     : std::chrono::system_clock::duration(kAbandonedPartialAge);
    // Only a partial no writer holds, checked and removed with writers held
    // off: a connection that holds it (a resume whose body has not come yet
    // writes nothing for a while) or writes it meanwhile keeps it. A stalled
    // one lets go at its read time-out, and the next upload sweeps the partial.
    auto taken = writers.take_unheld(folder, name, [&]() -> Status {
      const auto st = folder.entry(name);
      if (!st || !S_ISREG(st->st_mode)) return Error{kKept};
      if (now - modified_at(*st) < quiet_for) return Error{kKept};
      if (folder.remove_entry(name) != 0) return Error{kKept};
      // The record only after its partial: a record alone is never read.
      remove_partial_record(folder.fd(), partial_upload_record_name(name));
      return {};
    });
    if (taken) removed.push_back(name);
  }
  return removed;
}

}  // namespace palomir
