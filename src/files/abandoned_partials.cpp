#include "files/abandoned_partials.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "files/dir_stream.hpp"
#include "files/partial_record.hpp"
#include "files/resumable_target.hpp"

namespace palomir {
namespace {

// Why an entry stays: written or asked for too recently, gone, not an
// upload's, or not removable.
constexpr const char* kKept = "partial kept";

static_assert(kPartialRecordSuffix.size() == kPartialSuffix.size(), "a partial and its record share one stem");

// The name without its partial or record suffix (".<name>.<id>" or ".<name>"),
// or nothing for any other name.
std::optional<std::string> stem_of(std::string_view name) {
  if (name.size() <= 1 + kPartialSuffix.size() || name.front() != '.') return std::nullopt;
  if (!name.ends_with(kPartialSuffix) && !name.ends_with(kPartialRecordSuffix)) return std::nullopt;
  return std::string(name.substr(0, name.size() - kPartialSuffix.size()));
}

// The transfer id of an upload partial's name: the last dotted piece before
// the suffix, as partial_upload_name writes it; nothing for a name without one.
std::optional<std::string> transfer_id_of(const std::string& stem) {
  const std::size_t dot = stem.rfind('.');
  if (dot == 0 || dot == std::string::npos) return std::nullopt;
  return stem.substr(dot + 1);
}

// Whether the partial `partial` of a file of `total` bytes is an earlier upload
// of a file just registered: the same name under another transfer id, and the
// same size.
bool restarted(const std::string& stem, const std::string& partial, std::uint64_t total,
               const std::vector<RegisteredUpload>& registered) {
  const std::optional<std::string> id = transfer_id_of(stem);
  if (!id) return false;
  for (const RegisteredUpload& upload : registered)
    if (*id != upload.transfer_id && upload.total == total && partial_upload_name(upload.file_name, *id) == partial)
      return true;
  return false;
}

std::chrono::system_clock::time_point modified_at(const struct stat& st) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// The stems of the partials and records in the folder, each once (a folder can
// hold 100,000 other entries, which are only looked at), or none when it cannot
// be read: the sweep is a courtesy and never fails anything.
std::vector<std::string> stems_in(const FolderHandle& folder) {
  DirHandle dir;
  if (open_dir_stream(folder.fd(), dir) != 0) return {};
  std::vector<std::string> stems;
  while (const dirent* e = ::readdir(dir.get()))
    if (std::optional<std::string> stem = stem_of(e->d_name)) stems.push_back(std::move(*stem));
  std::sort(stems.begin(), stems.end());
  stems.erase(std::unique(stems.begin(), stems.end()), stems.end());
  return stems;
}

}  // namespace

bool holds_partials(const FolderHandle& folder) { return !stems_in(folder).empty(); }

void touch_partial(const FolderHandle& folder, const std::string& name) {
  const auto st = folder.entry(name);
  if (!st || !S_ISREG(st->st_mode)) return;
  ::utimensat(folder.fd(), name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

std::vector<std::string> remove_abandoned_partials(const FolderHandle& folder, PartialWriters& writers,
                                                   const std::vector<RegisteredUpload>& registered,
                                                   std::chrono::system_clock::time_point now,
                                                   const std::function<bool()>& stopped) {
  std::vector<std::string> removed;
  for (const std::string& stem : stems_in(folder)) {
    if (stopped && stopped()) break;
    const std::string partial = stem + std::string(kPartialSuffix);
    const std::string record = stem + std::string(kPartialRecordSuffix);
    std::string removed_name;
    // Checked and removed as the partial's writer, with its other writers held
    // off: a transfer that holds it (a resume whose body has not come yet
    // writes nothing for a while) or takes it over meanwhile keeps it.
    auto taken = writers.take_unheld(folder, partial, [&]() -> Status {
      if (const auto st = folder.entry(partial)) {
        if (!S_ISREG(st->st_mode)) return Error{kKept};
        const auto made = read_partial_record(folder.fd(), record);
        if (!made || made->kind != PartialKind::kUpload) return Error{kKept};
        const auto quiet_for = now - modified_at(*st);
        const bool given_up = quiet_for >= kAbandonedPartialAge ||
                              (quiet_for >= kPartialQuietTime && restarted(stem, partial, made->total, registered));
        if (!given_up) return Error{kKept};
        if (folder.remove_entry(partial) != 0) return Error{kKept};
        // The record only after its partial: a record alone is never read.
        remove_partial_record(folder.fd(), record);
        removed_name = partial;
        return {};
      }
      const auto st = folder.entry(record);
      if (!st || !S_ISREG(st->st_mode) || !read_partial_record(folder.fd(), record)) return Error{kKept};
      if (now - modified_at(*st) < kLoneRecordQuietTime) return Error{kKept};
      if (folder.remove_entry(record) != 0) return Error{kKept};
      removed_name = record;
      return {};
    });
    if (taken) removed.push_back(std::move(removed_name));
  }
  return removed;
}

}  // namespace palomir
