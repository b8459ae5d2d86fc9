/*
 * Turns clipboard file lists into local paths, and paths back into lists. Reading splits the text
 * into lines and decodes each file: URI on its own, so an entry that cannot be used is dropped
 * without losing the others. Writing percent-encodes each path and joins the URIs in either form.
 * Only the last function touches the disk.
 */
#include "files/clipboard_file_list.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "base/ascii.hpp"

namespace palomir {
namespace {

constexpr std::string_view kFileScheme = "file://";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoded path of one file: URI, or nothing when it names no local path.
std::optional<std::string> path_of_file_uri(std::string_view uri) {
  if (!ascii::starts_with_ignoring_case(uri, kFileScheme)) return std::nullopt;
  uri.remove_prefix(kFileScheme.size());
  const std::size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  uri.remove_prefix(slash);
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    // A raw "?" or "#" ends the path; one belonging to the name arrives as %3F or %23 and is
    // decoded below.
    if (uri[i] == '?' || uri[i] == '#') break;
    if (uri[i] == '%') {
      // Both digits must lie inside the text, so a final "%4" rejects the whole URI. For "%2F", 2
      // * 16 + 15 gives 47, a slash.
      const int hi = i + 2 < uri.size() ? hex_value(uri[i + 1]) : -1;
      const int lo = hi >= 0 ? hex_value(uri[i + 2]) : -1;
      if (lo < 0) return std::nullopt;
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      path += uri[i];
    }
  }
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

// The views point into `text`, which must outlive them. A final line feed adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string> paths_of_lines(const std::vector<std::string_view>& lines, std::size_t first) {
  std::vector<std::string> paths;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (lines[i].empty() || lines[i].front() == '#') continue;
    if (auto path = path_of_file_uri(lines[i])) paths.push_back(std::move(*path));
  }
  return paths;
}

std::string file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri(kFileScheme);
  for (const char ch : path) {
    // Unsigned, because a negative char would index outside kHex; byte 0xE4 becomes "%E4".
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  return paths_of_lines(lines_of(text), 0);
}

std::vector<std::string> paths_from_gnome_copied_files(std::string_view text) {
  const auto lines = lines_of(text);
  // Without an action line the first line may already be a URI, so it is kept.
  const bool has_action = !lines.empty() && (lines[0] == "copy" || lines[0] == "cut");
  return paths_of_lines(lines, has_action ? 1 : 0);
}

std::string uri_list_for_paths(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& p : paths) list += file_uri(p) + "\r\n";
  return list;
}

std::string gnome_copied_files_for_paths(const std::vector<std::string>& paths) {
  std::string list = "copy";
  for (const std::string& p : paths) list += "\n" + file_uri(p);
  return list;
}

void retain_existing_file_paths(std::vector<std::string>& paths) {
  std::erase_if(paths, [](const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode);
  });
}

}  // namespace palomir
