// linux_update_prepare, save_update_deb and install_update_deb.
#include <iostream>

#include "app/app_config.hpp"
#include "app/command_table.hpp"
#include "update/package_folder.hpp"
#include "update/package_save.hpp"
#include "update/update_install.hpp"
#include "update/update_prepare.hpp"

namespace palomir {
namespace {

// Progress goes out as kUpdateProgressEvent while the preparation is still running, apart from the
// returned result. The callback holds host by reference, so host must outlive this call.
Result<Json> run_update_preparation(Host& host) {
  const Json& config = app_config();
  const auto updater = config.find("updater");
  const UpdatePrepareContext ctx{
      .current_version = config.value("version", std::string()),
      .config_file_name = kAppConfigFileName,
      .temp_dir = user_temp_dir(),
      .on_progress = [&host](std::uint64_t percent) { host.emit_event(kUpdateProgressEvent, percent); },
      .diagnostics = std::cerr,
      .verified = verified_update_packages(),
  };
  // A configuration without an "updater" entry passes null; otherwise the pointer leads into
  // config itself, with no copy made.
  return prepare_linux_update(updater == config.end() ? nullptr : &*updater, ctx);
}

}  // namespace

void add_update_commands(std::vector<Command>& table) {
  // The preparation has no short step that needs the loop or the state: all of
  // it runs as the job, off the event loop, and answers once.
  table.push_back(async_command("linux_update_prepare", "", [](CommandContext& ctx) -> Result<BlockingJob> {
    // The job keeps the host's address and not ctx, so the host must still exist when the job
    // runs.
    Host* host = &ctx.host;
    return BlockingJob([host] { return run_update_preparation(*host); });
  }));

  table.push_back(loop_command(
      "save_update_deb",
      [](CommandContext&, std::vector<std::uint8_t> data, std::string filename) -> Result<Json> {
        // The view covers data in place and carries its length, so zero bytes in the package are
        // kept; data must stay alive until the save returns.
        TRY_ASSIGN(std::string path,
                   save_update_package(user_temp_dir(), filename,
                                       std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
        return Json(std::move(path));
      },
      arg::Bytes{"data"}, arg::Text{"filename"}));

  table.push_back(off_loop_command(
      "install_update_deb",
      [](CommandContext&, std::string path, std::string password) -> Result<Json> {
        // The install is given verified_update_packages(), just as the preparation's context is.
        TRY_ASSIGN(std::string output, install_update_package(verified_update_packages(), path, password));
        return Json(std::move(output));
      },
      arg::Text{"path"}, arg::Text{"password"}));
}

}  // namespace palomir
