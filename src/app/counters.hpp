// The two process-wide generations. The commands and the window move them; the
// transfers below the shell get them as parameters and watch their snapshots.
#pragma once

#include "base/generation.hpp"

namespace palomir {

// Moved by cancel_active_transfer; every transfer that snapshotted it earlier stops.
inline Generation cancel_generation;

// Moved each time the main window starts loading its page.
inline Generation page_load_generation;

}  // namespace palomir
