#include "files/partial_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/ascii.hpp"
#include "base/file_io.hpp"
#include "base/unique_fd.hpp"

namespace palomir {
namespace {

// A size in decimal and a kind, each with its line end; anything longer is not a record.
constexpr std::size_t kMaxRecordBytes = 32;
constexpr std::string_view kSaveLine = "save";
constexpr std::string_view kUploadLine = "upload";

}  // namespace

int write_partial_record(int dir, const std::string& name, std::uint64_t total, PartialKind kind) {
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
  unique_fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return errno;
  const std::string_view kind_line = kind == PartialKind::kUpload ? kUploadLine : kSaveLine;
  // A record the file system could not take whole (a full disk) is no record.
  const int err = write_all(fd.get(), std::to_string(total) + "\n" + std::string(kind_line) + "\n");
  if (err) ::unlinkat(dir, name.c_str(), 0);
  return err;
}

std::optional<PartialRecord> read_partial_record(int dir, const std::string& name) {
  unique_fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buffer[kMaxRecordBytes];
  ssize_t got;
  do {
    got = ::read(fd.get(), buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  // A record cut by a kill lacks its line end, and a folder fails the read.
  if (got <= 1 || buffer[got - 1] != '\n') return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(got - 1));
  const std::size_t line_end = text.find('\n');
  const auto total = ascii::parse_decimal_u64(text.substr(0, line_end));
  if (!total) return std::nullopt;
  if (line_end == std::string_view::npos) return PartialRecord{*total, std::nullopt};
  const std::string_view kind = text.substr(line_end + 1);
  if (kind == kUploadLine) return PartialRecord{*total, PartialKind::kUpload};
  if (kind == kSaveLine) return PartialRecord{*total, PartialKind::kSave};
  return std::nullopt;
}

void remove_partial_record(int dir, const std::string& name) { ::unlinkat(dir, name.c_str(), 0); }

}  // namespace palomir
