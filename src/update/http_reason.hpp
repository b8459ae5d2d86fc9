// The standard reason phrase of an HTTP status code.
#pragma once

#include <string_view>

namespace palomir {

// "Not Found" for 404 and so on; "<unknown status code>" for a code without one.
std::string_view http_reason_phrase(long status);

}  // namespace palomir
