// Downloads of URLs handed out by the cloud (relay URLs, other computers' LAN
// endpoints, chat attachments) into local files, resuming with a Range request
// from what a partial file already holds.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/generation.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "files/partial_file.hpp"
#include "files/partial_writers.hpp"
#include "http_client/http_transfer.hpp"
#include "progress/progress_channel.hpp"

namespace palomir {

inline constexpr const char* kSaveCancelled = "保存操作已取消。";
// Appended to a save's failure only while its partial file holds bytes that the next save
// resumes from.
inline constexpr const char* kPartialKept = "；已保存部分已保留，下次可继续。";
inline constexpr const char* kDownloadIncomplete = "临时文件下载不完整，请重试。";
inline constexpr const char* kSavedEmpty = "保存内容为空，请重试。";
// A second save to a target while one runs: it touches nothing.
inline constexpr const char* kSaveRunning = "该文件正在保存中，请等当前保存结束后再试。";
// A 206 whose range does not start where the partial file ends: its bytes
// would land at the wrong place, so they are never appended.
inline constexpr const char* kRangeMismatch = "服务器返回的续传范围与请求不符。";
// A 206 about a file of another size than the partial's source: its bytes
// belong to another file, so they are never appended.
inline constexpr const char* kOtherSource = "服务器返回的文件与已保存部分不是同一个文件。";
// An error answer's body is read into the message up to this size; the rest is
// dropped (a relay may answer with a whole HTML page).
inline constexpr std::size_t kMaxErrorBodyBytes = 16 * 1024;

// Called at the progress moments of a download with (saved, total); false
// stops the download as cancelled.
using DownloadProgress = std::function<bool(std::uint64_t saved, std::uint64_t total)>;
// Asked before a download starts and whenever the HTTP client looks in on it,
// bytes moving or not; true stops it as cancelled. A stop thus reaches a
// download whose source has stalled, where no progress moment comes.
using DownloadStop = std::function<bool()>;

// What a completed save does with a file already under the target's name.
enum class ExistingFile {
  kKeep,     // it stays; the download takes the next free name beside it
  kReplace,  // the download takes its place (a target the user chose to replace)
};

// Where a save put its file, and the file's length.
struct SavedFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
};

// {path, size}: the page names the file that was written.
Json to_json(const SavedFile& saved);

// The partial file beside a target: ".<name>.palomir.part" in its folder,
// <name> being "download" when the target has no valid UTF-8 file name, cut
// so that the whole fits in one folder entry and stays apart from the cut
// names of other targets (fit_file_name_distinct).
std::filesystem::path partial_path_for(const std::filesystem::path& target);
// The record of the source whose bytes that partial file holds:
// ".<name>.palomir.size" beside it (files/partial_record.hpp).
std::filesystem::path partial_record_path_for(const std::filesystem::path& target);

// The callback of save_url_to_path_with_progress: stops when the page reloaded
// or a cancel came since the checks were made, or when a record cannot be
// delivered.
DownloadProgress download_progress_callback(ProgressChannel channel, CancelCheck page_load,
                                            CancelCheck cancel);
// The stop of save_url_to_path_with_progress: the page reloaded or a cancel came
// since the checks were made.
DownloadStop download_stop_check(CancelCheck page_load, CancelCheck cancel);

// Downloads `url` to `target` through its partial file, calling `progress` (may
// be empty) before the first byte, at most every 200 ms and at the end. The
// names of the folders on the way are made to fit (fit_folder_names): the
// page builds them from another computer's names. The partial is claimed from
// `writers` (a second save to the same target while one runs is refused) and
// resumed only with bytes of a file of the size recorded when it began. Only a
// complete download takes its place, as `existing` says; a body that may have
// been cut unseen (no length, no end mark) never replaces a file and takes the
// next free name instead. An empty body saves an empty file only when the
// answer's Content-Length or `expected_total` stated 0 bytes. A `stop` that
// answers true before the start saves nothing and makes no folder.
Result<SavedFile> download_url_with_progress(const std::string& url,
                                             const std::filesystem::path& target,
                                             const std::optional<std::string>& authorization,
                                             std::optional<std::uint64_t> expected_total,
                                             ExistingFile existing, PartialWriters& writers,
                                             const DownloadProgress& progress,
                                             const HttpTimeouts& timeouts = kDownloadTimeouts,
                                             const DownloadStop& stop = {});

// The same without progress and without cancel.
Result<SavedFile> download_url_to_file(const std::string& url, const std::filesystem::path& target,
                                       const std::optional<std::string>& authorization,
                                       std::optional<std::uint64_t> expected_total,
                                       ExistingFile existing, PartialWriters& writers,
                                       const HttpTimeouts& timeouts = kDownloadTimeouts);

// What one fetch into a partial file produced.
struct FetchedPartial {
  std::uint64_t length = 0;  // bytes in the partial file at the end
  std::uint64_t total = 0;   // the size the answer announced, 0 when unknown
  // How the body showed that it arrived whole: the Content-Length it met, or
  // the end mark of its framing (HttpTransfer::body_end_marked).
  bool length_met = false;
  bool end_marked = false;
};

// A download's partial file, its record and who makes it (files/partial_file.hpp).
struct PartialFile {
  // An empty record: a temporary that only one transfer ever fills, never resumed.
  PartialAt at;
  PartialKind kind = PartialKind::kSave;
  // The size of the file fetched when the caller knows it better than the
  // answer (a relay pull: the transfer's total, where the relay's answer
  // states only the bytes it holds so far); recorded and compared in place of
  // the answer's statement.
  std::optional<std::uint64_t> known_total;
  // When set, the file is read for the resume offset, opened, written and
  // flushed only as this lease's writer: once another writer took the file
  // over, the download stops with kPartialTakenOver and writes nothing more.
  PartialWriters::Lease* lease = nullptr;
};

// Downloads into `partial`, resuming from its length; nothing else. The file
// is opened when the answer's head has come: appended to when the server
// resumes, else made anew with its record (make_partial). With a record, the
// partial is resumed only when the record and the answer (or the known total)
// state the same size; otherwise it is fetched again from the start.
Result<FetchedPartial> fetch_into_partial(const std::string& url, const PartialFile& partial,
                                          const std::optional<std::string>& authorization,
                                          std::optional<std::uint64_t> expected_total,
                                          const DownloadProgress& progress,
                                          const HttpTimeouts& timeouts, const DownloadStop& stop = {});

// fetch_into_partial without authorization and progress, answering the length.
Result<std::uint64_t> download_url_resumable(const std::string& url, const PartialFile& partial,
                                             const HttpTimeouts& timeouts = kDownloadTimeouts);

// "文件保存不完整：<final>/<total> 字节。"
std::string incomplete_save_message(std::uint64_t final_length, std::uint64_t total);

}  // namespace palomir
