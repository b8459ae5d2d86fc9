#include "app/gtk_bridge_script.hpp"

namespace palomir {

std::string bridge_script(std::string_view key) {
  // The key is hexadecimal, so it needs no escaping inside the string literal.
  return std::string(kBridgeScriptText) + "(\"" + std::string(key) + "\");\n";
}

}  // namespace palomir
