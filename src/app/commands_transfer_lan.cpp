// The LAN transfer commands: token registration, the LAN address, and the
// resume offset of a relay upload into an authorised folder.
#include "app/command_table.hpp"
#include "app/counters.hpp"
#include "files/resumable_target.hpp"
#include "lan/lan_host.hpp"
#include "lan/lan_register.hpp"

namespace palomir {

void add_lan_commands(std::vector<Command>& table) {
  // The registration record is read before the channel, and a failure in either rejects the call
  // before anything is registered.
  table.push_back(loop_command(
      "register_lan_transfer_token",
      [](CommandContext& ctx, LanTransferRegistration registration, ProgressChannel on_progress) -> Result<Json> {
        // The channel is moved into the registration, so this body must not use it afterwards.
        TRY_ASSIGN(const LanRegistrationResult result,
                   register_lan_transfer(registration, std::move(on_progress), cancel_generation, ctx.state));
        return to_json(result);
      },
      arg::Record<LanTransferRegistration>{"registration", read_lan_transfer_registration},
      arg::Channel{"onProgress"}));

  table.push_back(loop_command("get_lan_host", [](CommandContext&) -> Result<Json> {
    TRY_ASSIGN(std::string host, detect_lan_host());
    return host;
  }));

  table.push_back(loop_command(
      "prepare_resumable_upload_target",
      [](CommandContext& ctx, std::string root_id, std::optional<std::string> relative_path,
         std::string file_name, std::string transfer_id, std::uint64_t total_size) -> Result<Json> {
        // partial_writers and partial_sweeper are dereferenced here, so both must be set before
        // the page can call this. The writers are the same object the URL downloads receive. Those
        // run on pool threads while this runs on the event loop, so that object is shared across
        // threads.
        TRY_ASSIGN(const ResumableTarget target,
                   prepare_resumable_upload_target(ctx.state, *ctx.state.partial_writers, *ctx.state.partial_sweeper, root_id, relative_path,
                                                   file_name, transfer_id, total_size));
        // Reached only on success; a failed preparation has already returned its error through
        // TRY_ASSIGN.
        return to_json(target);
      },
      arg::Text{"rootId"}, arg::OptText{"relativePath"}, arg::Text{"fileName"},
      arg::Text{"transferId"}, arg::U64{"totalSize"}));
}

}  // namespace palomir
