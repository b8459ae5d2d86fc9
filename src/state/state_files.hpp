// The desktop state, the per-account state and the installation id files.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "state/records.hpp"

namespace palomir {

inline constexpr const char* kDefaultDeviceName = "办公室电脑";
// In the configuration folder, and the per-account state in each account's folder.
inline constexpr std::string_view kDesktopStateFile = "desktop_state.json";
inline constexpr std::string_view kInstallationIdFile = "installation_id";

// "desktop:" and the nanoseconds since 1970 in lower-case hexadecimal.
std::string new_device_id();
DesktopState default_desktop_state();

// Never fail: a missing or invalid file reads as the defaults and stays as it is.
DesktopState load_desktop_state();
DesktopAccountState load_desktop_account_state(std::string_view account_id);

Status save_desktop_state_file(const DesktopState& state);
Status save_desktop_account_state_file(std::string_view account_id,
                                       const DesktopAccountState& state);

Result<std::string> get_desktop_installation_id();

// The text written to the files (pretty JSON, no line end at the end).
std::string desktop_state_file_text(const DesktopState& state, std::string_view stored_token);
std::string account_state_file_text(const DesktopAccountState& state);

}  // namespace palomir
