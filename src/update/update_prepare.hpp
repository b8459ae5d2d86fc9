// Preparing a Linux update: fetch the release manifest, decide whether an update
// is offered, download the Debian package into the private package folder with
// progress reports, and check its signature. A verified package is recorded so
// that only it can be installed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "update/package_digest.hpp"

namespace palomir {

inline constexpr std::string_view kUpdateProgressEvent = "linux-update-progress";
// A manifest is a small text: a service that has not sent it whole by then is taken as
// unreachable, so that an update check never holds the user for long.
inline constexpr std::chrono::milliseconds kManifestTimeLimit{15'000};

struct UpdatePrepareContext {
  std::string current_version;
  // The configuration file that the messages about a missing updater name.
  std::string_view config_file_name;
  std::filesystem::path temp_dir;
  // The download percentage after each piece written, 0 to 99.
  std::function<void(std::uint64_t percent)> on_progress;
  // Where the "[linux-update] " diagnostic lines go.
  std::ostream& diagnostics;
  VerifiedPackages& verified;
  // How long one endpoint may take to send the manifest.
  std::chrono::milliseconds manifest_time_limit = kManifestTimeLimit;
};

// `updater`: the "updater" section of the application configuration (null
// when it has none). Answers {"version","path"} for a verified package, null
// when no update is offered, or the failure text.
Result<Json> prepare_linux_update(const Json* updater, const UpdatePrepareContext& ctx);

}  // namespace palomir
