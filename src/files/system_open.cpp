/*
 * Opens links, authorised files and folders in the desktop. Each entry point makes its own checks
 * first, then all of them go through spawn_detached, which starts the child and gives its pid to a
 * detached reaper thread. Success therefore means only that the child started: its exit status is
 * discarded, and an opener that fails later goes unreported.
 */
#include "files/system_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <system_error>
#include <thread>

#include "base/child_start.hpp"
#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "files/readable_file.hpp"
#include "state/authorized_roots.hpp"

namespace palomir {
namespace {

// Frees the child's process-table entry when it ends.
void reap_when_done(pid_t pid) {
  // The pid is captured by value because the thread outlives this call.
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
  // Held until start_child has returned, since how.in is only the bare descriptor number.
  const unique_fd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!nothing) return Error{with_sys_error(failure_prefix, errno)};
  ChildStart how;
  how.argv = {program, argument};
  how.env = current_environment();
  how.in = nothing.get();
  how.close_other_descriptors = true;
  how.own_session = true;
  auto started = start_child(how);
  if (!started) return Error{std::string(failure_prefix) + started.error()};
  reap_when_done(started.value());
  return {};
}

bool is_openable_link(std::string_view trimmed_url) {
  return trimmed_url.starts_with("https://") || trimmed_url.starts_with("http://");
}

Status open_external_url(std::string_view url) {
  const std::string link = utf8::trim(url);
  // The prefix is tested on the same trimmed text that is passed on, so the argument cannot begin
  // with "-" and be read as an option.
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
  // stat follows symbolic links, so a link to a folder passes the next check.
  if (::stat(folder.c_str(), &st) != 0) return Error{kFolderMissing + folder};
  if (!S_ISDIR(st.st_mode)) return Error{kNotAFolder + folder};
  return spawn_detached(kSystemOpener, folder, kFileManagerFailed);
}

}  // namespace palomir
