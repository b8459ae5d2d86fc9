// The replacements are plain definitions of the C library's names: the test
// program's own definition is the one its code and libraries call. Without
// the fortified inline wrappers of <fcntl.h>, so that openat can be defined.
#undef _FORTIFY_SOURCE
#include "support/failing_calls.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>

namespace {

std::atomic<int> close_fd{-1};
std::atomic<int> close_err{0};
std::atomic<bool> close_happened{false};
std::atomic<int> tmpfile_err{0};

}  // namespace

extern "C" int close(int fd) {
  const long closed = ::syscall(SYS_close, fd);
  if (fd >= 0 && fd == close_fd.load()) {
    close_fd = -1;
    close_happened = true;
    errno = close_err.load();
    return -1;
  }
  return static_cast<int>(closed);
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if ((flags & O_TMPFILE) == O_TMPFILE && tmpfile_err.load() != 0) {
    errno = tmpfile_err.load();
    return -1;
  }
  return static_cast<int>(::syscall(SYS_openat, dir, path, flags, mode));
}

namespace palomir::test {

FailingClose::FailingClose(int fd, int err) {
  close_happened = false;
  close_err = err;
  close_fd = fd;
}

FailingClose::~FailingClose() { close_fd = -1; }

bool FailingClose::happened() const { return close_happened.load(); }

NoUnnamedFiles::NoUnnamedFiles(int err) { tmpfile_err = err; }

NoUnnamedFiles::~NoUnnamedFiles() { tmpfile_err = 0; }

}  // namespace palomir::test
