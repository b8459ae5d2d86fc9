#include "support/small_mount.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.hpp"

namespace palomir::test {

SmallMount::SmallMount(const std::filesystem::path& at, const std::string& options) : at_(at) {
  std::filesystem::create_directories(at);
  if (::mount("palomir-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    failure_ = std::string("mounting a tmpfs (") + options + ") needs privilege here: " + std::strerror(errno);
}

SmallMount::~SmallMount() {
  // Detached, so that a descriptor the test left open cannot keep it mounted.
  if (mounted()) ::umount2(at_.c_str(), MNT_DETACH);
}

void SmallMount::fill() const {
  unique_fd fd(::open((at_ / "fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  static const std::string block(4096, 'f');
  while (fd && ::write(fd.get(), block.data(), block.size()) > 0) {
  }
  // A last partial page may still take a few bytes.
  while (fd && ::write(fd.get(), "f", 1) > 0) {
  }
}

}  // namespace palomir::test
