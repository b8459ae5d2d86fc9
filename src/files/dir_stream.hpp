// A directory stream over a held folder, read through a descriptor of its own
// (fdopendir; never opened again by path), closed by its owner.
#pragma once

#include <dirent.h>

#include <memory>

namespace palomir {

// A deleter type rather than `decltype(&::closedir)`: closedir carries a
// nonnull attribute that a function-pointer template argument would drop.
struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, CloseDir>;

// A stream over the entries of the folder `folder_fd` (an O_PATH descriptor
// will do), read through a descriptor of its own: the folder itself, never its
// path again. 0 or the errno of the failure.
int open_dir_stream(int folder_fd, DirHandle& out);

}  // namespace palomir
