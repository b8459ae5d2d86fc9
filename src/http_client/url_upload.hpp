// Uploads of a local file, from a resume offset to its end, to an upload URL
// handed out by the cloud (a relay URL or another computer's LAN endpoint).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/generation.hpp"
#include "base/result.hpp"
#include "files/file_records.hpp"
#include "http_client/http_transfer.hpp"
#include "progress/progress_channel.hpp"

namespace palomir {

inline constexpr const char* kSourceSizeChanged = "源文件大小已变化，请重新发起传输。";
inline constexpr const char* kSourceChangedDuringUpload =
    "传输过程中源文件发生变化，本次传输已停止，请重新发送。";
inline constexpr const char* kNotAFile = "请选择文件，而不是文件夹。";
// The answer body of a refused upload is read into the message up to this size.
inline constexpr std::size_t kMaxUploadErrorBodyBytes = 16 * 1024;

// Sends `path` from `offset` (≤ size) as the body of a POST. `size` is the
// file's length as the caller read it; a different length, or a change seen
// after the receiver took the bytes, fails the upload. A move of `cancel`'s
// generation after the body reader was made, or a stop of its name at any time,
// stops it until the whole body has been read, also while the receiver takes no
// bytes.
Status send_file_upload(const std::string& url, const std::filesystem::path& path,
                        const std::string& content_type, std::uint64_t size, std::uint64_t offset,
                        const std::optional<ProgressChannel>& channel, const CancelSource& cancel,
                        const HttpTimeouts& timeouts = kUploadTimeouts);

// The work of upload_file_to_url: sends a file inside the authorised folder
// `root_path` and answers its record.
Result<FileRecord> upload_file_to_url_blocking(const std::filesystem::path& root_path,
                                               const std::string& relative_path,
                                               const std::string& upload_url,
                                               std::optional<std::uint64_t> offset,
                                               const std::optional<ProgressChannel>& channel,
                                               const CancelSource& cancel,
                                               const HttpTimeouts& timeouts = kUploadTimeouts);

// The work of upload_local_file_to_url: answers the file's size, and reports
// the bytes sent on `channel` as they go.
Result<std::uint64_t> upload_local_file_to_url_blocking(const std::string& path,
                                                        const std::string& upload_url,
                                                        const std::optional<std::string>& content_type,
                                                        std::optional<std::uint64_t> offset,
                                                        const std::optional<ProgressChannel>& channel,
                                                        const CancelSource& cancel,
                                                        const HttpTimeouts& timeouts = kUploadTimeouts);

// One console line of the transfer log on standard output.
void transfer_log(const std::string& line);

}  // namespace palomir
