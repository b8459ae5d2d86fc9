#include "http_client/url_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/ascii.hpp"
#include "base/file_io.hpp"
#include "base/http_status.hpp"
#include "base/json.hpp"
#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "files/batched_file_writer.hpp"
#include "files/file_names.hpp"
#include "http_client/content_range.hpp"
#include "http_client/error_body.hpp"
#include "files/file_records.hpp"
#include "files/fitted_path.hpp"
#include "files/partial_record.hpp"
#include "files/resumable_target.hpp"
#include "progress/transfer_progress.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCreateFolderFailed = "创建保存目录失败：";
constexpr const char* kCreateClientFailed = "创建下载客户端失败：";
constexpr const char* kRequestFailed = "请求临时文件失败：";
constexpr const char* kAnswerFailed = "临时文件保存失败：";
constexpr const char* kReadFailed = "读取远程文件失败：";
constexpr const char* kWriteFailed = "写入临时文件失败：";
constexpr const char* kRenameFailed = "保存文件失败：";

static_assert(kPartialRecordSuffix.size() == kPartialSuffix.size(), "a partial and its record share one cut name");

// ".<name><suffix>" beside `target`, <name> cut alike for every suffix of one length.
fs::path partial_sibling(const fs::path& target, std::string_view suffix) {
  const std::string name = fit_file_name_distinct(final_name_or(target, "download"), 1 + suffix.size());
  return target.parent_path() / ("." + name + std::string(suffix));
}

// Whether the partial file holds bytes that the next save resumes from (the
// rule of files/partial_file.hpp: bytes beside the record of their source).
bool resumable_bytes_kept(const PartialFile& partial) { return resumable_length(partial.at) > 0; }

// Runs `step` (answering a Result or a Status) as the partial file's writer:
// under its lease when it has one.
template <class Step>
std::invoke_result_t<Step&> as_writer(const PartialFile& partial, Step&& step) {
  return partial.lease ? partial.lease->while_current(step) : step();
}

// The resume offset: the bytes a transfer may continue from, read as the partial file's writer.
Result<std::uint64_t> resume_offset(const PartialFile& partial) {
  return as_writer(partial, [&]() -> Result<std::uint64_t> { return resumable_length(partial.at); });
}

// Writes `bytes` (or, with none, flushes what is held) as the partial file's writer.
Status write_as_writer(const PartialFile& partial, BatchedFileWriter& writer, std::optional<std::string_view> bytes) {
  return as_writer(partial, [&]() -> Status {
    if (const int e = bytes ? writer.write(*bytes) : writer.flush()) return Error{with_sys_error(kWriteFailed, e)};
    return {};
  });
}

// One request into a partial file. The head decides how the body is used:
// appended, written from the start, or read as the text of an error.
class PartialFetch {
 public:
  PartialFetch(const PartialFile& partial, std::uint64_t offset,
               std::optional<std::uint64_t> expected_total, const DownloadProgress& progress)
      : partial_(partial), offset_(offset), expected_total_(expected_total), progress_(progress) {}

  Status on_head(HttpTransfer& t) {
    head_handled_ = true;
    status_ = t.status();
    if (!is_success_status(status_)) {
      error_answer_ = true;
      return {};
    }
    const bool partial_content = status_ == 206;
    const auto content_range = t.header("content-range");
    if (partial_content && content_range_start(content_range) != offset_) {
      start_over_ = true;
      return Error{kRangeMismatch};
    }
    const bool resuming = partial_content && offset_ > 0;
    content_length_ = t.content_length();
    // The size of the whole file, as the answer states it.
    std::optional<std::uint64_t> stated = content_range_total(content_range);
    if (!stated && content_length_) stated = *content_length_ + (resuming ? offset_ : 0);
    const std::optional<std::uint64_t> source_total = partial_.known_total ? partial_.known_total : stated;
    if (resuming && !same_total(partial_.at, source_total)) {
      start_over_ = true;
      return Error{kOtherSource};
    }
    total_ = expected_total_ && *expected_total_ != 0 ? *expected_total_ : stated.value_or(0);
    TRY_ASSIGN(unique_fd fd, as_writer(partial_, [&] {
                 return resuming ? open_partial_to_append(partial_.at)
                                 : make_partial(partial_.at, source_total, partial_.kind);
               }));
    writer_.emplace(std::move(fd));
    base_ = resuming ? offset_ : 0;
    throttle_.emplace();
    if (progress_ && !progress_(base_, total_)) return Error{kSaveCancelled};
    return {};
  }

  Status on_body(std::string_view bytes) {
    if (error_answer_) {
      // The rest of a long answer is not worth waiting for.
      if (!error_body_.append(bytes)) return Error{"error body capped"};
      return {};
    }
    TRY(write_as_writer(partial_, *writer_, bytes));
    received_ += bytes.size();
    if (progress_ && throttle_->due()) {
      // A record counts the bytes in the partial file, and a cancel keeps them all.
      TRY(write_as_writer(partial_, *writer_, std::nullopt));
      if (!progress_(base_ + received_, total_)) return Error{kSaveCancelled};
    }
    return {};
  }

  // The outcome once the exchange is over; `sent` is the exchange's own result.
  Result<FetchedPartial> finish(HttpTransfer& t, const Status& sent, bool own_failure) {
    // Whatever ends the exchange, the partial file gets every byte that arrived,
    // so that the next save resumes after them (unless another writer took it over).
    Status flushed = writer_ ? write_as_writer(partial_, *writer_, std::nullopt) : Status{};
    if (!flushed && !own_failure) return std::move(flushed).take_error();
    const bool closed_early = t.code() == CURLE_PARTIAL_FILE;
    if (error_answer_) {
      const bool body_read = sent || error_body_.capped() || closed_early;
      return Error{answer_failure(body_read ? error_body_.bytes() : std::string())};
    }
    if (!sent) {
      if (own_failure) return Error{sent.error()};
      if (!t.head_received()) return Error{kRequestFailed + sent.error()};
      if (!closed_early) return Error{kReadFailed + sent.error()};
    }
    if (!head_handled_) TRY(on_head(t));
    // A connection closed before the body's length or its last chunk: whatever
    // arrived is a part, even where no length was known.
    if (closed_early || (content_length_ && received_ != *content_length_)) return Error{kDownloadIncomplete};
    return FetchedPartial{base_ + received_, total_, content_length_.has_value(), t.body_end_marked()};
  }

  // Whether the partial cannot take this answer's bytes, so that a request
  // from the start must follow.
  bool start_over() const { return start_over_; }

 private:
  std::string answer_failure(std::string_view body) const {
    return refused_answer_text(kAnswerFailed, status_, "，", error_reason(body));
  }

  const PartialFile& partial_;
  const std::uint64_t offset_;
  const std::optional<std::uint64_t> expected_total_;
  const DownloadProgress& progress_;
  long status_ = 0;
  bool head_handled_ = false;
  bool error_answer_ = false;
  bool start_over_ = false;
  ErrorBody error_body_{kMaxErrorBodyBytes};
  std::optional<std::uint64_t> content_length_;
  std::uint64_t total_ = 0;
  std::uint64_t base_ = 0;
  std::uint64_t received_ = 0;
  std::optional<BatchedFileWriter> writer_;
  std::optional<ProgressThrottle> throttle_;
};

Result<FetchedPartial> fetch_once(const std::string& url, const PartialFile& partial,
                                  std::uint64_t offset,
                                  const std::optional<std::string>& authorization,
                                  std::optional<std::uint64_t> expected_total,
                                  const DownloadProgress& progress, const HttpTimeouts& timeouts,
                                  const DownloadStop& stop, bool& start_over) {
  auto created = HttpTransfer::create(timeouts);
  if (!created) return Error{kCreateClientFailed + created.error()};
  HttpTransfer& t = *created.value();
  t.set_url(url);
  if (offset > 0) t.add_header("Range", "bytes=" + std::to_string(offset) + "-");
  if (authorization && !utf8::trim(*authorization).empty()) t.add_header("Authorization", *authorization);

  PartialFetch fetch(partial, offset, expected_total, progress);
  bool own_failure = false;
  t.on_head([&]() -> Status {
    auto st = fetch.on_head(t);
    own_failure = !st;
    return st;
  });
  t.on_body([&](std::string_view bytes) -> Status {
    auto st = fetch.on_body(bytes);
    own_failure = !st;
    return st;
  });
  if (stop) {
    t.on_tick([&]() -> Status {
      if (!stop()) return {};
      own_failure = true;
      return Error{kSaveCancelled};
    });
  }
  const Status sent = t.perform();
  start_over = fetch.start_over();
  return fetch.finish(t, sent, own_failure);
}

}  // namespace

Json to_json(const SavedFile& saved) {
  return Json{{"path", path_text(saved.path)}, {"size", saved.size}};
}

fs::path partial_path_for(const fs::path& target) { return partial_sibling(target, kPartialSuffix); }

fs::path partial_record_path_for(const fs::path& target) { return partial_sibling(target, kPartialRecordSuffix); }

std::string incomplete_save_message(std::uint64_t final_length, std::uint64_t total) {
  return "文件保存不完整：" + std::to_string(final_length) + "/" + std::to_string(total) + " 字节。";
}

DownloadProgress download_progress_callback(ProgressChannel channel, CancelCheck page_load,
                                            CancelCheck cancel) {
  return [=](std::uint64_t saved, std::uint64_t total) {
    if (page_load.cancelled()) return false;
    if (cancel.cancelled()) return false;
    return channel.send(to_json(make_progress(saved, total)));
  };
}

DownloadStop download_stop_check(CancelCheck page_load, CancelCheck cancel) {
  return [=] { return page_load.cancelled() || cancel.cancelled(); };
}

Result<FetchedPartial> fetch_into_partial(const std::string& url, const PartialFile& partial,
                                          const std::optional<std::string>& authorization,
                                          std::optional<std::uint64_t> expected_total,
                                          const DownloadProgress& progress,
                                          const HttpTimeouts& timeouts, const DownloadStop& stop) {
  TRY_ASSIGN(const std::uint64_t offset, resume_offset(partial));
  bool start_over = false;
  auto first = fetch_once(url, partial, offset, authorization, expected_total, progress, timeouts, stop,
                          start_over);
  if (first || !start_over || offset == 0) return first;
  // The server resumed from the wrong place, or another file: start over rather than append.
  return fetch_once(url, partial, 0, authorization, expected_total, progress, timeouts, stop, start_over);
}

Result<std::uint64_t> download_url_resumable(const std::string& url, const PartialFile& partial,
                                             const HttpTimeouts& timeouts) {
  TRY_ASSIGN(const FetchedPartial fetched,
             fetch_into_partial(url, partial, std::nullopt, std::nullopt, {}, timeouts));
  return fetched.length;
}

// The completed partial file takes its place: over the target in one rename, so that the
// old file stays whole until the new one is complete, or under the next free name. A name
// too long for one folder entry is cut (fit_file_name) alike either way.
Result<fs::path> place_saved_file(const fs::path& partial, const fs::path& target,
                                  ExistingFile existing) {
  if (existing == ExistingFile::kKeep)
    return rename_to_unique(partial, target.parent_path(), target.filename().string());
  fs::path placed = target.parent_path() / fit_file_name(target.filename().native());
  if (::rename(partial.c_str(), placed.c_str()) != 0) return Error{sys_error_text(errno)};
  return placed;
}

Result<SavedFile> download_url_with_progress(const std::string& url, const fs::path& asked_target,
                                             const std::optional<std::string>& authorization,
                                             std::optional<std::uint64_t> expected_total,
                                             ExistingFile existing, PartialWriters& writers,
                                             const DownloadProgress& progress, const HttpTimeouts& timeouts,
                                             const DownloadStop& stop) {
  const fs::path target = fit_folder_names(asked_target);
  const fs::path partial = partial_path_for(target);
  const fs::path record = partial_record_path_for(target);
  const PartialFile part{{AT_FDCWD, partial.string(), record.string()}};
  // A failure says that the saved part was kept only where the next save resumes from
  // bytes in the partial file: nothing written, or bytes of a source of unknown size
  // (which the next save fetches again), keep nothing to continue from.
  const auto failed = [&part](std::string text) {
    if (resumable_bytes_kept(part)) text += kPartialKept;
    return Error{std::move(text)};
  };
  // A save stopped before it began (one step of a transfer stopped between its steps)
  // fetches nothing and makes no folder.
  if (stop && stop()) return failed(kSaveCancelled);
  if (const int e = make_directories(target.parent_path()))
    return Error{with_sys_error(kCreateFolderFailed, e)};
  const auto claim = writers.claim(partial);
  if (!claim) return Error{kSaveRunning};

  auto fetched = fetch_into_partial(url, part, authorization, expected_total, progress, timeouts, stop);
  if (!fetched) return failed(fetched.error());
  const FetchedPartial& got = fetched.value();
  const std::uint64_t final_length = got.length;
  const std::uint64_t total = got.total;
  // A known size that the file did not reach is an incomplete file, whether
  // the caller or the answer announced it.
  if (total != 0 && final_length != total) return failed(incomplete_save_message(final_length, total));
  if (progress && !progress(final_length, std::max(total, final_length))) return failed(kSaveCancelled);

  // Nothing arrived where bytes were expected: the answer lost them. A file that the
  // answer's length or the caller stated as empty is saved empty.
  const bool empty_announced = expected_total && *expected_total == 0;
  if (final_length == 0 && !empty_announced && !got.length_met) {
    ::unlink(partial.c_str());
    remove_partial_record(AT_FDCWD, record.string());
    return Error{kSavedEmpty};
  }
  // A body that only the connection's close ended may have been cut anywhere: it is
  // kept under a free name, and the file it was to replace stays.
  const bool whole = got.length_met || got.end_marked || total != 0 || (empty_announced && final_length == 0);
  auto placed = place_saved_file(partial, target, whole ? existing : ExistingFile::kKeep);
  if (!placed) return Error{kRenameFailed + placed.error()};
  remove_partial_record(AT_FDCWD, record.string());
  return SavedFile{std::move(placed).take(), final_length};
}

Result<SavedFile> download_url_to_file(const std::string& url, const fs::path& target,
                                       const std::optional<std::string>& authorization,
                                       std::optional<std::uint64_t> expected_total,
                                       ExistingFile existing, PartialWriters& writers,
                                       const HttpTimeouts& timeouts) {
  return download_url_with_progress(url, target, authorization, expected_total, existing, writers, {}, timeouts);
}

}  // namespace palomir
