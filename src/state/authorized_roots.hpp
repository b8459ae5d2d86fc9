// Each account's authorised folders: the list in memory, its file, and the
// lookup from a folder id to a path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "state/authorized_folders.hpp"
#include "state/authorized_root.hpp"
#include "state/record_reader.hpp"

namespace palomir {

inline constexpr const char* kRootNotAuthorized = "目录未授权。";
inline constexpr std::string_view kAuthorizedRootsFile = "authorized_roots.json";
// A file that could not be read as a list is kept under this suffix before the
// first save replaces it, so a damaged list is never silently lost.
inline constexpr std::string_view kInvalidCopySuffix = ".invalid";
inline constexpr std::size_t kMaxRootNameChars = 32;

Result<AuthorizedRoot> read_authorized_root(const Json& v, JsonSource source);
Json to_json(const AuthorizedRoot& root);
Json to_json(const std::vector<AuthorizedRoot>& roots);
// The list in a file's text, or the reader's error.
Result<std::vector<AuthorizedRoot>> parse_authorized_roots(std::string_view text);

Result<std::vector<AuthorizedRoot>> list_authorized_roots(AuthorizedFolders& folders);
Result<AuthorizedRoot> add_authorized_root(AuthorizedFolders& folders, std::string_view path);
Result<AuthorizedRoot> rename_authorized_root(AuthorizedFolders& folders, std::string_view root_id,
                                              std::string_view name);
Status remove_authorized_root(AuthorizedFolders& folders, std::string_view root_id);
Result<std::vector<AuthorizedRoot>> switch_authorized_roots_account(AuthorizedFolders& folders,
                                                                   std::string_view account_id);

// Writes the list into the current account's file; the caller holds the
// folder-list lock.
Status save_authorized_roots(CurrentAccount& current_account,
                             const std::vector<AuthorizedRoot>& roots);

// The stored path of the first folder whose id equals `root_id` exactly.
Result<std::filesystem::path> authorized_root_path(AuthorizedFolders& folders, std::string_view root_id);
// The same lookup in a list whose lock the caller holds.
Result<std::filesystem::path> find_root_path(const std::vector<AuthorizedRoot>& roots,
                                             std::string_view root_id);

void remove_root_by_id(std::vector<AuthorizedRoot>& roots, std::string_view root_id);

}  // namespace palomir
