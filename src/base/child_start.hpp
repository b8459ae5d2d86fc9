// Starting another program as a child of this one. Every child starts alike,
// whoever starts it: with the soft open-file limit the program was started
// with (descriptor_limit.hpp: a child made by fork() gets it), with no signal
// blocked and every signal at its default action (the LAN server ignores
// SIGPIPE in this process, and an ignored signal would be inherited), and
// without our descriptors beyond those it is given.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.hpp"

namespace palomir {

struct ChildStart {
  // The program, looked up on PATH, then its arguments.
  std::vector<std::string> argv;
  // The whole environment, "NAME=value" each.
  std::vector<std::string> env;
  // Descriptors that become its standard input, output and error; -1 leaves
  // ours to it.
  int in = -1;
  int out = -1;
  int err = -1;
  // Every other descriptor of ours is closed for it, also those made without
  // close-on-exec.
  bool close_other_descriptors = false;
  // In a session of its own, so that quitting the program (or a terminal's
  // Ctrl-C) leaves it alone.
  bool own_session = false;
};

// The process's environment as it is now, for ChildStart::env.
std::vector<std::string> current_environment();

// Starts the child and answers its process id once it runs the program; the
// error is the system error text of a failed start (no such program, for one).
// The caller waits for the child.
Result<pid_t> start_child(const ChildStart& how);

}  // namespace palomir
