// The two process-wide generations. They only ever grow by one; a reader keeps a
// snapshot and treats any difference as "a cancel (or a page load) happened".
#pragma once

#include <atomic>
#include <cstdint>

namespace palomir {

// Moved by cancel_active_transfer; every transfer that snapshotted it earlier stops.
inline std::atomic<std::uint64_t> cancel_generation{0};

// Moved each time the main window starts loading its page.
inline std::atomic<std::uint64_t> page_load_generation{0};

}  // namespace palomir
