#include "state/state_file_leftovers.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "base/file_io.hpp"
#include "state/authorized_roots.hpp"
#include "state/config_dir.hpp"
#include "state/state_files.hpp"
#include "state/token_protection.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

// The files of the configuration folder written through a temporary (the
// authorised folders too, where an older version kept them there).
constexpr std::string_view kTopLevelStateFiles[] = {kDesktopStateFile, kInstallationIdFile, kAuthorizedRootsFile};
constexpr std::string_view kAccountStateFiles[] = {kDesktopStateFile, kAuthorizedRootsFile};

// "token.key.new-<pid>" of a process that no longer runs.
bool is_abandoned_key_temp(std::string_view entry) {
  const std::string prefix = std::string(kTokenKeyFileName) + std::string(kNewTokenKeyMarker);
  if (!entry.starts_with(prefix)) return false;
  entry.remove_prefix(prefix.size());
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), pid);
  if (ec != std::errc() || end != entry.data() + entry.size() || pid <= 0) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

template <std::size_t N>
void remove_temps_in(const fs::path& folder, const std::string_view (&files)[N], bool with_key) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    bool ours = with_key && is_abandoned_key_temp(name);
    for (const std::string_view file : files) ours = ours || is_replacement_temp_of(name, file);
    // Only a plain file: never a link or a folder that happens to bear the name.
    struct stat st;
    if (ours && ::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
  }
}

}  // namespace

void remove_state_file_leftovers(const fs::path& config_dir) {
  remove_temps_in(config_dir, kTopLevelStateFiles, true);
  std::error_code ec;
  for (fs::directory_iterator it(config_dir / kAccountsFolder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) remove_temps_in(it->path(), kAccountStateFiles, false);
  }
}

}  // namespace palomir
