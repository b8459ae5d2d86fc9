/*
 * Feeds an upload's body from a file descriptor while tracking one absolute file position, which
 * bounds the reads, fills the progress records and is reset by a seek. The descriptor's own offset
 * must stay equal to it.
 */
#include "http_client/progress_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/sys_error.hpp"
#include "progress/transfer_progress.hpp"

namespace palomir {

ProgressReader::ProgressReader(unique_fd file, std::uint64_t offset, std::uint64_t total,
                               std::optional<ProgressChannel> channel, const CancelSource& cancel)
    : file_(std::move(file)),
      start_(offset),
      read_(offset),
      total_(total),
      channel_(std::move(channel)),
      cancel_(cancel.check()) {}

Result<std::size_t> ProgressReader::read(char* buffer, std::size_t size) {
  if (cancel_.cancelled()) return Error{kTransferCancelled};
  const std::uint64_t left = read_ < total_ ? total_ - read_ : 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
  // Stays 0 when nothing is left, so the end of the body reaches the progress code below without a
  // system call.
  ssize_t n = 0;
  if (want > 0) {
    do {
      n = ::read(file_.get(), buffer, want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Error{sys_error_text(errno)};
  }
  const auto count = static_cast<std::uint64_t>(n);
  read_ = count > std::numeric_limits<std::uint64_t>::max() - read_
              ? std::numeric_limits<std::uint64_t>::max()
              : read_ + count;
  // The end of data always sends a record.
  if (!throttle_.due() && count > 0) return static_cast<std::size_t>(n);
  send_progress(channel_, read_, total_);
  return static_cast<std::size_t>(n);
}

Status ProgressReader::seek(std::uint64_t body_offset) {
  // The total counts from the file's start, not from the start offset: with start 100 and total
  // 250, body offsets up to 150 pass.
  if (body_offset > total_ - std::min(start_, total_)) return Error{"seek past the end of the upload"};
  const std::uint64_t position = start_ + body_offset;
  if (::lseek(file_.get(), static_cast<off_t>(position), SEEK_SET) < 0) return Error{sys_error_text(errno)};
  // Set only after lseek succeeded, so a failed seek leaves the count unchanged.
  read_ = position;
  return {};
}

}  // namespace palomir
