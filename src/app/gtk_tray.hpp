// The tray icon (a StatusNotifier item through AppIndicator) with the menu
// "显示主窗口" and "退出". Where no tray host runs, the icon simply does not
// appear and the program goes on; where there is no session bus at all, one
// line on standard error says so.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace palomir {

struct TrayActions {
  std::function<void()> show;
  std::function<void()> quit;
};

// `icon_file` is a PNG on disk (AppIndicator takes icons by file); an empty
// path gives a tray icon without an image.
void create_tray(const std::string& id, const std::string& tooltip,
                 const std::filesystem::path& icon_file, TrayActions actions);

}  // namespace palomir
