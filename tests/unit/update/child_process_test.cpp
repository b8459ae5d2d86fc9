#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "update/child_process.hpp"

namespace palomir {
namespace {

// The SigIgn mask a child started by ChildProcess reports for itself, from a forked process
// whose SIGPIPE is set to `parent_pipe` first (the LAN server sets it ignored in the program).
std::string child_ignored_mask(void (*parent_pipe)(int)) {
  int link[2];
  if (::pipe(link) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(link[0]);
    ::signal(SIGPIPE, parent_pipe);
    auto child = ChildProcess::spawn({"sh", "-c", "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status"}, {});
    std::string answer = "spawn failed";
    if (child) {
      auto output = child.value().finish();
      answer = output ? output.value().out : "finish failed: " + output.error();
    }
    const ssize_t written = ::write(link[1], answer.data(), answer.size());
    ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  ::close(link[1]);
  std::string answer;
  char buf[256];
  for (ssize_t n; (n = ::read(link[0], buf, sizeof buf)) > 0;) answer.append(buf, n);
  ::close(link[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  while (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

// The LAN server ignores SIGPIPE in the program, and an ignored signal is inherited: a child
// started so would not end when it writes to a reader that has gone, as the shell pipelines of
// the package's scripts expect it to. Whatever the starting process does, the child has the default.
TEST(ChildProcess, StartsWithSigpipeAtItsDefault) {
  const unsigned long long pipe_bit = 1ULL << (SIGPIPE - 1);
  const struct {
    const char* what;
    void (*parent_pipe)(int);
  } cases[] = {
      {"the starting process ignores SIGPIPE", SIG_IGN},
      {"the starting process has the default", SIG_DFL},
  };
  for (const auto& c : cases) {
    const std::string mask = child_ignored_mask(c.parent_pipe);
    ASSERT_EQ(mask.size(), 16u) << c.what << ": the child answered \"" << mask << "\"";
    EXPECT_EQ(std::stoull(mask, nullptr, 16) & pipe_bit, 0u)
        << c.what << ": the child ignores SIGPIPE (SigIgn " << mask << ")";
  }
}

}  // namespace
}  // namespace palomir
