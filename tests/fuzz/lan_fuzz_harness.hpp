// One whole connection (head and body) through the LAN request handling, with
// a fixed token table over a temporary folder. Aborts when a reply is not well
// formed or a file appears outside the folder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace palomir::fuzz {

void run_lan_connection(const std::uint8_t* data, std::size_t size);

}  // namespace palomir::fuzz
