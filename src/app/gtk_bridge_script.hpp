// The script the window injects into its own page before the page's scripts
// run: it defines window.__PALOMIR__ (docs/page-bridge.md). Its text is
// gtk_bridge_script.js, which the build embeds.
#pragma once

#include <string>
#include <string_view>

namespace palomir {

// The name of the web view's message handler the script posts to.
inline constexpr const char* kBridgeHandlerName = "palomir";

// The text of gtk_bridge_script.js: a function of the key.
extern const std::string_view kBridgeScriptText;

// The script, carrying `key`: messages without it are refused, so only this
// script (and not a frame of another origin, which can reach the handler but
// not the script's closure) can call commands.
std::string bridge_script(std::string_view key);

}  // namespace palomir
