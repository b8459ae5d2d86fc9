// The system error text that follows a message ending in "：": the operating
// system's message for the error together with its number.
#pragma once

#include <string>
#include <string_view>

namespace palomir {

std::string sys_error_text(int err);

// `prefix` followed by the text of `err`.
std::string with_sys_error(std::string_view prefix, int err);

}  // namespace palomir
