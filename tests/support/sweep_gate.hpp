// Holds a sweep of abandoned partials just after it found a partial's entry
// among its writers and before it takes the file's lock (the seam
// partial_writers_before_file_lock, which only a test program defines), so a
// test can act in that gap and see on which thread the sweep ran.
#pragma once

#include <chrono>
#include <thread>

namespace palomir::test {

class SweepGate {
 public:
  // The first sweep step to reach the seam from now on waits there until
  // release(), or `limit` (so a test that never releases fails, not hangs).
  static void arm(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Whether a sweep step reached the seam within `limit`.
  static bool wait_reached(std::chrono::milliseconds limit);
  // The thread of the sweep step that reached it.
  static std::thread::id reached_by();
  // Whether that step still waits there.
  static bool waiting();
  // Lets a waiting step go on, and disarms the gate if none came.
  static void release();
};

}  // namespace palomir::test
