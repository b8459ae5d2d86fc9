#include "files/directory_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <cerrno>
#include <memory>
#include <numeric>

#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "files/file_kind.hpp"
#include "files/readable_file.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

struct SortKey {
  bool not_folder;
  std::string folded;
  std::size_t position;
  bool operator<(const SortKey& o) const {
    if (not_folder != o.not_folder) return !not_folder;
    if (const int c = folded.compare(o.folded)) return c < 0;  // byte order = code point order
    return position < o.position;
  }
};

using DirHandle = std::unique_ptr<DIR, decltype(&::closedir)>;

}  // namespace

std::string fold_name(std::string_view name) {
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii) {
    std::string out(name);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
  }
  // GLib applies the full mapping, including the final form of sigma.
  std::unique_ptr<gchar, decltype(&::g_free)> lowered(
      ::g_utf8_strdown(name.data(), static_cast<gssize>(name.size())), &::g_free);
  return lowered ? std::string(lowered.get()) : std::string(name);
}

Result<std::vector<ListingEntry>> list_directory_blocking(const fs::path& root_path,
                                                         const std::optional<std::string>& relative_path) {
  TRY_ASSIGN(const fs::path root, canonical_path(root_path, kRootUnreadable));
  const bool blank = !relative_path || utf8::trim(*relative_path).empty();
  TRY_ASSIGN(const fs::path folder,
             canonical_path(blank ? root : join_relative(root, *relative_path), kFolderUnreadable));
  if (!path_is_inside(root, folder)) return Error{kAccessOutsideRoot};

  unique_fd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return Error{with_sys_error(kFolderReadFailed, errno)};
  DirHandle dir(::fdopendir(folder_fd.get()), &::closedir);
  if (!dir) return Error{with_sys_error(kFolderReadFailed, errno)};
  const int dir_fd = folder_fd.release();  // now owned by `dir`

  std::string prefix = relative_path_text(root, folder);
  if (!prefix.empty()) prefix += '\\';

  // Deques: a folder of many entries grows without moving what was read.
  std::deque<ListingEntry> entries;
  std::deque<SortKey> keys;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (!d) {
      if (errno != 0) return Error{with_sys_error(kEntryReadFailed, errno)};
      break;
    }
    const std::string_view raw = d->d_name;
    if (raw == "." || raw == "..") continue;
    struct stat st;
    if (::fstatat(dir_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed while the listing ran
      return Error{with_sys_error(kEntryReadFailed, errno)};
    }
    // lstat: a link to a folder is a link, not a folder.
    const bool is_folder = S_ISDIR(st.st_mode);
    ListingEntry e;
    e.name = utf8::lossy(raw);
    e.kind = std::string(file_kind(fs::path(raw), is_folder));
    e.size = static_cast<std::uint64_t>(st.st_size);
    e.modified_at = modified_seconds_text(st);
    e.relative_path = prefix + e.name;
    keys.push_back({!is_folder, fold_name(e.name), keys.size()});
    entries.push_back(std::move(e));
  }
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<ListingEntry> sorted;
  sorted.reserve(entries.size());
  for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
  return sorted;
}

}  // namespace palomir
