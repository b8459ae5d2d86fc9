// An open directory stream (opendir, fdopendir), closed by its owner.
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

}  // namespace palomir
