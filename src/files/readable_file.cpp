#include "files/readable_file.hpp"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/sys_error.hpp"
#include "files/file_kind.hpp"
#include "files/file_messages.hpp"
#include "state/authorized_roots.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

// What build_file_record names a file whose last component is not UTF-8.
constexpr std::string_view kFallbackRecordName = "download";

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

Result<fs::path> canonical_path(const fs::path& path, std::string_view failure_prefix) {
  // realpath fails on an empty path with ENOENT, as a missing folder would.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return Error{with_sys_error(failure_prefix, errno)};
  return fs::path(resolved.get());
}

fs::path join_relative(const fs::path& base, std::string_view relative) {
  if (relative.empty()) return base;
  std::vector<std::string> parts;
  if (!is_separator(relative.front())) {
    for (const fs::path& p : base.relative_path())
      if (!p.empty()) parts.push_back(p.native());
  }
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    const std::string_view part = relative.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  fs::path out = is_separator(relative.front()) ? fs::path("/") : base.root_path();
  if (out.empty()) out = "/";
  for (const std::string& p : parts) out /= p;
  return out;
}

bool path_is_inside(const fs::path& root, const fs::path& path) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) return true;  // trailing separator
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

Result<ResolvedFile> resolve_readable_file(const fs::path& root_path, std::string_view relative_path) {
  TRY_ASSIGN(fs::path root, canonical_path(root_path, kRootUnreadable));
  TRY_ASSIGN(fs::path file, canonical_path(join_relative(root, relative_path), kFileUnreadable));
  if (!path_is_inside(root, file)) return Error{kReadOutsideRoot};
  ResolvedFile out{std::move(root), std::move(file), {}};
  if (::stat(out.file.c_str(), &out.metadata) != 0) return Error{metadata_failed_message(errno)};
  if (!S_ISREG(out.metadata.st_mode)) return Error{kOnlyFilesDownload};
  return out;
}

Result<OpenedFile> open_resolved_file(const ResolvedFile& file, std::string_view open_failed_prefix) {
  // O_NONBLOCK: a FIFO swapped in under the name must not hang the open; it is
  // refused below by its inode anyway.
  unique_fd fd(::open(file.file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return Error{with_sys_error(open_failed_prefix, errno)};
  OpenedFile out{std::move(fd), {}};
  if (::fstat(out.fd.get(), &out.metadata) != 0) return Error{metadata_failed_message(errno)};
  if (out.metadata.st_dev != file.metadata.st_dev || out.metadata.st_ino != file.metadata.st_ino ||
      !S_ISREG(out.metadata.st_mode))
    return Error{kReadOutsideRoot};
  const int flags = ::fcntl(out.fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(out.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return out;
}

FileRecord build_file_record(const fs::path& root, const fs::path& file, const struct stat& metadata) {
  return FileRecord{build_directory_entry(root, file, metadata, kFallbackRecordName),
                    std::string(content_type_for_path(file))};
}

Result<FileRecord> describe_file(AuthorizedFolders& folders, std::string_view root_id, std::string_view relative_path) {
  TRY_ASSIGN(fs::path root_path, authorized_root_path(folders, root_id));
  TRY_ASSIGN(ResolvedFile resolved, resolve_readable_file(root_path, relative_path));
  return build_file_record(resolved.root, resolved.file, resolved.metadata);
}

}  // namespace palomir
