/*
 * Parses the built-in configuration text on the first call and shares that one object with later
 * callers.
 */
#include "app/app_config.hpp"

namespace palomir {

const Json& app_config() {
  static const Json config = Json::parse(app_config_text());
  return config;
}

}  // namespace palomir
