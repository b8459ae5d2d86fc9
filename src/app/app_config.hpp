// The application configuration, fixed at build time (config/palomir.conf.json):
// identity, window, cloud origin and the updater's endpoints and public key.
#pragma once

#include <string_view>

#include "base/json.hpp"

namespace palomir {

// The configuration's file name, as the update messages name it.
inline constexpr std::string_view kAppConfigFileName = "palomir.conf.json";

// The configuration text as built (generated from the file).
std::string_view app_config_text();

// The parsed configuration, made once.
const Json& app_config();

}  // namespace palomir
