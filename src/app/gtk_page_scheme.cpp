/*
 * Answers WebKit's requests for the page scheme from assets held in memory. Registration hands the
 * AppContext to WebKit as callback data, and serve uses it to find the asset for a request. A
 * found asset is wrapped in a stream and sent with its length, content type and status 200;
 * otherwise the request ends with a not-found error. Either way each request is finished exactly
 * once.
 */
#include "app/gtk_page_scheme.hpp"

#include <string>

#include "app/gtk_bridge.hpp"
#include "base/glib_owners.hpp"

namespace palomir {
namespace {

// Content types of the files a built page holds.
const char* content_type_of(std::string_view path) {
  struct Kind {
    std::string_view ext;
    const char* type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".webp", "image/webp"},
      {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"},
      {".wasm", "application/wasm"}, {".txt", "text/plain; charset=utf-8"},
  };
  // The match is case-sensitive, and the order of the table does not matter: each entry starts
  // with its dot, so "data.json" cannot match ".js". An unlisted ending such as ".map" falls
  // through to the generic binary type.
  for (const Kind& k : kinds)
    if (path.ends_with(k.ext)) return k.type;
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* app = static_cast<const AppContext*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  // The whole address is tested before the path is looked up, so an address is_page_uri refuses
  // gets the not-found error even if its path names an asset.
  const PageAsset* asset = is_page_uri(uri.c_str()) ? app->asset_for(webkit_uri_scheme_request_get_path(request))
                                                    : nullptr;
  if (!asset) {
    const g_error_ptr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The bytes are part of the program image and outlive every stream.
  const g_object_ptr<GInputStream> stream(g_memory_input_stream_new_from_data(
      asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr));
  const g_object_ptr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), content_type_of(asset->path));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const AppContext& app) {
  // WebKit keeps this pointer with no destroy callback, so app must outlive the context. The cast
  // only fits the untyped parameter; serve turns it back to const and just reads.
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve, const_cast<AppContext*>(&app), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace palomir
