// Status codes as messages show them: "404 Not Found", or
// "599 <unknown status code>" for a code without a standard reason phrase.
#pragma once

#include <string>

namespace palomir {

std::string http_status_text(long code);

}  // namespace palomir
