/*
 * Fills file records from a path and its stat data, and writes them as JSON. FileRecord and
 * FileRecordWithData each build on the simpler record's JSON and add one key at its end. Paths are
 * compared as raw bytes and turned into UTF-8 last, so that two different names cannot match
 * through replaced bytes.
 */
#include "files/file_records.hpp"

#include "base/utf8.hpp"
#include "files/file_kind.hpp"
#include "files/file_messages.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

Json to_json(const DirectoryEntry& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["kind"] = r.kind;
  j["size"] = r.size;
  j["modified_at"] = optional_text(r.modified_at);
  j["relative_path"] = r.relative_path;
  return j;
}

Json to_json(const FileRecord& r) {
  // The cast picks the overload for the base; without it this function would call itself without
  // end.
  Json j = to_json(static_cast<const DirectoryEntry&>(r));
  j["content_type"] = r.content_type;
  return j;
}

Json to_json(const FileRecordWithData& r) {
  Json j = to_json(static_cast<const FileRecord&>(r));
  j["data_base64"] = r.data_base64;
  return j;
}

Json to_json(const LocalFileInfo& r) {
  Json j = Json::object();
  j["name"] = r.name;
  j["size"] = r.size;
  j["contentType"] = r.content_type;
  j["modifiedAt"] = optional_text(r.modified_at);
  return j;
}

std::optional<std::uint64_t> modified_seconds(const struct stat& st) {
  // A negative tv_sec is before 1970 even when the nanoseconds are not zero.
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

std::optional<std::string> modified_seconds_text(const struct stat& st) {
  const auto seconds = modified_seconds(st);
  return seconds ? std::optional(u64_to_string(*seconds)) : std::nullopt;
}

std::string path_text(const fs::path& path) { return utf8::lossy(path.native()); }

std::string relative_path_text(const fs::path& root, const fs::path& file) {
  auto r = root.begin();
  auto f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    // A trailing separator shows up as an empty last component; it matches anything.
    if (r->empty() && std::next(r) == root.end()) break;
    // Whole components are compared, so the root "/srv/share" does not match "/srv/shared/x".
    if (f == file.end() || *r != *f) return "";
  }
  std::string out;
  // `f` now stands on the first component below the root: "/srv/share/a/b.txt" gives "a\b.txt",
  // and the root itself gives an empty text.
  for (; f != file.end(); ++f) {
    if (f->empty()) continue;
    if (!out.empty()) out += '\\';
    out += f->native();
  }
  return utf8::lossy(out);
}

std::string final_name_or(const fs::path& path, std::string_view fallback) {
  const std::string name = path.filename().native();
  // A path that ends in a separator has an empty last component and gets the fallback as well.
  if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name)) return std::string(fallback);
  return name;
}

DirectoryEntry build_directory_entry(const fs::path& root, const fs::path& file, const struct stat& st,
                                     std::string_view fallback_name) {
  DirectoryEntry e;
  e.relative_path = relative_path_text(root, file);
  e.id = e.relative_path;
  // For a name that is not UTF-8 the two fields differ: `name` gets the fallback, while
  // `relative_path` keeps the real name with U+FFFD in it.
  e.name = final_name_or(file, fallback_name);
  e.kind = std::string(file_kind(file, false));
  e.size = static_cast<std::uint64_t>(st.st_size);
  e.modified_at = modified_seconds_text(st);
  return e;
}

}  // namespace palomir
