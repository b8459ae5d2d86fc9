// Writes a stream that arrives in small pieces to a file in large writes.
// libcurl hands a body over in pieces of 16 KiB at most, and after an uneven
// first piece each of them starts part-way into a page: written one by one,
// a 1 GiB file cost the kernel 1.1-1.3 s of processor time, against 0.3-0.4 s
// when the same pieces were collected and written 256 KiB at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"

namespace palomir {

// Pieces are collected up to this size before one write. In the same 1 GiB
// test 64 and 128 KiB cost the kernel a little more, and 512 KiB and 1 MiB
// over twice as much: on the virtual machines measured, which hand freed
// memory back to the host, the large page-cache blocks of such writes were
// slow to fill.
inline constexpr std::size_t kFileWriteBatchBytes = 256 * 1024;

class BatchedFileWriter {
 public:
  explicit BatchedFileWriter(unique_fd file, std::size_t batch_bytes = kFileWriteBatchBytes);

  // Adds `bytes` after those already given; writes whenever a whole batch is
  // held. 0 or the errno of a failed write.
  int write(std::string_view bytes);
  // Writes what is held, so that the file has every byte given so far. 0 or
  // the errno of a failed write.
  int flush();

 private:
  int write_out(std::string_view bytes);

  unique_fd file_;
  std::size_t batch_bytes_;
  std::string held_;
  // After a failed write nothing more is written: bytes after a gap would
  // land at the wrong place in the file.
  int failure_ = 0;
};

}  // namespace palomir
