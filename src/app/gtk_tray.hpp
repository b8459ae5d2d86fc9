// The tray icon (a StatusNotifier item through AppIndicator) with the menu
// "显示主窗口" and "退出". Where no tray host runs, the icon simply does not
// appear and the program goes on; the shell is told whether the icon is shown,
// and one line on standard error says so at start and at each change (or that
// there is no session bus at all).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace palomir {

struct TrayActions {
  std::function<void()> show;
  std::function<void()> quit;
  // Called with whether the icon is shown, once that is known and at each change;
  // never without a session bus.
  std::function<void(bool shown)> shown_changed;
};

// `icon_file` is a PNG on disk (AppIndicator takes icons by file); an empty
// path gives a tray icon without an image.
void create_tray(const std::string& id, const std::string& tooltip,
                 const std::filesystem::path& icon_file, TrayActions actions);

}  // namespace palomir
