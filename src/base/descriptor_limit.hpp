// The process's limit on open files (RLIMIT_NOFILE). Desktop sessions start
// programs with a soft limit of 1,024 under a far higher hard one; a program
// that serves many connections raises its own soft limit to the hard one, as
// servers do. The programs it starts get the soft limit it was started with:
// one that uses select() or closes descriptors one by one up to its limit
// breaks or slows down under a limit in the tens of thousands.
#pragma once

#include <cstdint>

#include "base/result.hpp"

namespace palomir {

// The soft limit now.
std::uint64_t open_file_limit();

// Raises the soft limit to the hard one; answers the soft limit in force
// afterwards, or the reason it could not be raised. The first call remembers
// the soft limit the process had, and from then on a child made by fork()
// (GLib's spawning, for one) starts with it again.
Result<std::uint64_t> raise_open_file_limit();

// The soft limit the process was started with: the one before it was raised.
std::uint64_t starting_open_file_limit();

// Gives the process the soft limit it was started with again, under its hard
// limit as it is. Only system calls: safe in a child between fork() and exec(),
// and before the process replaces its own image.
void restore_starting_open_file_limit();

// How many descriptors this process has open, and how many more the whole
// system could open before its file table is full.
struct DescriptorCount {
  std::uint64_t open = 0;
  std::uint64_t system_free = 0;
};
DescriptorCount count_descriptors();

}  // namespace palomir
