// Serves the embedded page at palomir://localhost/…, a secure, CORS-enabled
// scheme, so the page runs in a secure context of its own origin.
#pragma once

#include <webkit2/webkit2.h>

#include "app/app_context.hpp"

namespace palomir {

void register_page_scheme(WebKitWebContext* context, const AppContext& app);

}  // namespace palomir
