// Commands on files inside authorised folders and on local paths.
#include "app/command_results.hpp"
#include "app/command_table.hpp"
#include "files/readable_file.hpp"

namespace palomir {

void add_file_commands(std::vector<Command>& table) {
  table.push_back(loop_command(
      "describe_file",
      [](CommandContext& ctx, std::string root_id, std::string relative_path) {
        return as_json(describe_file(ctx.state, root_id, relative_path));
      },
      arg::Text{"rootId"}, arg::Text{"relativePath"}));
}

}  // namespace palomir
