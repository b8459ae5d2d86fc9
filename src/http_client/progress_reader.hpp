// The body of an upload: reads the file from the start offset for the HTTP
// client, counts, sends throttled progress and stops when a cancel came after
// it was made.
#pragma once

#include <cstdint>
#include <optional>

#include "base/generation.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "progress/progress_channel.hpp"
#include "progress/transfer_progress.hpp"

namespace palomir {

class ProgressReader {
 public:
  // `file` is positioned at `offset`; the snapshot of `cancel` is taken now.
  ProgressReader(unique_fd file, std::uint64_t offset, std::uint64_t total,
                 std::optional<ProgressChannel> channel, const CancelSource& cancel);

  // Reads up to `size` bytes, never past `total`, so a file that grew while it
  // is sent cannot push more bytes than the request announced. 0 at the end.
  Result<std::size_t> read(char* buffer, std::size_t size);

  // Moves back (or on) to `body_offset` bytes past the start offset, for a
  // body that is sent again.
  Status seek(std::uint64_t body_offset);

  std::uint64_t position() const { return read_; }
  std::uint64_t total() const { return total_; }
  // Whether a stop came for this upload: the next read fails.
  bool stopped() const { return cancel_.cancelled(); }

 private:
  unique_fd file_;
  std::uint64_t start_;
  std::uint64_t read_;
  std::uint64_t total_;
  std::optional<ProgressChannel> channel_;
  CancelCheck cancel_;
  ProgressThrottle throttle_;
};

}  // namespace palomir
