// Desktop state, account state, installation id and authorised folders.
#include "app/command_results.hpp"
#include "app/command_table.hpp"
#include "state/authorized_roots.hpp"
#include "state/state_files.hpp"

namespace palomir {

// Each of these is a loop command, so it runs to its end on the event-loop thread before the next
// one starts. A load and a save of the state made through this table therefore cannot overlap.
void add_state_commands(std::vector<Command>& table) {
  // The return type is written out because the body returns both an error, through TRY_ASSIGN, and
  // a string; the two convert to Result<Json> but could not be deduced as one type.
  table.push_back(loop_command("get_desktop_installation_id", [](CommandContext&) -> Result<Json> {
    TRY_ASSIGN(std::string id, get_desktop_installation_id());
    return id;
  }));

  table.push_back(loop_command("load_desktop_state", [](CommandContext&) -> Result<Json> {
    // The loaded state goes straight to to_json with no error branch, so once called this command
    // rejects only if something throws.
    return to_json(load_desktop_state());
  }));

  // The record's reader runs while the arguments are read. If it refuses the value, the call is
  // rejected with the reader's text and the save is not reached.
  table.push_back(loop_command(
      "save_desktop_state",
      [](CommandContext&, DesktopState state) { return as_null(save_desktop_state_file(state)); },
      arg::Record<DesktopState>{"state", read_desktop_state_arg}));

  table.push_back(loop_command(
      "load_desktop_account_state",
      [](CommandContext&, std::string account_id) -> Result<Json> {
        return to_json(load_desktop_account_state(account_id));
      },
      arg::Text{"accountId"}));

  table.push_back(loop_command(
      "save_desktop_account_state",
      [](CommandContext&, std::string account_id, DesktopAccountState state) {
        // Both arguments have been read by now, accountId first, so a bad state record cannot lead
        // to a partial save under a valid account.
        return as_null(save_desktop_account_state_file(account_id, state));
      },
      arg::Text{"accountId"},
      arg::Record<DesktopAccountState>{"state", read_desktop_account_state_arg}));

  table.push_back(loop_command("list_authorized_roots", [](CommandContext& ctx) {
    return as_json(list_authorized_roots(ctx.state));
  }));

  table.push_back(loop_command(
      "add_authorized_root",
      [](CommandContext& ctx, std::string path) { return as_json(add_authorized_root(ctx.state, path)); },
      arg::Text{"path"}));

  table.push_back(loop_command(
      "remove_authorized_root",
      [](CommandContext& ctx, std::string root_id) {
        return as_null(remove_authorized_root(ctx.state, root_id));
      },
      arg::Text{"rootId"}));

  table.push_back(loop_command(
      "rename_authorized_root",
      [](CommandContext& ctx, std::string root_id, std::string name) {
        return as_json(rename_authorized_root(ctx.state, root_id, name));
      },
      arg::Text{"rootId"}, arg::Text{"name"}));

  table.push_back(loop_command(
      "switch_authorized_roots_account",
      [](CommandContext& ctx, std::string account_id) {
        return as_json(switch_authorized_roots_account(ctx.state, account_id));
      },
      arg::Text{"accountId"}));
}

}  // namespace palomir
