/*
 * Writes package bytes from memory into the package folder and answers where they lie. The
 * requested name is reduced to its last path component, the file of that name is created or
 * emptied, and the data is written through its descriptor. The first step that fails ends the
 * call, with one message prefix for the folder and another for creating or writing the file.
 */
#include "update/package_save.hpp"

#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "update/package_folder.hpp"

namespace palomir {
namespace {

constexpr std::string_view kFolderFailed = "创建临时目录失败：";
constexpr std::string_view kWriteFailed = "写入更新包失败：";
constexpr std::string_view kDefaultName = "update.deb";

}  // namespace

std::string package_save_name(std::string_view filename) {
  // Trailing separators go first, so "pkgs/a.deb/" gives "a.deb", while "///" shrinks to nothing
  // and takes the default name.
  while (!filename.empty() && (filename.back() == '/' || filename.back() == '\\'))
    filename.remove_suffix(1);
  // Both separators count on every system: "dl\my app.deb" becomes "my app.deb" here and
  // "my_app.deb" after the loop below.
  if (const std::size_t sep = filename.find_last_of("/\\"); sep != std::string_view::npos)
    filename.remove_prefix(sep + 1);
  if (filename.empty()) return std::string(kDefaultName);
  std::string name(filename);
  for (char& c : name)
    if (c == ' ') c = '_';
  return name;
}

Result<std::string> save_update_package(const std::filesystem::path& temp_dir,
                                        std::string_view filename, std::string_view data) {
  auto folder = open_package_folder(temp_dir);
  if (!folder) return Error{std::string(kFolderFailed) + folder.error()};
  const std::string name = package_save_name(filename);
  auto file = create_package_file(folder.value(), name);
  if (!file) return Error{std::string(kWriteFailed) + file.error()};
  if (const int err = write_all(file.value().get(), data)) return Error{with_sys_error(kWriteFailed, err)};
  return utf8::lossy((folder.value().path / name).string());
}

}  // namespace palomir
