// The desktop services of the window: the GTK clipboard, used on the main loop.
#pragma once

#include "app/desktop_services.hpp"

namespace palomir {

class GtkDesktopServices : public DesktopServices {
 public:
  Status copy_text(const std::string& text) override;
  Status copy_files(const std::vector<std::string>& paths) override;
  Result<std::vector<std::string>> clipboard_file_paths() override;
};

}  // namespace palomir
