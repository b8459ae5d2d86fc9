// Downloads of URLs into authorised folders: a one-shot download under a free
// name, and the completion of a resumable transfer whose partial file is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "files/file_records.hpp"
#include "files/partial_writers.hpp"
#include "files/resumable_target.hpp"
#include "http_client/http_transfer.hpp"
#include "state/authorized_folders.hpp"

namespace palomir {

// The body of write_file_from_url: downloads into a temporary file in the
// target folder and gives it a free name for `file_name` once complete.
Result<DirectoryEntry> write_file_from_url_body(AuthorizedFolders& folders, std::string_view root_id,
                                                const std::optional<std::string>& relative_path,
                                                std::string_view file_name,
                                                const std::string& download_url,
                                                const HttpTimeouts& timeouts = kDownloadTimeouts);

// The blocking work of write_file_from_url_resumable: resumes the partial file
// and names it when it holds `total_size` bytes. The partial file is taken over
// from any other writer of it in `writers` (a LAN upload of the same transfer)
// first, unless its record names another total (resume_total_differs_text);
// a partial it makes records `total_size` before its first byte;
// every write, the final check and the rename are made as its writer, so a
// newer writer that takes it over stops this one.
Result<DirectoryEntry> write_file_from_url_resumable_blocking(
    const std::string& download_url, std::uint64_t total_size, const ResumablePaths& paths,
    PartialWriters& writers, const HttpTimeouts& timeouts = kDownloadTimeouts);

}  // namespace palomir
