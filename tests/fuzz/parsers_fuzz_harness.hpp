// The small parsers of the LAN server and the HTTP client under one fuzz
// target: the input's first byte picks the parser, the rest is its input.
// Aborts when a parser answers something its contract rules out, or when a
// streaming parser answers differently for the same bytes split otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace palomir::fuzz {

void run_small_parser(const std::uint8_t* data, std::size_t size);

}  // namespace palomir::fuzz
