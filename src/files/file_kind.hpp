// File kinds and content types, chosen from the extension alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace palomir {

// The lower-cased extension of a path's final component, or nothing when the
// component has none ("README", ".gitignore", ".."). "notes." has "".
std::optional<std::string> path_extension(const std::filesystem::path& path);

// One of "folder", "image", "video", "audio", "archive", "design",
// "spreadsheet", "presentation", "document", "executable", "other".
std::string_view file_kind(const std::filesystem::path& path, bool is_folder);

// The MIME type by extension; "application/octet-stream" when unknown.
std::string_view content_type_for_path(const std::filesystem::path& path);

}  // namespace palomir
