// A child process with its standard input, output and error on pipes. The
// outputs are drained together, so a child that fills one pipe while we wait
// on the other cannot stall.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace palomir {

struct ChildOutput {
  std::string out;
  std::string err;
  int wait_status = 0;  // as waitpid gives it
};

class ChildProcess {
 public:
  // Starts `argv[0]`, found through PATH, with the process's environment in
  // which each of `env_overrides` ("NAME=value") replaces that variable, as
  // start_child starts every child. The error is the system error text.
  static Result<ChildProcess> spawn(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env_overrides);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  // Reaps a child that was never finished, after closing its pipes.
  ~ChildProcess();

  // Writes all of `bytes` to the child's standard input; 0 or the errno.
  int write_input(std::string_view bytes);
  // Closes standard input, reads both outputs to their ends and waits for the
  // exit. The error is the system error text.
  Result<ChildOutput> finish();

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  unique_fd in_;
  unique_fd out_;
  unique_fd err_;
};

}  // namespace palomir
