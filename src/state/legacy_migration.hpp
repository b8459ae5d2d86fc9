// Older versions kept their state in the working folder's "Palomir". At start
// the two top-level state files are copied from there when the configuration
// folder does not have them yet.
#pragma once

#include <filesystem>

namespace palomir {

// The names copied, in this order; nothing else (the "accounts" folder stays).
inline constexpr const char* kLegacyStateFiles[] = {"authorized_roots.json", "desktop_state.json"};

// Copies the legacy files of `working_dir`/Palomir into `config_dir`. Every
// failure is ignored: a missing legacy folder, a file that cannot be copied.
// An existing file in `config_dir` is never replaced.
void migrate_legacy_config_from(const std::filesystem::path& working_dir,
                                const std::filesystem::path& config_dir);

// The same with the process's working folder; skipped when it cannot be read.
void migrate_legacy_config(const std::filesystem::path& config_dir);

}  // namespace palomir
