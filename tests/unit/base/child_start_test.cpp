#include "base/child_start.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "base/descriptor_limit.hpp"
#include "base/unique_fd.hpp"

namespace palomir {
namespace {

// Runs `body` in a forked process, so that the limits it sets stay there, and
// answers what it wrote to the descriptor it is given.
std::string in_a_process_of_its_own(const std::function<void(int out)>& body) {
  int link[2];
  if (::pipe(link) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(link[0]);
    body(link[1]);
    ::_exit(0);
  }
  ::close(link[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(link[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(link[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

void say(int out, const std::string& text) {
  [[maybe_unused]] const ssize_t written = ::write(out, text.data(), text.size());
}

// What the shell `script` prints when start_child starts it with its output on `out`.
void started_child_says(int out, const std::string& script, bool close_others = false) {
  ChildStart how;
  how.argv = {"sh", "-c", script};
  how.env = current_environment();
  how.out = out;
  how.close_other_descriptors = close_others;
  const auto started = start_child(how);
  if (!started) return say(out, "not started: " + started.error());
  ::waitpid(started.value(), nullptr, 0);
}

// What the same prints when started as a library starts children: fork, then exec.
void forked_child_says(int out, const std::string& script) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, STDOUT_FILENO);
    ::execlp("sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::waitpid(pid, nullptr, 0);
}

// A program that raised its soft open-file limit gives its children the one it
// was started with, whoever starts them: its own start_child, or a library
// that forks (GLib's spawning). It keeps the raised one itself.
TEST(ChildStart, ChildrenGetTheOpenFileLimitTheProgramWasStartedWith) {
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  if (now.rlim_max < 1024) GTEST_SKIP() << "the hard open-file limit is only " << now.rlim_max;
  const rlim_t hard = now.rlim_max;
  struct Case {
    const char* what;
    rlim_t soft;
    std::function<void(int)> child;
    std::string expected;
  };
  const std::string limit_script = "ulimit -Sn";
  const Case cases[] = {
      {"start_child, started below the hard limit", 512, [&](int out) { started_child_says(out, limit_script); },
       "512\n"},
      {"a library's fork and exec, started below the hard limit", 512,
       [&](int out) { forked_child_says(out, limit_script); }, "512\n"},
      {"start_child, started at the hard limit", hard, [&](int out) { started_child_says(out, limit_script); },
       std::to_string(hard) + "\n"},
      {"the program itself keeps the raised limit", 512,
       [](int out) { say(out, std::to_string(open_file_limit()) + "\n"); }, std::to_string(hard) + "\n"},
  };
  for (const Case& c : cases) {
    const std::string said = in_a_process_of_its_own([&](int out) {
      const rlimit started{c.soft, hard};
      if (::setrlimit(RLIMIT_NOFILE, &started) != 0) return say(out, "cannot set the limit");
      if (auto raised = raise_open_file_limit(); !raised) return say(out, "not raised: " + raised.error());
      c.child(out);
    });
    EXPECT_EQ(said, c.expected) << c.what << " (soft limit " << c.soft << " of " << hard << ")";
  }
}

// What a child finds of ours, and what a start that cannot run its program answers.
TEST(ChildStart, WhatAChildIsGivenAndAStartThatFails) {
  // A descriptor of ours made without close-on-exec, as a library may leave one.
  int leaked_fds[2];
  ASSERT_EQ(::pipe(leaked_fds), 0);
  const unique_fd leaked_read(leaked_fds[0]), leaked_write(leaked_fds[1]);
  const std::string has_it = "[ -e /proc/self/fd/" + std::to_string(leaked_fds[0]) + " ] && echo kept || echo closed";
  struct Case {
    const char* what;
    std::function<void(int)> child;
    std::string expected;
  };
  const Case cases[] = {
      {"our other descriptors are closed when asked", [&](int out) { started_child_says(out, has_it, true); },
       "closed\n"},
      {"otherwise they stay, as exec leaves them", [&](int out) { started_child_says(out, has_it, false); }, "kept\n"},
      {"a program not on PATH is not started, with the system's reason",
       [](int out) {
         ChildStart how;
         how.argv = {"palomir-no-such-program"};
         how.env = current_environment();
         const auto started = start_child(how);
         say(out, started ? "started" : started.error());
       },
       "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(in_a_process_of_its_own(c.child), c.expected) << c.what;
}

}  // namespace
}  // namespace palomir
