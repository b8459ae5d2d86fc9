// Temporary state files that a process killed while saving leaves behind: a
// state write goes to "<file>.tmp-<digits>" and is renamed onto the file, a new
// token key to "token.key.new-<process id>". Such a leftover holds what the
// file held (the sealed session token, the key), so it is removed at start.
#pragma once

#include <filesystem>

namespace palomir {

// Removes, in `config_dir` and in each account's folder under it, the regular
// files whose names are exactly those of our own temporaries; a key temporary
// only when the process that wrote it is gone. Anything else stays, and every
// failure is ignored. Call it once this process is the only instance.
void remove_state_file_leftovers(const std::filesystem::path& config_dir);

}  // namespace palomir
