/*
 * Reads and writes through raw descriptors, retrying reads and writes that a signal interrupts.
 * Replacing fills a newly created sibling file and renames it over the target only after every
 * write and the close succeeded. The marker that builds the sibling's name also serves the check
 * that recognises such files.
 */
#include "base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <system_error>

#include "base/unique_fd.hpp"

namespace palomir {
namespace fs = std::filesystem;

std::optional<std::string> read_whole_file(const fs::path& path) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // What was read so far is dropped, so a caller never takes part of a file for the whole.
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

int make_directories(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec) return 0;
  // fs::create_directories reports an existing non-folder as an error too.
  return ec.value() ? ec.value() : EIO;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take fewer bytes than asked; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

namespace {

constexpr std::string_view kReplacementTempMarker = ".tmp-";
// The temporary's number: up to nine digits.
constexpr std::uint64_t kReplacementTempNumbers = 1'000'000'000ULL;
constexpr std::size_t kMaxReplacementTempDigits = 9;

}  // namespace

bool is_replacement_temp_of(std::string_view entry, std::string_view file_name) {
  if (!entry.starts_with(file_name)) return false;
  entry.remove_prefix(file_name.size());
  if (!entry.starts_with(kReplacementTempMarker)) return false;
  entry.remove_prefix(kReplacementTempMarker.size());
  // The name is matched to its end: "a.tmp-12" belongs to "a", while "a.tmp-" and "a.tmp-12x" do
  // not.
  return !entry.empty() && entry.size() <= kMaxReplacementTempDigits &&
         entry.find_first_not_of("0123456789") == std::string_view::npos;
}

int replace_file_content(const fs::path& path, std::string_view bytes, mode_t mode) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path temp;
  unique_fd fd;
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    temp = path;
    temp += std::string(kReplacementTempMarker) + std::to_string(rng() % kReplacementTempNumbers);
    // O_EXCL refuses a name already taken, so no existing file is overwritten; EEXIST draws
    // another number, up to 16 times.
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd && errno != EEXIST) return errno;
  }
  if (!fd) return EEXIST;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before unlink, which may set errno itself.
      const int err = errno;
      ::unlink(temp.c_str());
      return err;
    }
    done += static_cast<std::size_t>(n);
  }
  // Ownership is released first so that the descriptor is not closed twice. A failed close skips
  // the rename, leaving the target as it was.
  if (::close(fd.release()) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return err;
  }
  return 0;
}

}  // namespace palomir
