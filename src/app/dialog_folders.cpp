#include "app/dialog_folders.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

namespace palomir {
namespace {

bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

}  // namespace

DialogFolders::DialogFolders(std::string downloads, std::string home)
    : downloads_(std::move(downloads)), home_(std::move(home)) {}

std::string DialogFolders::usual_folder() const {
  // A chosen folder may have been removed since; a configured download folder may not exist.
  if (is_folder(last_chosen_)) return last_chosen_;
  if (is_folder(downloads_)) return downloads_;
  return home_;
}

DialogStart DialogFolders::start(const std::optional<std::string>& default_path, bool saving) const {
  if (!default_path || default_path->empty()) return {usual_folder(), "", ""};
  const std::filesystem::path path(*default_path);
  if (path.is_absolute() && is_folder(*default_path)) return {*default_path, "", ""};
  // Only an absolute path names a folder: a relative one would be read against the
  // working folder, which means nothing to the user.
  const std::string parent = path.is_absolute() ? path.parent_path().string() : std::string();
  const std::string folder = is_folder(parent) ? parent : usual_folder();
  if (saving) return {folder, path.filename().string(), ""};
  std::error_code ec;
  const bool selectable = path.is_absolute() && std::filesystem::is_regular_file(path, ec);
  return {folder, "", selectable ? *default_path : ""};
}

void DialogFolders::remember(const std::string& chosen, bool chose_folder) {
  last_chosen_ = chose_folder ? chosen : std::filesystem::path(chosen).parent_path().string();
}

}  // namespace palomir
