/*
 * Turns the build-time configuration into typed settings and finds the page file that answers a
 * URL. generate_application_context stops at the first missing or mistyped setting, so a returned
 * context has them all. asset_for then searches the context's own asset list, falling back step by
 * step to the window's page.
 */
#include "app/app_context.hpp"

#include "app/app_config.hpp"

namespace palomir {
namespace {

Result<std::string> text_at(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return Error{std::string("configuration: missing text `") + key + "`"};
  return it->get<std::string>();
}

// Accepts 0 to 100000, so the value fits an int; negative and fractional numbers are refused.
Result<int> size_at(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 100000)
    return Error{std::string("configuration: missing size `") + key + "`"};
  return it->get<int>();
}

}  // namespace

// For "/about?x=1" it tries "/about", "/about.html", "/about/index.html" and last the window's
// page. The pointer refers into `assets` and is valid only while that list is unchanged.
const PageAsset* AppContext::asset_for(std::string_view url_path) const {
  std::string path(url_path.substr(0, url_path.find_first_of("?#")));
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  auto find = [this](std::string_view p) -> const PageAsset* {
    for (const PageAsset& a : assets)
      if (a.path == p) return &a;
    return nullptr;
  };
  // The page name is joined to a slash here and in the last fallback, so it must be configured
  // without a leading one.
  if (path == "/") path += window.page;
  if (const PageAsset* a = find(path)) return a;
  if (const PageAsset* a = find(path + ".html")) return a;
  const std::string dir = path.back() == '/' ? path : path + "/";
  if (const PageAsset* a = find(dir + "index.html")) return a;
  return find("/" + window.page);
}

Result<AppContext> generate_application_context(std::span<const PageAsset> assets,
                                                std::string_view icon_png) {
  const Json& config = app_config();
  AppContext ctx;
  TRY_ASSIGN(ctx.product_name, text_at(config, "productName"));
  TRY_ASSIGN(ctx.version, text_at(config, "version"));
  TRY_ASSIGN(ctx.identifier, text_at(config, "identifier"));
  if (!config.contains("window") || !config["window"].is_object())
    return Error{"configuration: missing `window`"};
  const Json& w = config["window"];
  TRY_ASSIGN(ctx.window.label, text_at(w, "label"));
  TRY_ASSIGN(ctx.window.title, text_at(w, "title"));
  TRY_ASSIGN(ctx.window.page, text_at(w, "page"));
  TRY_ASSIGN(ctx.window.width, size_at(w, "width"));
  TRY_ASSIGN(ctx.window.height, size_at(w, "height"));
  TRY_ASSIGN(ctx.window.min_width, size_at(w, "minWidth"));
  TRY_ASSIGN(ctx.window.min_height, size_at(w, "minHeight"));
  // Unlike the settings above, a missing updater section is no error and becomes an empty object.
  ctx.updater = config.value("updater", Json::object());
  ctx.assets.assign(assets.begin(), assets.end());
  // Only a view is kept, so the icon's bytes must outlive the context.
  ctx.icon_png = icon_png;
  return ctx;
}

}  // namespace palomir
