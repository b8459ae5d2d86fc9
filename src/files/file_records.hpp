// The file records that commands answer, and the rules that fill their fields
// from a path and its metadata. Key order in JSON is the order of the members.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace palomir {

// A file that a command has just written or copied into an authorised folder.
struct DirectoryEntry {
  std::string id;  // same text as relative_path
  std::string name;
  std::string kind;  // never "folder"
  std::uint64_t size = 0;
  std::optional<std::string> modified_at;  // whole seconds since 1970; none before 1970
  std::string relative_path;               // "\" between components
};

// A file inside an authorised folder: the same fields and its content type.
struct FileRecord : DirectoryEntry {
  std::string content_type;
};

// A FileRecord with the whole content in standard padded Base64.
struct FileRecordWithData : FileRecord {
  std::string data_base64;
};

// A local file the user picked, dropped or pasted (camelCase keys).
struct LocalFileInfo {
  std::string name;
  std::uint64_t size = 0;
  std::string content_type;
  std::optional<std::string> modified_at;
};

Json to_json(const FileRecord& r);
Json to_json(const FileRecordWithData& r);
Json to_json(const DirectoryEntry& r);
Json to_json(const LocalFileInfo& r);

// The last-write time of `st` in whole seconds since 1970, or nothing when it
// lies before 1970; and the same as decimal text.
std::optional<std::uint64_t> modified_seconds(const struct stat& st);
std::optional<std::string> modified_seconds_text(const struct stat& st);

// A path as text, with bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// `file` with `root` taken off its front, component by component, joined with
// "\" and made UTF-8; empty when `root` is not a prefix of `file`.
std::string relative_path_text(const std::filesystem::path& root, const std::filesystem::path& file);

// The last component of `path` when it is valid UTF-8, else `fallback`.
std::string final_name_or(const std::filesystem::path& path, std::string_view fallback);

// The DirectoryEntry of a file that was just written under `file` inside the
// canonical authorised folder `root`, with `st` its metadata after the write.
// `fallback_name` stands in for a last component that is not UTF-8.
DirectoryEntry build_directory_entry(const std::filesystem::path& root,
                                     const std::filesystem::path& file, const struct stat& st,
                                     std::string_view fallback_name);

}  // namespace palomir
