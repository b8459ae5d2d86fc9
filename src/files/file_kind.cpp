/*
 * Sorts paths into coarse kinds and content types by their extension alone; the file itself is
 * never opened. Both lookups take the extension from path_extension and scan their own table for
 * an exact match. Keys are lower-case and have no dot, as has the extension they are compared
 * with, so "A.JPG" finds "jpg". A missing extension and an unlisted one end in the same fallback.
 * The views returned point to string literals, so callers may keep them.
 */
#include "files/file_kind.hpp"

#include <array>
#include <utility>

#include "base/utf8.hpp"

namespace palomir {
namespace {

using Row = std::pair<std::string_view, std::string_view>;

// A key with a capital or a dot would never match. The two tables are independent: "heic" is an
// image here but has no content type below, while "html" has a content type but the kind "other".
// The directory listing reserves a fixed room for each entry that counts on short kinds;
// "presentation" is the longest now.
constexpr std::array kKinds = std::to_array<Row>({
    {"jpg", "image"}, {"jpeg", "image"}, {"png", "image"}, {"gif", "image"}, {"bmp", "image"},
    {"webp", "image"}, {"svg", "image"}, {"ico", "image"}, {"tif", "image"}, {"tiff", "image"},
    {"avif", "image"}, {"heic", "image"}, {"heif", "image"},
    {"mp4", "video"}, {"mov", "video"}, {"avi", "video"}, {"mkv", "video"}, {"m4v", "video"},
    {"flv", "video"}, {"wmv", "video"}, {"3gp", "video"}, {"mpg", "video"}, {"mpeg", "video"},
    {"webm", "video"}, {"ts", "video"},
    {"mp3", "audio"}, {"wav", "audio"}, {"aac", "audio"}, {"m4a", "audio"}, {"ogg", "audio"},
    {"wma", "audio"}, {"amr", "audio"}, {"flac", "audio"},
    {"zip", "archive"}, {"rar", "archive"}, {"7z", "archive"}, {"tar", "archive"},
    {"gz", "archive"}, {"xz", "archive"}, {"bz2", "archive"}, {"iso", "archive"},
    {"psd", "design"}, {"ai", "design"}, {"xd", "design"}, {"fig", "design"},
    {"sketch", "design"}, {"cdr", "design"},
    {"xls", "spreadsheet"}, {"xlsx", "spreadsheet"}, {"xlsm", "spreadsheet"},
    {"xlsb", "spreadsheet"}, {"ods", "spreadsheet"}, {"et", "spreadsheet"},
    {"ppt", "presentation"}, {"pptx", "presentation"}, {"pptm", "presentation"},
    {"pps", "presentation"}, {"ppsx", "presentation"}, {"odp", "presentation"},
    {"dps", "presentation"},
    {"pdf", "document"}, {"doc", "document"}, {"docx", "document"}, {"txt", "document"},
    {"md", "document"}, {"markdown", "document"}, {"rtf", "document"}, {"odt", "document"},
    {"csv", "document"}, {"json", "document"}, {"xml", "document"}, {"yml", "document"},
    {"yaml", "document"}, {"log", "document"}, {"ini", "document"}, {"sql", "document"},
    {"exe", "executable"}, {"msi", "executable"}, {"bat", "executable"}, {"cmd", "executable"},
    {"ps1", "executable"}, {"vbs", "executable"}, {"scr", "executable"}, {"dll", "executable"},
});

// The charset follows from the extension too; the bytes of the file are not looked at.
constexpr std::array kContentTypes = std::to_array<Row>({
    {"md", "text/markdown; charset=utf-8"}, {"markdown", "text/markdown; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"}, {"log", "text/plain; charset=utf-8"},
    {"ini", "text/plain; charset=utf-8"}, {"csv", "text/csv; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"}, {"html", "text/html; charset=utf-8"},
    {"xml", "application/xml; charset=utf-8"}, {"yml", "application/yaml; charset=utf-8"},
    {"yaml", "application/yaml; charset=utf-8"}, {"json", "application/json; charset=utf-8"},
    {"sql", "application/sql; charset=utf-8"},
    {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"},
    {"bmp", "image/bmp"}, {"webp", "image/webp"}, {"avif", "image/avif"},
    {"svg", "image/svg+xml"}, {"ico", "image/x-icon"}, {"tif", "image/tiff"},
    {"tiff", "image/tiff"}, {"pdf", "application/pdf"},
    {"mp4", "video/mp4"}, {"mov", "video/quicktime"}, {"m4v", "video/x-m4v"},
    {"mpg", "video/mpeg"}, {"mpeg", "video/mpeg"}, {"webm", "video/webm"},
    {"mp3", "audio/mpeg"}, {"wav", "audio/wav"}, {"aac", "audio/aac"}, {"m4a", "audio/mp4"},
    {"ogg", "audio/ogg"}, {"flac", "audio/flac"},
    {"zip", "application/zip"}, {"rar", "application/vnd.rar"},
    {"7z", "application/x-7z-compressed"}, {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
});

// The first match wins. An empty extension equals no key, so it ends in the fallback just as an
// absent one does.
template <std::size_t N>
std::string_view lookup(const std::array<Row, N>& table, const std::optional<std::string>& ext,
                        std::string_view fallback) {
  if (!ext) return fallback;
  for (const auto& [key, value] : table)
    if (key == *ext) return value;
  return fallback;
}

// Every table entry is ASCII; of the non-ASCII letters only the Kelvin sign
// lower-cases into ASCII ("k").
std::string lower(std::string_view ext) {
  std::string out;
  // Works on code points rather than bytes, so other non-ASCII letters are written back unchanged.
  for (char32_t cp : utf8::decode(ext)) {
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    if (cp == 0x212A) cp = 'k';
    utf8::append(out, cp);
  }
  return out;
}

}  // namespace

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  // Trailing separators and "." components do not name anything.
  std::string_view native = path.native();
  while (native.ends_with('/') || native.ends_with("/.")) native.remove_suffix(native.ends_with('/') ? 1 : 2);
  // The loop above has already reduced "/a/b.txt/./" to "/a/b.txt", so the last slash stands right
  // before the name; "/" alone is reduced to nothing and has no extension.
  const std::size_t slash = native.find_last_of('/');
  const std::string_view name = native.substr(slash == std::string_view::npos ? 0 : slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // Only the last dot counts: "a.tar.gz" gives "gz".
  const std::size_t dot = name.find_last_of('.');
  // A dot in first place marks a hidden name: ".profile" has no extension, but ".a.txt" has "txt".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  // An extension that is not UTF-8 is answered as present but empty, the same as for "a.", and is
  // never decoded.
  if (!utf8::is_valid(ext)) return std::string();
  return lower(ext);
}

std::string_view file_kind(const std::filesystem::path& path, bool is_folder) {
  // Decided before the name is looked at, so a folder called "photos.zip" is not taken for an
  // archive.
  if (is_folder) return "folder";
  return lookup(kKinds, path_extension(path), "other");
}

std::string_view content_type_for_path(const std::filesystem::path& path) {
  return lookup(kContentTypes, path_extension(path), "application/octet-stream");
}

}  // namespace palomir
