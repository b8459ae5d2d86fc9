/*
 * Builds one vector by passing it to each subsystem's add function in turn, each given the same
 * table.
 */
#include "app/command_table.hpp"

namespace palomir {

std::vector<Command> build_command_table() {
  std::vector<Command> table;
  add_platform_commands(table);
  add_state_commands(table);
  add_file_commands(table);
  add_lan_commands(table);
  add_desktop_commands(table);
  add_update_commands(table);
  add_http_commands(table);
  return table;
}

}  // namespace palomir
