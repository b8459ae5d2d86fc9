#include "base/child_start.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"

extern char** environ;

namespace palomir {
namespace {

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// `from` becomes descriptor `to` of the child, open across exec.
void place(int from, int to) {
  if (from < 0) return;
  if (from == to) {
    ::fcntl(to, F_SETFD, 0);
  } else {
    ::dup2(from, to);
  }
}

// In the child, between fork and exec: only system calls. A failure to run the
// program is written to `report` as its errno.
[[noreturn]] void become(const ChildStart& how, char* const* argv, char* const* envp, int report) {
  // Handlers of ours must not run in the child while it still has our image;
  // ignored signals stay ignored across exec, so they are put back too.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_DFL) continue;
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigaction(sig, &defaults, nullptr);
  }
  if (how.own_session) ::setsid();
  place(how.in, STDIN_FILENO);
  place(how.out, STDOUT_FILENO);
  place(how.err, STDERR_FILENO);
  // Marked rather than closed: the report pipe stays open until exec succeeds.
  if (how.close_other_descriptors) ::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execvpe(argv[0], argv, envp);
  const int err = errno;
  [[maybe_unused]] const ssize_t written = ::write(report, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

Result<pid_t> start_child(const ChildStart& how) {
  if (how.argv.empty()) return Error{sys_error_text(EINVAL)};
  // Everything the child needs is made before fork: after it, the child may
  // not allocate (another thread may have held the allocator's lock).
  std::vector<std::string> args = how.argv;
  std::vector<std::string> env = how.env;
  const std::vector<char*> c_args = c_strings(args);
  const std::vector<char*> c_env = c_strings(env);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Error{sys_error_text(errno)};
  unique_fd report_read(pipe_fds[0]);
  unique_fd report_write(pipe_fds[1]);

  // fork(), not a spawn that shares our memory: the handler that
  // raise_open_file_limit installs gives the child its starting open-file
  // limit. No signal reaches the child before it has put the defaults back.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) become(how, c_args.data(), c_env.data(), report_write.get());
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return Error{sys_error_text(fork_error)};

  // The report pipe closes when the program runs; an errno comes when it could not.
  report_write.reset();
  int exec_error = 0;
  ssize_t got;
  do got = ::read(report_read.get(), &exec_error, sizeof exec_error);
  while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof exec_error)) return pid;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return Error{sys_error_text(exec_error)};
}

}  // namespace palomir
