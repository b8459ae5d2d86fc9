// The commands the page can call, collected from each subsystem's list.
#pragma once

#include <vector>

#include "app/command.hpp"

namespace palomir {

std::vector<Command> build_command_table();

// Each subsystem's commands (commands_*.cpp).
void add_platform_commands(std::vector<Command>& table);
void add_state_commands(std::vector<Command>& table);
void add_file_commands(std::vector<Command>& table);
void add_lan_commands(std::vector<Command>& table);
void add_desktop_commands(std::vector<Command>& table);
void add_update_commands(std::vector<Command>& table);
void add_http_commands(std::vector<Command>& table);

}  // namespace palomir
