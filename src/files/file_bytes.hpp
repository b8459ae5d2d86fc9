// Whole contents between descriptors: copying a file, and reading one that
// must be held in memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/file_io.hpp"

namespace palomir {

// Copies everything from `in` to `out` and gives `out` the permission bits of
// `in`. 0, or the errno of the failure.
int copy_contents(int in, int out);

// The largest file that a command holds in memory together with its Base64
// text and the answer built from it (about four copies in all): an eighth of
// the physical memory, so a large file fails with EFBIG instead of taking the
// machine's memory.
std::uint64_t max_in_memory_file_bytes();

// Reads the whole of `fd` (a regular file of `expected_size` bytes). Answers
// 0 and fills `out`, or an errno: EFBIG above max_in_memory_file_bytes(),
// ENOMEM when the memory cannot be had.
int read_all_in_memory(int fd, std::uint64_t expected_size, std::string& out);

}  // namespace palomir
