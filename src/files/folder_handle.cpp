#include "files/folder_handle.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>

#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "files/file_names.hpp"
#include "files/file_records.hpp"
#include "state/authorized_roots.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

// openat2 answers EAGAIN when a rename elsewhere raced one of its ".." steps;
// it is asked again this often before the walk takes over.
constexpr int kOpenat2Attempts = 8;

// Set once openat2 turned out to be missing (an old kernel, or a sandbox that
// refuses it), so later resolutions go straight to the walk.
std::atomic<bool> openat2_missing{false};

using IsSeparator = bool (*)(char);
// The page's paths separate components with "/" and "\".
bool is_page_separator(char c) { return c == '/' || c == '\\'; }
// The paths this system gives (a link's target, a local path) separate them
// with "/" alone: a backslash is a character of a name.
bool is_native_separator(char c) { return c == '/'; }

std::string joined(const std::vector<std::string>& parts) {
  if (parts.empty()) return ".";
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// The non-empty components of `text`, "." and ".." among them.
std::vector<std::string> split_components(std::string_view text, IsSeparator is_separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// join_relative, with the separators that `is_separator` accepts.
fs::path join_lexically(const fs::path& base, std::string_view relative, IsSeparator is_separator) {
  if (relative.empty()) return base;
  const bool from_top = is_separator(relative.front());
  std::vector<std::string> parts;
  if (!from_top) {
    for (const fs::path& p : base.relative_path())
      if (!p.empty()) parts.push_back(p.native());
  }
  for (std::string& part : split_components(relative, is_separator)) {
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != ".") {
      parts.push_back(std::move(part));
    }
  }
  fs::path out = from_top ? fs::path("/") : base.root_path();
  if (out.empty()) out = "/";
  for (const std::string& p : parts) out /= p;
  return out;
}

// The components of `path` beneath the folder `base`, with "." and ".."
// resolved on the text (join_lexically), or nothing when it leads above it
// (".." past the top, or an absolute path elsewhere).
std::optional<std::vector<std::string>> components_below(const fs::path& base, std::string_view path,
                                                         IsSeparator is_separator) {
  const fs::path lexical = join_lexically(base, path, is_separator);
  if (!path_is_inside(base, lexical)) return std::nullopt;
  std::vector<std::string> parts;
  auto l = lexical.begin();
  for (auto b = base.begin(); b != base.end() && !(b->empty() && std::next(b) == base.end()); ++b) ++l;
  for (; l != lexical.end(); ++l)
    if (!l->empty()) parts.push_back(l->native());
  return parts;
}

int read_link(int link_fd, std::string& out) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(link_fd, "", buf.data(), buf.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      out = std::move(buf);
      return 0;
    }
    if (buf.size() >= PATH_MAX) return ENAMETOOLONG;
    buf.resize(buf.size() * 2);
  }
}

// One component at a time from the root, each opened without following a
// link; a link is read and its target walked in its place. ".." goes back to
// the folder the walk came from and never above the root, so nothing that a
// link names can lead out, whatever is swapped in meanwhile.
int walk_beneath(int root_fd, const std::vector<std::string>& components, const fs::path& root_path,
                 unique_fd& out) {
  std::vector<unique_fd> below;  // the folders walked into, the current one last
  std::deque<std::string> todo(components.begin(), components.end());
  const auto here = [&] { return below.empty() ? root_fd : below.back().get(); };
  int links = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (below.empty()) return EXDEV;
      below.pop_back();
      continue;
    }
    unique_fd next(::openat(here(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return errno;
    struct stat st;
    if (::fstat(next.get(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinksFollowed) return ELOOP;
      std::string target;
      if (const int err = read_link(next.get(), target)) return err;
      if (target.empty()) return ENOENT;
      std::vector<std::string> parts;
      if (target.front() == '/') {
        auto inside = components_below(root_path, target, is_native_separator);
        if (!inside) return EXDEV;
        below.clear();
        parts = std::move(*inside);
      } else {
        parts = split_components(target, is_native_separator);
      }
      todo.insert(todo.begin(), parts.begin(), parts.end());
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (!todo.empty()) return ENOTDIR;
      out = std::move(next);
      return 0;
    }
    below.push_back(std::move(next));
  }
  out.reset(::openat(here(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  return out ? 0 : errno;
}

// Where an open descriptor lies, as the kernel names it: 0 or the errno.
int kernel_path(int fd, fs::path& out) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(proc.c_str(), target.data(), target.size());
  if (n < 0) return errno;
  if (n == 0 || static_cast<std::size_t>(n) >= target.size()) return ENAMETOOLONG;
  target.resize(static_cast<std::size_t>(n));
  out = std::move(target);
  return 0;
}

// Where an open descriptor lies, as the kernel names it; `fallback` (the path
// as asked) when that is no longer inside the shared folder or the file was
// removed meanwhile.
fs::path located_path(int fd, const struct stat& metadata, const fs::path& root, fs::path fallback) {
  if (metadata.st_nlink == 0) return fallback;
  fs::path found;
  if (kernel_path(fd, found) != 0) return fallback;
  return path_is_inside(root, found) ? found : fallback;
}

// openat2, asked again while a rename elsewhere races one of its ".." steps:
// 0 or the errno. A kernel or sandbox without it (ENOSYS, EPERM) is noted, so
// later resolutions go straight to the walk.
int try_openat2(int dir, const char* path, std::uint64_t flags, std::uint64_t resolve, unique_fd& out) {
  open_how how{};
  how.flags = flags;
  how.resolve = resolve;
  int err = 0;
  for (int attempt = 0; attempt < kOpenat2Attempts; ++attempt) {
    const long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
    if (fd >= 0) {
      out.reset(static_cast<int>(fd));
      return 0;
    }
    err = errno;
    if (err != EAGAIN && err != EINTR) break;
  }
  if (err == ENOSYS || err == EPERM) openat2_missing.store(true, std::memory_order_relaxed);
  return err;
}

bool openat2_usable(bool wanted) { return wanted && !openat2_missing.load(std::memory_order_relaxed); }

// The folder at `path`, each component opened without following a link from
// the file system root (or the working folder, for a relative path): a link
// anywhere on the way fails with ELOOP.
int walk_without_links(const fs::path& path, unique_fd& out) {
  if (path.empty()) return ENOENT;
  unique_fd here(::open(path.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!here) return errno;
  for (const std::string& part : split_components(path.native(), is_native_separator)) {
    unique_fd next(::openat(here.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return errno;
    struct stat st;
    if (::fstat(next.get(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    here = std::move(next);
  }
  out = std::move(here);
  return 0;
}

bool is_single_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

Result<fs::path> canonical_path(const fs::path& path, std::string_view failure_prefix) {
  // realpath fails on an empty path with ENOENT, as a missing folder would.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return Error{with_sys_error(failure_prefix, errno)};
  return fs::path(resolved.get());
}

fs::path join_relative(const fs::path& base, std::string_view relative) {
  return join_lexically(base, relative, is_page_separator);
}

bool path_is_inside(const fs::path& root, const fs::path& path) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) return true;  // trailing separator
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

int open_beneath(int root_fd, const std::vector<std::string>& components, const fs::path& root_path,
                 unique_fd& out, bool use_openat2) {
  if (openat2_usable(use_openat2)) {
    const int err = try_openat2(root_fd, joined(components).c_str(), O_PATH | O_CLOEXEC,
                                RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS, out);
    if (err == 0) return 0;
    // EXDEV may still be an absolute link that names a place inside through
    // the folder's own path, which the kernel refuses on principle: the walk,
    // which checks such a link by its text, decides.
    if (err != ENOSYS && err != EPERM && err != EXDEV && err != EAGAIN) return err;
  }
  return walk_beneath(root_fd, components, root_path, out);
}

int reopen_for_reading(int path_fd, unique_fd& out) {
  // The descriptor's entry in /proc names the very file it holds, not a path
  // walked again.
  const std::string proc = "/proc/self/fd/" + std::to_string(path_fd);
  out.reset(::open(proc.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  return out ? 0 : errno;
}

FolderHandle::FolderHandle(std::shared_ptr<const unique_fd> fd, fs::path root_path, fs::path path)
    : root_fd_(fd), fd_(std::move(fd)), root_path_(std::move(root_path)), path_(std::move(path)) {}

int open_folder_without_links(const fs::path& path, unique_fd& out, bool use_openat2) {
  if (openat2_usable(use_openat2)) {
    const int err = try_openat2(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, RESOLVE_NO_SYMLINKS, out);
    if (err != ENOSYS && err != EPERM) return err;
  }
  return walk_without_links(path, out);
}

Result<FolderHandle> FolderHandle::open(const fs::path& stored_path, std::string_view failure_prefix) {
  // The stored path was canonical, free of links, when the folder was shared. A
  // link found on it now was put there since (the folder, or a folder above it,
  // swapped for a link) and would lead wherever its maker chose: refused.
  unique_fd fd;
  if (const int err = open_folder_without_links(stored_path, fd)) return Error{with_sys_error(failure_prefix, err)};
  fs::path canonical;
  if (const int err = kernel_path(fd.get(), canonical)) return Error{with_sys_error(failure_prefix, err)};
  return FolderHandle(std::make_shared<const unique_fd>(std::move(fd)), canonical, canonical);
}

Result<std::vector<std::string>> FolderHandle::parts_of(std::string_view relative, const BeneathTexts& texts) const {
  if (auto parts = components_below(root_path_, relative, is_page_separator)) return std::move(*parts);
  // It leads out on its very text: refused without looking, so the answer
  // never tells whether anything stands there outside the folder.
  return Error{std::string(texts.outside)};
}

Result<Found> FolderHandle::find(std::string_view relative, const BeneathTexts& texts) const {
  TRY_ASSIGN(const std::vector<std::string> parts, parts_of(relative, texts));
  Found found;
  const int err = open_beneath(root_fd_->get(), parts, root_path_, found.fd);
  if (err == EXDEV) return Error{std::string(texts.outside)};
  if (err) return Error{with_sys_error(texts.unreachable, err)};
  if (::fstat(found.fd.get(), &found.metadata) != 0) return Error{with_sys_error(texts.unreachable, errno)};
  fs::path asked = root_path_;
  for (const std::string& p : parts) asked /= p;
  found.path = located_path(found.fd.get(), found.metadata, root_path_, std::move(asked));
  return found;
}

FolderHandle FolderHandle::hold(Found folder) const {
  FolderHandle out(root_fd_, root_path_, std::move(folder.path));
  out.fd_ = std::make_shared<const unique_fd>(std::move(folder.fd));
  return out;
}

Result<FolderHandle> FolderHandle::make_folders(std::string_view relative, const BeneathTexts& texts) const {
  TRY_ASSIGN(const std::vector<std::string> parts, parts_of(relative, texts));
  return make_folders(parts, texts);
}

Result<FolderHandle> FolderHandle::make_folders(const std::vector<std::string>& parts,
                                                const BeneathTexts& texts) const {
  FolderHandle here(root_fd_, root_path_, root_path_);
  std::vector<std::string> walked;
  for (const std::string& part : parts) {
    walked.push_back(part);
    Found found;
    int err = open_beneath(root_fd_->get(), walked, root_path_, found.fd);
    if (err == ENOENT) {
      // Made in the folder held a moment ago and taken from it without
      // following anything; when something else took the name meanwhile, it
      // is found again from the top like any other.
      if (::mkdirat(here.fd(), part.c_str(), 0777) != 0 && errno != EEXIST)
        return Error{with_sys_error(texts.unreachable, errno)};
      found.fd.reset(::openat(here.fd(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      err = found.fd ? 0 : open_beneath(root_fd_->get(), walked, root_path_, found.fd);
    }
    if (err == EXDEV) return Error{std::string(texts.outside)};
    if (!err && ::fstat(found.fd.get(), &found.metadata) != 0) err = errno;
    if (!err && !S_ISDIR(found.metadata.st_mode)) err = ENOTDIR;
    if (err) return Error{with_sys_error(texts.unreachable, err)};
    found.path = located_path(found.fd.get(), found.metadata, root_path_, here.path_ / part);
    here = hold(std::move(found));
  }
  return here;
}

std::optional<std::vector<std::string>> FolderHandle::rest_of(const fs::path& absolute) const {
  return components_below(root_path_, absolute.native(), is_native_separator);
}

fs::path FolderHandle::path_of(std::string_view name) const {
  struct stat st;
  const fs::path folder = ::fstat(fd(), &st) == 0 ? located_path(fd(), st, root_path_, path_) : path_;
  return folder / std::string(name);
}

std::optional<std::string> FolderHandle::relative_text_of_folder() const {
  const auto parts = components_below(root_path_, path_.native(), is_native_separator);
  if (!parts) return std::nullopt;
  std::string out;
  for (const std::string& p : *parts) {
    if (!out.empty()) out += '\\';
    out += p;
  }
  if (!utf8::is_valid(out)) return std::nullopt;
  return out;
}

std::optional<struct stat> FolderHandle::entry(std::string_view name) const {
  if (!is_single_name(name)) return std::nullopt;
  struct stat st;
  if (::fstatat(fd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

int FolderHandle::open_entry(std::string_view name, int flags, mode_t mode, unique_fd& out) const {
  if (!is_single_name(name)) return EINVAL;
  out.reset(::openat(fd(), std::string(name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  return out ? 0 : errno;
}

int FolderHandle::remove_entry(std::string_view name) const {
  if (!is_single_name(name)) return EINVAL;
  if (::unlinkat(fd(), std::string(name).c_str(), 0) == 0 || errno == ENOENT) return 0;
  return errno;
}

Result<std::uint64_t> FolderHandle::available_bytes(std::string_view failure_prefix) const {
  struct statvfs st;
  if (::fstatvfs(fd(), &st) != 0) return Error{with_sys_error(failure_prefix, errno)};
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

Result<std::optional<LocatedPath>> locate_in_authorized_folders(AuthorizedFolders& folders, const fs::path& path,
                                                                std::string_view failure_prefix) {
  if (!path.is_absolute()) return std::optional<LocatedPath>();
  TRY_ASSIGN(const std::vector<AuthorizedRoot> roots, folders.authorized_roots->with(
                                                          [](std::vector<AuthorizedRoot>& r) { return r; }));
  for (const AuthorizedRoot& r : roots) {
    auto handle = FolderHandle::open(r.path, failure_prefix);
    if (!handle) {
      // A folder that cannot be held holds nothing; but a path under the name
      // it was stored by is not taken as given either, since what stands
      // there now (a link swapped in, or nothing) is not the folder shared.
      const fs::path stored(r.path);
      if (stored.is_absolute() && components_below(stored, path.native(), is_native_separator))
        return std::move(handle).take_error();
      continue;
    }
    if (auto rest = handle.value().rest_of(path))
      return std::optional<LocatedPath>(LocatedPath{std::move(handle).take(), std::move(*rest)});
  }
  return std::optional<LocatedPath>();
}

}  // namespace palomir
