// Handing work to the GTK main loop from any thread. Posts run in the order
// they were made, after the events already queued.
#pragma once

#include <functional>
#include <future>

namespace palomir {

void post_to_main(std::function<void()> fn);

// From a thread other than the main loop's: runs `start` on the main loop,
// which must eventually call the `done` it is given exactly once, and waits
// for that value.
template <class T>
T wait_on_main(std::function<void(std::function<void(T)> done)> start) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post_to_main([start = std::move(start), promise] {
    start([promise](T value) { promise->set_value(std::move(value)); });
  });
  return future.get();
}

}  // namespace palomir
