/*
 * Resolves a save folder in two steps, first the authorised root and then the path beneath that
 * held root, so each failure gets its own message.
 */
#include "files/target_folder.hpp"

#include <sys/stat.h>

#include "base/utf8.hpp"
#include "files/file_messages.hpp"
#include "files/readable_file.hpp"

namespace palomir {
namespace fs = std::filesystem;

// Trimming only decides: " a " comes back with its spaces, "  " becomes nullopt.
std::optional<std::string> keep_non_blank_string(const std::optional<std::string>& text) {
  if (!text || utf8::trim(*text).empty()) return std::nullopt;
  return text;
}

Result<FolderHandle> open_target_folder(const fs::path& stored_root, const std::optional<std::string>& relative_path,
                                        std::string_view not_a_folder) {
  TRY_ASSIGN(const FolderHandle root, FolderHandle::open(stored_root, kRootUnreadable));
  const auto sub = keep_non_blank_string(relative_path);
  // An absent or blank path becomes "", which stands for the root itself.
  TRY_ASSIGN(Found folder, root.find(sub.value_or(""), {kSaveFolderUnreachable, kWriteOutsideRoot}));
  if (!S_ISDIR(folder.metadata.st_mode)) return Error{std::string(not_a_folder)};
  return root.hold(std::move(folder));
}

}  // namespace palomir
