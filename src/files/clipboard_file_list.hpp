// The clipboard's file lists as desktop file managers exchange them: a
// "text/uri-list" of file: URIs, and GNOME's "x-special/gnome-copied-files",
// the same list after a first line "copy" or "cut".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace palomir {

// The local paths named by the file: URIs of a URI list, in order. Comment
// lines ("#"), blank lines, other schemes, URIs of other hosts and paths with
// a NUL byte are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view text);

// The same for GNOME's form; a first line "copy" or "cut" is dropped.
std::vector<std::string> paths_from_gnome_copied_files(std::string_view text);

// A URI list (CRLF line ends) naming `paths`, each an absolute path.
std::string uri_list_for_paths(const std::vector<std::string>& paths);

// GNOME's form of the same list for a copy.
std::string gnome_copied_files_for_paths(const std::vector<std::string>& paths);

// Keeps only the entries that name an existing regular file (links followed),
// in order, duplicates kept.
void retain_existing_file_paths(std::vector<std::string>& paths);

}  // namespace palomir
