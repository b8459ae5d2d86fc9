/*
 * Keeps the current account's authorised folders in memory and mirrors them to a JSON file in that
 * account's folder. Adding, renaming and removing change the list inside the folder-list lock and
 * save before releasing it. The save takes the account lock inside that one, so the order is list
 * first, then account, and new code must keep it to avoid a deadlock. Switching accounts reads the
 * other file before locking, then replaces list and account together.
 */
#include "state/authorized_roots.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/file_io.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "state/config_dir.hpp"

namespace palomir {
namespace fs = std::filesystem;

Result<AuthorizedRoot> read_authorized_root(const Json& v, JsonSource source) {
  using R = AuthorizedRoot;
  // The order matters as well as the keys: a record stored as an array is read by position, so
  // ["a","b","c"] gives id "a", name "b" and path "c".
  static constexpr std::array<FieldDef<R>, 3> kFields{{
      {"id", text_field<R, &R::id>},
      {"name", text_field<R, &R::name>},
      {"path", text_field<R, &R::path>},
  }};
  return read_record(v, source, "AuthorizedRoot", kFields);
}

Json to_json(const AuthorizedRoot& root) {
  return Json{{"id", root.id}, {"name", root.name}, {"path", root.path}};
}

Json to_json(const std::vector<AuthorizedRoot>& roots) {
  Json out = Json::array();
  for (const auto& r : roots) out.push_back(to_json(r));
  return out;
}

Result<std::vector<AuthorizedRoot>> parse_authorized_roots(std::string_view text) {
  TRY_ASSIGN(Json value, parse_json_text(text));
  if (!value.is_array()) return Error{invalid_type(value, "a sequence")};
  std::vector<AuthorizedRoot> roots;
  for (const Json& el : value) {
    // One unreadable element rejects the whole list, so a partly read list is never returned.
    TRY_ASSIGN(AuthorizedRoot root, read_authorized_root(el, JsonSource::Text));
    roots.push_back(std::move(root));
  }
  return roots;
}

namespace {

// account_dir filters the id again, which leaves an already sanitised id unchanged.
fs::path roots_file(std::string_view sanitized_account) {
  return account_dir(sanitized_account) / kAuthorizedRootsFile;
}

// Keeps a damaged list file under a ".invalid" name (hard link, never
// replacing an earlier copy) before a save writes over it.
void keep_invalid_copy(const fs::path& file) {
  const auto text = read_whole_file(file);
  // A file that is missing, cannot be read or parses as a list needs no copy.
  if (!text || parse_authorized_roots(*text)) return;
  // Tries ".invalid", then ".invalid.1" up to ".invalid.99", and moves on only when the name is
  // taken. The link keeps the old bytes because the save renames a new file onto the original name
  // instead of writing into it.
  for (int n = 0; n < 100; ++n) {
    fs::path copy = file;
    copy += std::string(kInvalidCopySuffix) + (n ? "." + std::to_string(n) : "");
    if (::link(file.c_str(), copy.c_str()) == 0 || errno != EEXIST) return;
  }
}

}  // namespace

Status save_authorized_roots(CurrentAccount& current_account,
                             const std::vector<AuthorizedRoot>& roots) {
  // The id is copied out, so the account lock is not held during the file work.
  TRY_ASSIGN(std::string account, current_account.with([](std::string& id) { return id; }));
  const fs::path file = roots_file(account);
  if (const int err = make_directories(file.parent_path()))
    return Error{with_sys_error("配置目录创建失败：", err)};
  // Must run before the replacement, which would otherwise drop the damaged text.
  keep_invalid_copy(file);
  if (const int err = replace_file_content(file, dump_pretty(to_json(roots))))
    return Error{with_sys_error("配置保存失败：", err)};
  return {};
}

Result<std::vector<AuthorizedRoot>> list_authorized_roots(AuthorizedFolders& folders) {
  return folders.authorized_roots->with([](std::vector<AuthorizedRoot>& roots) { return roots; });
}

Result<AuthorizedRoot> add_authorized_root(AuthorizedFolders& folders, std::string_view path) {
  // realpath allocates the result itself when given a null buffer, hence the free. It resolves
  // links and relative parts, so two spellings of one folder get the same id and count as one
  // entry.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(std::string(path).c_str(), nullptr),
                                                         &std::free);
  if (!real) return Error{with_sys_error("目录不可访问：", errno)};
  struct stat st;
  if (::stat(real.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error{"请选择文件夹，而不是文件。"};
  const fs::path canonical(real.get());
  const std::string text = utf8::lossy(canonical.native());
  const std::string last = canonical.filename().native();
  // "/home/a/Docs" is named "Docs". The root "/" has no last component and gets the fixed name, as
  // does a component that is not valid UTF-8.
  AuthorizedRoot record{text, !last.empty() && utf8::is_valid(last) ? last : "授权目录", text};

  return folders.authorized_roots->with([&](std::vector<AuthorizedRoot>& roots) -> Result<AuthorizedRoot> {
    const bool known = std::any_of(roots.begin(), roots.end(),
                                   [&](const AuthorizedRoot& r) { return r.id == record.id; });
    // Adding a known folder again succeeds without changing or saving the list.
    if (known) return record;
    roots.push_back(record);
    TRY(save_authorized_roots(*folders.current_account, roots));
    return record;
  });
}

Result<AuthorizedRoot> rename_authorized_root(AuthorizedFolders& folders, std::string_view root_id,
                                              std::string_view name) {
  const std::string trimmed = utf8::trim(name);
  if (trimmed.empty()) return Error{"目录名称不能为空。"};
  // Measured after trimming, so surrounding blanks do not count towards the limit.
  if (utf8::length(trimmed) > kMaxRootNameChars) return Error{"目录名称请控制在 32 个字符以内。"};
  return folders.authorized_roots->with([&](std::vector<AuthorizedRoot>& roots) -> Result<AuthorizedRoot> {
    const auto it = std::find_if(roots.begin(), roots.end(),
                                 [&](const AuthorizedRoot& r) { return r.id == root_id; });
    if (it == roots.end()) return Error{"该授权目录不存在。"};
    // Only the display name changes; lookups go by id and are unaffected.
    it->name = trimmed;
    AuthorizedRoot copy = *it;
    TRY(save_authorized_roots(*folders.current_account, roots));
    return copy;
  });
}

void remove_root_by_id(std::vector<AuthorizedRoot>& roots, std::string_view root_id) {
  std::erase_if(roots, [&](const AuthorizedRoot& r) { return r.id == root_id; });
}

Status remove_authorized_root(AuthorizedFolders& folders, std::string_view root_id) {
  return folders.authorized_roots->with([&](std::vector<AuthorizedRoot>& roots) -> Status {
    // An unknown id removes nothing, yet the list is still saved and the call can succeed.
    remove_root_by_id(roots, root_id);
    return save_authorized_roots(*folders.current_account, roots);
  });
}

Result<std::vector<AuthorizedRoot>> switch_authorized_roots_account(AuthorizedFolders& folders,
                                                                   std::string_view account_id) {
  const std::string account = sanitize_account_id(account_id);
  // Stays empty when the file is missing or damaged. A damaged file is left in place here; the
  // next save for that account sets it aside.
  std::vector<AuthorizedRoot> loaded;
  if (const auto text = read_whole_file(roots_file(account))) {
    if (auto parsed = parse_authorized_roots(*text)) loaded = std::move(parsed).take();
  }
  return folders.authorized_roots->with(
      [&](std::vector<AuthorizedRoot>& roots) -> Result<std::vector<AuthorizedRoot>> {
        roots = loaded;
        // The account changes under the folder-list lock, so a save can never
        // pair one account's list with another account's file.
        TRY(folders.current_account->with([&](std::string& current) { current = account; }));
        return loaded;
      });
}

Result<fs::path> find_root_path(const std::vector<AuthorizedRoot>& roots, std::string_view root_id) {
  for (const AuthorizedRoot& r : roots)
    if (r.id == root_id) return fs::path(r.path);
  return Error{kRootNotAuthorized};
}

Result<fs::path> authorized_root_path(AuthorizedFolders& folders, std::string_view root_id) {
  return folders.authorized_roots->with(
      [&](std::vector<AuthorizedRoot>& roots) { return find_root_path(roots, root_id); });
}

}  // namespace palomir
