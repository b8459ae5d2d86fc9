// The process's limit on open files (RLIMIT_NOFILE). Desktop sessions start
// programs with a soft limit of 1,024 under a far higher hard one; a program
// that serves many connections raises its own soft limit to the hard one, as
// servers do.
#pragma once

#include <cstdint>

#include "base/result.hpp"

namespace palomir {

// The soft limit now.
std::uint64_t open_file_limit();

// Raises the soft limit to the hard one; answers the soft limit in force
// afterwards, or the reason it could not be raised.
Result<std::uint64_t> raise_open_file_limit();

}  // namespace palomir
