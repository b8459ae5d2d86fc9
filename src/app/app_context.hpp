// The application context the window is built from: the build-time
// configuration read into typed settings, the page's files and the icon.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_assets.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace palomir {

struct WindowSettings {
  std::string label;
  std::string title;
  std::string page;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowSettings window;
  Json updater;  // endpoints and public key, read by the Linux update too
  std::vector<PageAsset> assets;
  std::string_view icon_png;  // empty when the build carries no icon

  // The asset that answers a request for `url_path`: the path itself, else the
  // path with ".html" or "/index.html" added, else the page "index.html", so
  // the page's own routes load the page. Null only when the page is missing.
  const PageAsset* asset_for(std::string_view url_path) const;
};

// Reads the configuration (app_config()) and takes the page's files and icon.
Result<AppContext> generate_application_context(std::span<const PageAsset> assets,
                                                std::string_view icon_png);

}  // namespace palomir
