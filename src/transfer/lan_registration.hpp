// What the LAN registration table keeps per transfer token.
#pragma once

#include <string>
#include <unordered_map>

#include "base/seeded_hash.hpp"

namespace palomir {

struct LanRegistrationEntry {};

// Hashing is keyed at random per process, so tokens chosen by a peer cannot
// force collisions.
using LanRegistrationTable = std::unordered_map<std::string, LanRegistrationEntry, SeededHash>;

}  // namespace palomir
