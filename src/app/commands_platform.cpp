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

  // With the name the page gave a save or upload, only that transfer stops, whatever step it
  // is at (an empty name names none); without one, every transfer that watches the cancel
  // generation does.
  table.push_back(loop_command(
      "cancel_active_transfer",
      [](CommandContext&, std::optional<std::string> transfer) -> Result<Json> {
        if (transfer) {
          stopped_transfers.add(std::move(*transfer));
        } else {
          cancel_generation.advance();
        }
        return nullptr;
      },
      arg::OptText{"transfer"}));
}

}  // namespace palomir
