// The page's files as built into the program, looked up by URL path, and the
// window icon. The table is generated at build time (src/app/embed_page.cmake).
#pragma once

#include <span>
#include <string_view>

namespace palomir {

struct PageAsset {
  std::string_view path;   // "/index.html", "/assets/…"
  std::string_view bytes;
};

// Defined by the generated source of the desktop program only.
std::span<const PageAsset> embedded_page_assets();
// The PNG window and tray icon; empty when the build carries none.
std::string_view embedded_window_icon();

}  // namespace palomir
