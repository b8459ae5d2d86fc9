/*
 * Runs a child process over three pipes: spawn starts it, write_input feeds it, and finish closes
 * its input, collects both outputs and reaps it. The object owns the process id and our pipe ends
 * until finish or the destructor gives them up. write_input must come before finish, which closes
 * the input for good.
 */
#include "update/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/child_start.hpp"
#include "base/sys_error.hpp"

namespace palomir {
namespace {

struct Pipe {
  unique_fd read;
  unique_fd write;
};

int make_pipe(Pipe& p) {
  int fds[2];
  // Close-on-exec, so children started meanwhile by other threads do not keep our ends open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return 0;
}

std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> child_environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (std::string& entry : current_environment()) {
    bool replaced = false;
    for (const std::string& o : overrides) replaced = replaced || variable_name(o) == variable_name(entry);
    if (!replaced) env.push_back(std::move(entry));
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

// Holds SIGPIPE off this thread while writing to a child that may have gone,
// so the write fails with EPIPE instead of ending the program, and swallows
// the signal such a write leaves pending.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE already pending before the guard belongs to someone else, so the destructor must
    // not consume it.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      const timespec zero{0, 0};
      // The zero timeout makes this a poll that ends once nothing is pending. It has to run before
      // the old mask returns, or the pending signal would be delivered.
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

void reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv,
                                         const std::vector<std::string>& env_overrides) {
  // The child's ends stay in these locals and close when spawn returns. If we kept the write ends
  // of out and err, finish would never see end of file.
  Pipe in, out, err;
  for (Pipe* p : {&in, &out, &err})
    if (const int e = make_pipe(*p)) return Error{sys_error_text(e)};

  ChildStart how;
  how.argv = argv;
  how.env = child_environment(env_overrides);
  how.in = in.read.get();
  how.out = out.write.get();
  how.err = err.write.get();
  TRY_ASSIGN(const pid_t pid, start_child(how));

  ChildProcess child;
  child.pid_ = pid;
  child.in_ = std::move(in.write);
  child.out_ = std::move(out.read);
  child.err_ = std::move(err.read);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

ChildProcess::~ChildProcess() {
  if (pid_ < 0) return;
  // Without its pipes the child reads end of input and fails to write, so it ends.
  in_.reset();
  out_.reset();
  err_.reset();
  int status = 0;
  reap(pid_, &status);
}

int ChildProcess::write_input(std::string_view bytes) {
  SigpipeGuard guard;
  while (!bytes.empty()) {
    const ssize_t n = ::write(in_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A pipe may take only part of the data: if 60 of 100 bytes go through, the loop sends the
    // other 40.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Result<ChildOutput> ChildProcess::finish() {
  // A child that reads its input to the end would otherwise keep waiting while we wait for its
  // output.
  in_.reset();
  ChildOutput result;
  struct Source {
    unique_fd* fd;
    std::string* text;
  };
  Source sources[] = {{&out_, &result.out}, {&err_, &result.err}};
  char buf[16 * 1024];
  while (out_ || err_) {
    pollfd fds[2];
    nfds_t n = 0;
    // Maps each poll slot to its source. Once out_ is closed, err_ moves to slot 0, so the slot
    // number alone does not tell which text to extend.
    Source* polled[2];
    for (Source& s : sources) {
      if (!*s.fd) continue;
      fds[n] = {s.fd->get(), POLLIN, 0};
      polled[n++] = &s;
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return Error{sys_error_text(errno)};
    }
    for (nfds_t i = 0; i < n; ++i) {
      // A hang-up can arrive without POLLIN; reading then returns 0, which closes the descriptor
      // and lets the outer loop end.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return Error{sys_error_text(errno)};
      }
      if (got == 0) {
        polled[i]->fd->reset();
      } else {
        polled[i]->text->append(buf, static_cast<std::size_t>(got));
      }
    }
  }
  // Given up before waiting, so the destructor will not wait again for an id the system may have
  // reused. On the earlier error returns pid_ is still set and the destructor reaps.
  const pid_t pid = std::exchange(pid_, -1);
  while (::waitpid(pid, &result.wait_status, 0) < 0) {
    if (errno != EINTR) return Error{sys_error_text(errno)};
  }
  return result;
}

}  // namespace palomir
