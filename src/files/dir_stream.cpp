/*
 * Reopens the held folder through "." for a readable descriptor, which the stream owns only once
 * fdopendir has succeeded.
 */
#include "files/dir_stream.hpp"

#include <fcntl.h>

#include <cerrno>

#include "base/unique_fd.hpp"

namespace palomir {

int open_dir_stream(int folder_fd, DirHandle& out) {
  unique_fd fd(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  out.reset(::fdopendir(fd.get()));
  if (!out) return errno;
  fd.release();  // now owned by the stream
  return 0;
}

}  // namespace palomir
