#include "files/batched_file_writer.hpp"

#include <algorithm>

#include "base/file_io.hpp"

namespace palomir {

BatchedFileWriter::BatchedFileWriter(unique_fd file, std::size_t batch_bytes)
    : file_(std::move(file)), batch_bytes_(std::max<std::size_t>(batch_bytes, 1)) {}

int BatchedFileWriter::write(std::string_view bytes) {
  while (!bytes.empty() && !failure_) {
    // A piece of a batch or more with nothing held goes out as it is, without a copy.
    if (held_.empty() && bytes.size() >= batch_bytes_) return write_out(bytes);
    if (held_.capacity() < batch_bytes_) held_.reserve(batch_bytes_);
    const std::size_t taken = std::min(bytes.size(), batch_bytes_ - held_.size());
    held_.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (held_.size() == batch_bytes_) flush();
  }
  return failure_;
}

int BatchedFileWriter::flush() {
  if (!held_.empty() && !failure_) write_out(held_);
  held_.clear();
  return failure_;
}

int BatchedFileWriter::write_out(std::string_view bytes) {
  if (!failure_) failure_ = write_all(file_.get(), bytes);
  return failure_;
}

}  // namespace palomir
