// A send to a peer that has reset its connection fails with EPIPE; by default
// the kernel also raises SIGPIPE, whose action ends the whole process. send()
// can refuse the signal per call (MSG_NOSIGNAL), sendfile() cannot, so the LAN
// server ignores the signal for the process before it serves anyone, whatever
// action the program was started with.
#pragma once

namespace palomir {

void ignore_broken_pipe_signal();

}  // namespace palomir
