/*
 * Stops one sweep step at a seam in the program until the test lets it go on. The test arms the
 * gate, starts the sweep, waits for the step to arrive, acts, and releases it. Both sides share
 * one static Gate under its mutex and signal through its condition variable.
 */
#include "support/sweep_gate.hpp"

#include <condition_variable>
#include <mutex>

#include "files/partial_writers.hpp"

namespace palomir::test {
namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  bool reached = false;
  bool waiting = false;
  bool released = false;
  std::chrono::milliseconds limit{0};
  std::thread::id by;
};

Gate& gate() {
  static Gate g;
  return g;
}

}  // namespace

void SweepGate::arm(std::chrono::milliseconds limit) {
  std::lock_guard lock(gate().mutex);
  Gate& g = gate();
  g.armed = true;
  g.reached = g.waiting = g.released = false;
  g.limit = limit;
  g.by = {};
}

bool SweepGate::wait_reached(std::chrono::milliseconds limit) {
  std::unique_lock lock(gate().mutex);
  return gate().changed.wait_for(lock, limit, [] { return gate().reached; });
}

std::thread::id SweepGate::reached_by() {
  std::lock_guard lock(gate().mutex);
  return gate().by;
}

bool SweepGate::waiting() {
  std::lock_guard lock(gate().mutex);
  return gate().waiting;
}

void SweepGate::release() {
  std::lock_guard lock(gate().mutex);
  gate().released = true;
  gate().armed = false;
  gate().changed.notify_all();
}

}  // namespace palomir::test

namespace palomir {

// The program's own definition is a weak one that does nothing.
void partial_writers_before_file_lock() {
  test::Gate& g = test::gate();
  std::unique_lock lock(g.mutex);
  if (!g.armed) return;
  // Disarmed at once, so just one step is held and later ones pass straight through.
  g.armed = false;
  g.reached = true;
  g.waiting = true;
  g.by = std::this_thread::get_id();
  g.changed.notify_all();
  // The wait gives up the mutex, which lets the test's calls in; it ends on release() or after the
  // limit.
  g.changed.wait_for(lock, g.limit, [&] { return g.released; });
  g.waiting = false;
}

}  // namespace palomir
