// Where the program keeps its files, and how an account id names its folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace palomir {

// $APPDATA/Palomir, $XDG_CONFIG_HOME/Palomir, $HOME/.config/Palomir, or the
// working folder's "Palomir", the first whose variable is set and not empty.
// Computed anew on every call; creates nothing.
std::filesystem::path config_dir();

// The folder of the accounts' folders inside the configuration folder.
inline constexpr std::string_view kAccountsFolder = "accounts";

// config_dir()/accounts/<sanitize_account_id(id)>.
std::filesystem::path account_dir(std::string_view account_id);

// At most 80 ASCII letters, digits, "-" and "_" of the id; "guest" when none.
std::string sanitize_account_id(std::string_view account_id);

// The ASCII letters, digits, "-" and "_" of text, in order, at most `limit`.
std::string filter_id_chars(std::string_view text, std::size_t limit);

inline constexpr std::size_t kAccountIdLimit = 80;

}  // namespace palomir
