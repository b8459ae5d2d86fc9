// A shared folder held open. Every path inside it is resolved beneath this one
// descriptor (openat2 with RESOLVE_BENEATH, or a walk of one component at a
// time with the same rule where the kernel lacks it) and every file is created,
// renamed and listed through a descriptor of its folder, never by a path
// checked first and walked again: a link swapped in between cannot lead out.
// A link that stays inside the folder keeps working.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "state/authorized_folders.hpp"

namespace palomir {

// Links followed in one resolution before it fails with ELOOP, as the kernel counts.
inline constexpr int kMaxLinksFollowed = 40;

// How one caller words the two failures of a resolution.
struct BeneathTexts {
  // Followed by the system error: nothing there, no access, a file on the way.
  std::string_view unreachable;
  // The path, or a link on it, leads out of the folder.
  std::string_view outside;
};

// What a resolution found: a descriptor that only names it (O_PATH), its
// metadata with links followed, and its canonical path.
struct Found {
  unique_fd fd;
  struct stat metadata {};
  std::filesystem::path path;
};

class FolderHandle {
 public:
  // Opens the shared folder stored at `stored_path` without following a link
  // anywhere on it (a link there fails with ELOOP); its canonical path is
  // taken once, here. Failure: `failure_prefix` and the system error.
  static Result<FolderHandle> open(const std::filesystem::path& stored_path,
                                   std::string_view failure_prefix);

  // The canonical path of the shared folder and of the folder this handle holds
  // (the same for the shared folder itself).
  const std::filesystem::path& root_path() const { return root_path_; }
  const std::filesystem::path& path() const { return path_; }
  // The held folder's descriptor (O_PATH), usable as the folder of *at calls.
  int fd() const { return fd_->get(); }

  // Resolves `relative` (as the page sent it: "/" and "\" separate, "." and
  // ".." are taken on the text, an absolute path is accepted only inside the
  // shared folder, the empty path is the shared folder itself) beneath the
  // shared folder, following links that stay inside.
  Result<Found> find(std::string_view relative, const BeneathTexts& texts) const;

  // A folder that `find` answered, held from now on as a handle of its own.
  // Its find and make_folders still take their paths from the shared folder.
  FolderHandle hold(Found folder) const;

  // Creates `relative` and every missing folder on the way beneath the shared
  // folder and holds it. A file on the way fails with `texts.unreachable` and
  // ENOTDIR.
  Result<FolderHandle> make_folders(std::string_view relative, const BeneathTexts& texts) const;
  // The same for components already split, as rest_of answers them.
  Result<FolderHandle> make_folders(const std::vector<std::string>& components, const BeneathTexts& texts) const;

  // The components below the shared folder (by its canonical or its stored
  // path) of a local absolute path that lies in it, where "/" alone separates
  // them; nothing elsewhere.
  std::optional<std::vector<std::string>> rest_of(const std::filesystem::path& absolute) const;

  // The canonical path of `name` in the held folder where the folder lies now
  // (it may have been moved since it was found), as records name the files
  // written into it.
  std::filesystem::path path_of(std::string_view name) const;
  // The held folder relative to the shared folder, as the page can send it back:
  // nothing when the folder's path is not UTF-8.
  std::optional<std::string> relative_text_of_folder() const;

  // Single names directly in the held folder (never a path: a "/" fails with
  // EINVAL). A link under the name is never followed.

  // The entry's metadata, or nothing when there is none.
  std::optional<struct stat> entry(std::string_view name) const;
  // 0 or the errno of opening/creating `name` with `flags` (O_NOFOLLOW added).
  int open_entry(std::string_view name, int flags, mode_t mode, unique_fd& out) const;
  // 0, or the errno; a missing entry counts as removed.
  int remove_entry(std::string_view name) const;
  // Bytes available to an unprivileged user on the held folder's volume.
  Result<std::uint64_t> available_bytes(std::string_view failure_prefix) const;

 private:
  FolderHandle(std::shared_ptr<const unique_fd> fd, std::filesystem::path root_path, std::filesystem::path path);
  // The components of `relative` beneath the shared folder, or the failure of a
  // path that leads out on its text.
  Result<std::vector<std::string>> parts_of(std::string_view relative, const BeneathTexts& texts) const;

  std::shared_ptr<const unique_fd> root_fd_;
  std::shared_ptr<const unique_fd> fd_;
  std::filesystem::path root_path_;
  std::filesystem::path path_;
};

// The open primitive under FolderHandle::find: `components` resolved beneath
// `root_fd` as O_PATH, links followed while they stay inside; an absolute link
// stays inside when it names a place under `root_path`, the folder's canonical
// path (the one it was stored under). 0 or an
// errno (EXDEV: it leads out). `use_openat2` false forces the walk.
int open_beneath(int root_fd, const std::vector<std::string>& components,
                 const std::filesystem::path& root_path, unique_fd& out, bool use_openat2 = true);

// The folder at `path` as O_PATH, opened without following a link anywhere on
// the way: 0 or an errno (ELOOP: a link). `use_openat2` false forces the walk.
int open_folder_without_links(const std::filesystem::path& path, unique_fd& out, bool use_openat2 = true);

// Opens for reading what an O_PATH descriptor names (the same file, whatever
// now stands under its path); 0 or the errno.
int reopen_for_reading(int path_fd, unique_fd& out);

// The canonical form of `path` (absolute, links, "." and ".." resolved), or
// `failure_prefix` followed by the system error text.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path, std::string_view failure_prefix);

// `base` joined with `relative` on the text: "/" and "\" both separate
// components, a leading separator starts again at the file system root, and
// "." and ".." are resolved without touching the disk (".." never climbs above
// the root). An empty `relative` gives `base` itself.
std::filesystem::path join_relative(const std::filesystem::path& base, std::string_view relative);

// True when `root` is a prefix of `path` by whole components (equal counts).
bool path_is_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// A local path that the page passes as it is (a move's or a text's target
// folder, a folder to create) located in the authorised folders: the handle of
// the authorised folder whose canonical path holds it, and the rest of the path
// inside it. Nothing when it lies in none, or is not absolute. A path under
// an authorised folder that cannot be held fails with `failure_prefix` and the
// system error.
struct LocatedPath {
  FolderHandle root;
  std::vector<std::string> rest;  // none: the authorised folder itself
};
Result<std::optional<LocatedPath>> locate_in_authorized_folders(AuthorizedFolders& folders,
                                                                const std::filesystem::path& path,
                                                                std::string_view failure_prefix);

}  // namespace palomir
