/*
 * Picks the configuration folder from the environment and turns account ids into folder names
 * beneath it. account_dir filters whatever id it gets, so "../x" becomes "x" and cannot name a
 * folder elsewhere.
 */
#include "state/config_dir.hpp"

#include <cstdlib>
#include <system_error>

namespace palomir {
namespace fs = std::filesystem;

namespace {

const char* non_empty_env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

fs::path config_dir() {
  if (const char* v = non_empty_env("APPDATA")) return fs::path(v) / "Palomir";
  if (const char* v = non_empty_env("XDG_CONFIG_HOME")) return fs::path(v) / "Palomir";
  if (const char* v = non_empty_env("HOME")) return fs::path(v) / ".config" / "Palomir";
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  // If even the working folder cannot be read, the result is the relative path "./Palomir".
  return (ec ? fs::path(".") : cwd) / "Palomir";
}

fs::path account_dir(std::string_view account_id) {
  return config_dir() / kAccountsFolder / sanitize_account_id(account_id);
}

std::string sanitize_account_id(std::string_view account_id) {
  std::string id = filter_id_chars(account_id, kAccountIdLimit);
  // Different ids can share a folder: "a.b" and "ab" both give "ab".
  return id.empty() ? "guest" : id;
}

std::string filter_id_chars(std::string_view text, std::size_t limit) {
  std::string out;
  // Every byte of a multi-byte UTF-8 character is >= 0x80, so filtering bytes
  // drops whole non-ASCII characters.
  for (char c : text) {
    // Only kept characters count towards the limit: with limit 3, "a.b-c" gives "ab-".
    if (out.size() >= limit) break;
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (keep) out += c;
  }
  return out;
}

}  // namespace palomir
