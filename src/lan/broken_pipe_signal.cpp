/*
 * Sets the process-wide action for SIGPIPE to ignore, replacing whatever action was set before.
 */
#include "lan/broken_pipe_signal.hpp"

#include <signal.h>

namespace palomir {

void ignore_broken_pipe_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace palomir
