#include "files/system_open.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <system_error>
#include <thread>

#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "files/readable_file.hpp"
#include "state/authorized_roots.hpp"

extern char** environ;

namespace palomir {
namespace {

// Frees the child's process-table entry when it ends.
void reap_when_done(pid_t pid) {
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until the program ends,
    // which is harmless next to failing the open.
  }
}

}  // namespace

Status spawn_detached(const char* program, const std::string& argument,
                      std::string_view failure_prefix) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The window's threads may block signals; the opener starts with none
  // blocked and default handlers, in a session of its own so that quitting
  // the program (or a terminal's Ctrl-C) leaves it alone.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  std::string program_arg(program);
  std::string one_arg(argument);
  char* argv[] = {program_arg.data(), one_arg.data(), nullptr};
  pid_t pid = -1;
  const int err = ::posix_spawnp(&pid, program, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return Error{with_sys_error(failure_prefix, err)};
  reap_when_done(pid);
  return {};
}

bool is_openable_link(std::string_view trimmed_url) {
  return trimmed_url.starts_with("https://") || trimmed_url.starts_with("http://");
}

Status open_external_url(std::string_view url) {
  const std::string link = utf8::trim(url);
  if (!is_openable_link(link)) return Error{kOnlyHttpLinks};
  return spawn_detached(kSystemOpener, link, kBrowserFailed);
}

Status open_authorized_file(AuthorizedFolders& folders, std::string_view root_id, std::string_view relative_path) {
  TRY_ASSIGN(const std::filesystem::path root, authorized_root_path(folders, root_id));
  TRY_ASSIGN(const ResolvedFile file, resolve_readable_file(root, relative_path));
  return spawn_detached(kSystemOpener, file.file.string(), kDefaultProgramFailed);
}

Status open_directory_in_file_manager(std::string_view path) {
  const std::string folder = utf8::trim(path);
  if (folder.empty()) return Error{kEmptyFolderPath};
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return Error{kFolderMissing + folder};
  if (!S_ISDIR(st.st_mode)) return Error{kNotAFolder + folder};
  return spawn_detached(kSystemOpener, folder, kFileManagerFailed);
}

}  // namespace palomir
