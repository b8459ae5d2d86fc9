// Names for the one-shot temporary file that a download or a Base64 write
// fills before renaming it onto its final name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace palomir {

// Suffix of a temporary download; a dot name keeps it out of casual listings.
inline constexpr const char* kTempDownloadSuffix = ".download";
// Numbered candidates tried after the plain one, within the same second.
inline constexpr int kMaxTempDownloadCounter = 999;

// A free sibling of `final_path`: ".<name>.<seconds>.download", else
// ".<name>.<seconds>.<n>.download" for n = 1..999 (the clock read for every
// candidate), else the plain form unchecked. <name> is the final file name, or
// "upload" when there is none or it is not valid UTF-8, cut so that the whole
// fits in one folder entry (fit_file_name). Creates nothing: the
// caller creates the file with O_EXCL, so a name taken in between is refused
// rather than reused.
std::filesystem::path temp_download_path(const std::filesystem::path& final_path);

// The same name for `final_name` in the folder held as the descriptor `dir`.
std::string temp_download_name(int dir, std::string_view final_name);

}  // namespace palomir
