/*
 * Runs the calling gtest test again in a child that may mount, when this process may not. The
 * parent probes with a real mount, then forks; the child enters new user and mount namespaces,
 * maps its ids and executes this same program filtered to the one test. An environment variable
 * tells that program to run the test itself, and the exit status carries the outcome back.
 */
#include "support/mount_namespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/temp_dir.hpp"

namespace palomir::test {
namespace {

// Set in the child, so that it runs the test itself.
constexpr const char* kInNamespace = "PALOMIR_TEST_IN_MOUNT_NAMESPACE";
// The child's exit status when it could not enter its namespaces: this plus the errno.
constexpr int kNoNamespace = 128;

bool may_mount_here() {
  TempDir dir;
  if (::mount("palomir-test", dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4k") != 0) return false;
  ::umount2(dir.path().c_str(), MNT_DETACH);
  return true;
}

// Async-signal-safe: it runs between fork and exec.
bool write_text(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool whole = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
  ::close(fd);
  return whole;
}

}  // namespace

std::optional<ElsewhereOutcome> run_where_mounting_is_allowed() {
  // The variable is checked first, or a child that still cannot mount would start another child in
  // turn.
  if (std::getenv(kInNamespace) || may_mount_here()) return std::nullopt;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  // Maps id 0 inside to this user outside, one id long. It is made before the fork, as getuid() in
  // the new namespace gives the kernel's overflow id until a map is written.
  const std::string uid_map = "0 " + std::to_string(::getuid()) + " 1";
  const std::string gid_map = "0 " + std::to_string(::getgid()) + " 1";
  char self[] = "/proc/self/exe";
  char* const argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
  ::setenv(kInNamespace, "1", 1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoNamespace + errno);
    // "deny" must come before gid_map, which the kernel otherwise refuses from an unprivileged
    // writer.
    if (!write_text("/proc/self/setgroups", "deny") || !write_text("/proc/self/uid_map", uid_map.c_str()) ||
        !write_text("/proc/self/gid_map", gid_map.c_str()))
      ::_exit(kNoNamespace + errno);
    ::execv(self, argv);
    ::_exit(kNoNamespace + errno);
  }
  ::unsetenv(kInNamespace);
  if (pid < 0) return ElsewhereOutcome{true, std::string("cannot start a child: ") + std::strerror(errno), false};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // EPERM is 1, so a refused unshare() exits with 129 and becomes a skip; a failed gtest run exits
  // with 1 and counts as a failure below.
  if (WIFEXITED(status) && WEXITSTATUS(status) > kNoNamespace)
    return ElsewhereOutcome{true,
                            std::string("mounting needs privilege, and this machine gives no user and mount "
                                        "namespace to mount in: ") +
                                std::strerror(WEXITSTATUS(status) - kNoNamespace),
                            false};
  if (WIFEXITED(status))
    return ElsewhereOutcome{false, "exit status " + std::to_string(WEXITSTATUS(status)), WEXITSTATUS(status) == 0};
  return ElsewhereOutcome{false, "killed by signal " + std::to_string(WTERMSIG(status)), false};
}

}  // namespace palomir::test
