// Status codes as messages show them: "404 Not Found", or
// "599 <unknown status code>" for a code without a standard reason phrase.
#pragma once

#include <string>
#include <string_view>

namespace palomir {

std::string http_status_text(long code);

// Whether `code` is a 2xx: the answers that accept a transfer.
bool is_success_status(long code);

// The message of an answer that refused a transfer: `prefix` and the status
// text, then `separator` and `reason` when there is a reason.
std::string refused_answer_text(std::string_view prefix, long code, std::string_view separator,
                                std::string_view reason);

}  // namespace palomir
