// The Content-Range of a download's answer, as the HTTP client reads it: where
// a 206 starts (it must be where the partial file ends) and the complete
// length it announces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace palomir {

// The first byte of "bytes <first>-<last>/<complete>"; nothing without the
// header or in any other form.
std::optional<std::uint64_t> content_range_start(const std::optional<std::string>& value);

// The complete length after the last "/"; nothing without the header, for a
// value with a byte outside visible ASCII and tab, or for "*".
std::optional<std::uint64_t> content_range_total(const std::optional<std::string>& value);

}  // namespace palomir
