// A new file written into a folder that takes its name only once it is whole: a write cut
// short (the program killed, the machine off) leaves no file under any name for anyone to
// take as complete. Where the file system has no unnamed files (O_TMPFILE; vfat, NFS), the
// file is created under its name at once, as before, and removed by discard().
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace palomir {

class PendingFile {
 public:
  // In the folder held as `dir`, to be named after the first free variant of `name`.
  static Result<PendingFile> create(int dir, std::string_view name);

  int fd() const { return fd_.get(); }

  // Gives the whole file the first free variant of its name, never replacing a file that
  // took it meanwhile, and closes it; answers the name, or the system error text. A write
  // the file system reports failed only on closing removes the file again.
  Result<std::string> finish();

  // Leaves nothing of the file behind.
  void discard();

 private:
  PendingFile(int dir, std::string name, unique_fd fd, bool named)
      : dir_(dir), name_(std::move(name)), fd_(std::move(fd)), named_(named) {}

  int dir_;
  std::string name_;  // the name asked for, or the name the file has when `named_`
  unique_fd fd_;
  bool named_;
};

}  // namespace palomir
