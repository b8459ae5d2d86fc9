// is_linux, file_exists and cancel_active_transfer.
#include <sys/stat.h>

#include "app/command_table.hpp"
#include "app/counters.hpp"

namespace palomir {

void add_platform_commands(std::vector<Command>& table) {
  table.push_back(loop_command("is_linux", [](CommandContext&) -> Result<Json> { return true; }));

  table.push_back(loop_command(
      "file_exists",
      [](CommandContext&, std::string path) -> Result<Json> {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
      },
      arg::Text{"path"}));

  table.push_back(loop_command("cancel_active_transfer", [](CommandContext&) -> Result<Json> {
    cancel_generation.advance();
    return nullptr;
  }));
}

}  // namespace palomir
