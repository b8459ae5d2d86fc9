// The two process-wide generations and the transfers stopped by name. The
// commands and the window move them; the transfers below the shell get them as
// parameters and watch their snapshots.
#pragma once

#include "base/generation.hpp"

namespace palomir {

// Moved by cancel_active_transfer without a name; every transfer that snapshotted it earlier stops.
inline Generation cancel_generation;

// Moved each time the main window starts loading its page.
inline Generation page_load_generation;

// Filled by cancel_active_transfer with a name: the save or upload of that name stops, at
// whatever step it is, and none other.
inline StoppedNames stopped_transfers;

}  // namespace palomir
