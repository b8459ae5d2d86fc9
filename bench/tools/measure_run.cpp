// measure_run: wall time and peak resident memory of one program run.
//   measure_run STDIN-FILE PROGRAM [ARGUMENT...]
// Runs PROGRAM with STDIN-FILE as its input and its output dropped, and prints
// "SECONDS PEAK-KIB EXIT-STATUS". The kernel counts into a child's peak the
// memory of the process it was forked from, so this launcher is linked
// statically and allocates nothing: it adds under 1 MiB where a script
// interpreter would add ten.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int fail(const char* what) {
  std::fprintf(stderr, "measure_run: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: measure_run STDIN-FILE PROGRAM [ARGUMENT...]\n", stderr);
    return 1;
  }
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(argv[1]);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return fail("/dev/null");

  const double start = now();
  const pid_t pid = ::fork();
  if (pid < 0) return fail("fork");
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(null, 1);
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "measure_run: %s: %s\n", argv[2], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) < 0) return fail("wait4");
  const double seconds = now() - start;
  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%.6f %ld %d\n", seconds, usage.ru_maxrss, exit_status);
  return 0;
}
