// Runs the palomir-cmd test driver over a script of calls and collects its lines.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace palomir::test {

struct DriverRun {
  std::vector<Json> lines;
  int exit_status = -1;
  // The answer line carrying this id.
  const Json& answer(const Json& id) const;
};

// Feeds `calls` (one JSON object each) to palomir-cmd with XDG_CONFIG_HOME set
// to `config_home` (APPDATA and HOME cleared).
DriverRun run_driver(const std::vector<Json>& calls, const std::filesystem::path& config_home,
                     const std::vector<std::string>& flags = {});

}  // namespace palomir::test
