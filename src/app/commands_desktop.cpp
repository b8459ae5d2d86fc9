// The clipboard and opening links, files and folders with the desktop.
#include <sys/stat.h>

#include "app/command_results.hpp"
#include "app/command_table.hpp"
#include "app/desktop_services.hpp"
#include "files/clipboard_file_list.hpp"
#include "files/system_open.hpp"

namespace palomir {
namespace {

inline constexpr const char* kCopyFileMissing = "文件不存在，无法复制。";
inline constexpr const char* kClipboardJobFailed = "读取剪贴板任务失败：";

// Asks for the installed services on each call instead of once when the table is built, and turns
// null into the kNoDesktopSession error, so a body that gets past TRY_ASSIGN holds a usable
// pointer.
Result<DesktopServices*> desktop() {
  DesktopServices* services = installed_desktop_services();
  if (!services) return Error{kNoDesktopSession};
  return services;
}

// stat follows symbolic links, so a link to a regular file passes. A directory, a FIFO or a path
// that cannot be examined gives false.
bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void add_desktop_commands(std::vector<Command>& table) {
  table.push_back(off_loop_command(
      "copy_text_to_clipboard",
      [](CommandContext&, std::string text) -> Result<Json> {
        TRY_ASSIGN(DesktopServices * services, desktop());
        return as_null(services->copy_text(text));
      },
      arg::Text{"text"}));

  table.push_back(off_loop_command(
      "copy_file_to_clipboard",
      [](CommandContext&, std::string path) -> Result<Json> {
        // The file is checked before the desktop, so a missing file is reported as such even when
        // no desktop session exists.
        if (!is_regular_file(path)) return Error{kCopyFileMissing};
        TRY_ASSIGN(DesktopServices * services, desktop());
        return as_null(services->copy_files({path}));
      },
      arg::Text{"path"}));

  table.push_back(async_command(
      "read_clipboard_file_paths", kClipboardJobFailed,
      [](CommandContext&) -> Result<BlockingJob> {
        // The lookup of the services sits inside the job, so it runs on the blocking pool with the
        // read. A returned error, such as no desktop session, reaches the page unchanged;
        // kClipboardJobFailed is put only before the text of a job that threw.
        return BlockingJob([]() -> Result<Json> {
          TRY_ASSIGN(DesktopServices * services, desktop());
          TRY_ASSIGN(std::vector<std::string> paths, services->clipboard_file_paths());
          retain_existing_file_paths(paths);
          return paths;
        });
      }));

  table.push_back(loop_command(
      "open_external_url",
      [](CommandContext&, std::string url) { return as_null(open_external_url(url)); },
      arg::Text{"url"}));

  table.push_back(loop_command(
      "open_authorized_file",
      [](CommandContext& ctx, std::string root_id, std::string relative_path) {
        return as_null(open_authorized_file(ctx.state, root_id, relative_path));
      },
      arg::Text{"rootId"}, arg::Text{"relativePath"}));

  table.push_back(loop_command(
      "open_directory_in_file_manager",
      [](CommandContext&, std::string path) { return as_null(open_directory_in_file_manager(path)); },
      arg::Text{"path"}));
}

}  // namespace palomir
