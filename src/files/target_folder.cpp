#include "files/target_folder.hpp"

#include <sys/stat.h>

#include "base/utf8.hpp"
#include "files/file_messages.hpp"
#include "files/readable_file.hpp"

namespace palomir {
namespace fs = std::filesystem;

std::optional<std::string> keep_non_blank_string(const std::optional<std::string>& text) {
  if (!text || utf8::trim(*text).empty()) return std::nullopt;
  return text;
}

Result<TargetFolder> resolve_target_folder(const fs::path& stored_root,
                                           const std::optional<std::string>& relative_path) {
  TRY_ASSIGN(fs::path root, canonical_path(stored_root, kRootUnreadable));
  const auto sub = keep_non_blank_string(relative_path);
  TRY_ASSIGN(fs::path folder, canonical_path(sub ? join_relative(root, *sub) : root, kSaveFolderUnreachable));
  return TargetFolder{std::move(root), std::move(folder)};
}

Status check_target_folder(const TargetFolder& target, std::string_view not_a_folder) {
  if (!path_is_inside(target.root, target.folder)) return Error{kWriteOutsideRoot};
  struct stat st;
  if (::stat(target.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error{std::string(not_a_folder)};
  return {};
}

}  // namespace palomir
