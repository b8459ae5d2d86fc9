/*
 * Resolves, joins and compares file paths and reads a volume's free space. join_relative and
 * is_inside work on the text of the paths alone, while canonical_or and available_bytes ask the
 * system and put the caller's prefix before its error text.
 */
#include "transfer/target_paths.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/sys_error.hpp"

namespace fs = std::filesystem;

namespace palomir {

Result<fs::path> canonical_or(std::string_view prefix, const fs::path& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
  if (!real) return Error{with_sys_error(prefix, errno)};
  return fs::path(real.get());
}

fs::path join_relative(const fs::path& root, std::string_view relative) {
  const bool absolute = !relative.empty() && (relative.front() == '/' || relative.front() == '\\');
  fs::path out = absolute ? fs::path("/") : root;
  std::size_t start = 0;
  // Empty parts are dropped: "a//b\c" adds a, b and c. A ".." part is kept as it stands.
  while (start <= relative.size()) {
    const std::size_t end = relative.find_first_of("/\\", start);
    const std::string_view part =
        relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty()) out /= fs::path(std::string(part));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Components are compared as written, so links and ".." need resolving beforehand, as canonical_or
// does. "/srv/inbox" is not inside "/srv/in", because "inbox" differs from "in".
bool is_inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Result<std::uint64_t> available_bytes(std::string_view prefix, const fs::path& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return Error{with_sys_error(prefix, errno)};
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace palomir
